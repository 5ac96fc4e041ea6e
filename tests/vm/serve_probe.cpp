// In the guest: orvane-exporter against the real drives. Starts it on a
// free loopback port, waits for its line naming the port, scrapes
// /metrics once, stops it with SIGTERM, and prints for tests/vm/checks.sh:
//   confined <its line on the HTTP side's confinement>
//   up /dev/sda 1                 (each orvane_drive_up series)
//   status 0                      (its exit status)
//   orvane_vm_serve_probe ORVANE_EXPORTER STATE_DIR [ARG...]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

// Gives an empty string when the file cannot be opened, so main can poll for the log before the
// child has created it.
std::string ReadAll(const char* path) {
  std::string text;
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return text;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  std::fclose(f);
  return text;
}

// Splits the time because tv_nsec must stay below one second: 1500 ms becomes 1 s and 500000000
// ns.
void Pause(long ms) {
  const timespec t{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&t, nullptr);
}

// Collects the answer until the server closes the connection, headers included. A failed connect
// gives an empty string, and a read error keeps what arrived before it.
std::string Scrape(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::printf("connect %s\n", std::strerror(errno));
  } else {
    // The size less 1 leaves out the terminating NUL, which is not part of the request.
    const char request[] = "GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    (void)!write(fd, request, sizeof request - 1);
    // The limit holds for each read, not for the whole answer.
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) answer.append(buffer, n);
    if (n < 0) std::printf("read %s\n", std::strerror(errno));
  }
  close(fd);
  return answer;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s ORVANE_EXPORTER STATE_DIR [ARG...]\n", argv[0]);
    return 2;
  }
  const std::string log = std::string(argv[2]) + ".log";
  const pid_t child = fork();
  if (child == 0) {
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Only stderr goes to the log, where the parent looks for the port; stdout stays shared with
    // the probe.
    dup2(out, 2);
    // Port 0 lets the kernel pick a free port, so the parent has to learn the number from the log.
    std::vector<char*> args = {argv[1],
                               const_cast<char*>("--listen"),
                               const_cast<char*>("127.0.0.1:0"),
                               const_cast<char*>("--interval"),
                               const_cast<char*>("3600"),
                               const_cast<char*>("--state-dir"),
                               argv[2]};
    for (int i = 3; i < argc; ++i) args.push_back(argv[i]);  // --simulate DIR, on a host
    args.push_back(nullptr);
    execv(argv[1], args.data());
    // Reached only if execv fails; the parent then prints "status 127".
    _exit(127);
  }
  int port = 0;
  const std::string tag = "serving http://127.0.0.1:";
  // Up to 600 rounds of 100 ms, each reading the whole log again.
  for (int i = 0; i < 600 && port == 0; ++i) {  // 60 s
    const std::string text = ReadAll(log.c_str());
    if (const std::size_t at = text.find(tag); at != std::string::npos)
      port = std::atoi(text.c_str() + at + tag.size());
    if (port == 0) Pause(100);
  }
  const std::string text = ReadAll(log.c_str());
  // If the line has no newline yet, substr stops at the end of the text.
  if (const std::size_t at = text.find("the HTTP side runs confined"); at != std::string::npos)
    std::printf("confined %s\n", text.substr(at, text.find('\n', at) - at).c_str());
  if (port != 0) {
    const std::string metrics = Scrape(port);
    std::printf("answer %s, %zu bytes\n", metrics.substr(0, metrics.find('\r')).c_str(),
                metrics.size());
    // The leading newline ties the match to the start of a line, which skips comment lines naming
    // the metric; the brace rules out longer metric names.
    for (std::size_t at = metrics.find("\norvane_drive_up{"); at != std::string::npos;
         at = metrics.find("\norvane_drive_up{", at + 1)) {
      // Since at is the newline before the series, the line starts at at + 1: with newlines at 100
      // and 130 it is 29 characters long.
      const std::string line = metrics.substr(at + 1, metrics.find('\n', at + 1) - at - 1);
      const std::size_t device = line.find("device=\"");
      const std::string name =
          device == std::string::npos
              ? "?"
              : line.substr(device + 8, line.find('"', device + 8) - device - 8);
      std::printf("up %s %s\n", name.c_str(), line.substr(line.rfind(' ') + 1).c_str());
    }
  } else {
    std::printf("no port; it said: %s\n", text.c_str());
  }
  // Sent whether or not a port was found, so the wait below does not depend on a successful
  // scrape.
  kill(child, SIGTERM);
  int status = 0;
  waitpid(child, &status, 0);
  // Death by a signal shows as 128 plus its number, so an exporter killed by SIGTERM itself prints
  // 143, not its own exit status.
  std::printf("status %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  return 0;
}
