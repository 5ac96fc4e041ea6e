// A client's side of a connection to orvane serve on loopback, shared by
// the attack tests and the attack benchmark.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace orvane::serve_test {

// A socket connected to 127.0.0.1:`port`, -1 when it could not be made. A
// non-blocking one may still be connecting.
inline int Connect(int port, bool nonblocking = false) {
  const int fd = socket(AF_INET, SOCK_STREAM | (nonblocking ? SOCK_NONBLOCK : 0), 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 &&
      !(nonblocking && errno == EINPROGRESS)) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sends all of `data`; false when the connection broke first.
inline bool SendAll(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// True while a server in this process holds the other end of the client
// socket `fd` open: some descriptor of the process, besides `fd`, is a
// socket whose peer is `fd`'s own address. The server's close is seen at
// once, where the client would first read whatever the kernel still had to
// send it.
inline bool HeldInThisProcess(int fd) {
  sockaddr_storage mine{};
  socklen_t mine_size = sizeof mine;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &mine_size) != 0) return false;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return false;
  bool held = false;
  while (const dirent* entry = readdir(dir)) {
    const int other = std::atoi(entry->d_name);
    if (entry->d_name[0] == '.' || other == fd || other == dirfd(dir)) continue;
    sockaddr_storage peer{};
    socklen_t peer_size = sizeof peer;
    if (getpeername(other, reinterpret_cast<sockaddr*>(&peer), &peer_size) == 0 &&
        peer_size == mine_size && std::memcmp(&peer, &mine, mine_size) == 0) {
      held = true;
      break;
    }
  }
  closedir(dir);
  return held;
}

}  // namespace orvane::serve_test
