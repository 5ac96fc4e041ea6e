// Child processes for the orvane serve tests: orvane serve itself, and the
// programs that talk to it (Prometheus, Chromium). Every child is ended by
// the test that started it; none outlives its Child object.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if defined(ORVANE_SERVE_TLS)
#include "tls_client.h"
#endif

namespace orvane::serve_test {

namespace fs = std::filesystem;

class Child {
 public:
  // Starts `argv` in `dir` with `env` added; its standard error goes to
  // `log` (both outputs when `log` is set), standard input is /dev/null.
  Child(const std::vector<std::string>& argv, const std::string& dir, const std::string& log,
        const std::vector<std::string>& env = {}) {
    pid_ = fork();
    if (pid_ == 0) {
      if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(127);
      const int in = open("/dev/null", O_RDONLY);
      dup2(in, 0);
      const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      dup2(out, 1);
      dup2(out, 2);
      for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
  }
  ~Child() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }

  // Its exit status (waitpid's), once it ended within `timeout`.
  std::optional<int> Wait(std::chrono::milliseconds timeout) {
    if (status_) return status_;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        return status_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }
  bool Running() {
    if (status_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    return !status_;
  }
  std::optional<int> Stop(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    if (Running()) kill(pid_, SIGTERM);
    return Wait(timeout);
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The number the log file `log` of `child` gives after `tag` ("serving
// http://127.0.0.1:" and the port, "read by process " and the pid), waited
// for up to 10 s while the child runs; 0 when it never came.
inline int NumberInLog(Child& child, const std::string& log, const std::string& tag) {
  for (int i = 0; i < 1000 && child.Running(); ++i) {
    const std::string text = ReadFile(log);
    const std::size_t at = text.find(tag);
    if (at != std::string::npos) {
      const int number = std::atoi(text.c_str() + at + tag.size());
      if (number != 0) return number;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

// What `command` (a shell command line) writes to its standard output.
inline std::string CommandOutput(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  std::string text;
  if (pipe == nullptr) return text;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  pclose(pipe);
  return text;
}

// A free loopback port, for a program that cannot pick its own.
inline int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// `orvane serve --simulate` on a free loopback port, in a directory of its
// own (where the library keeps its history file). Built with
// ORVANE_SERVE_TLS, it serves over TLS (a web config and certificates made
// in its directory) and port() is a TlsProxy's: the tests' plain
// connections reach it over TLS.
class Server {
 public:
  // `seed`, when set, runs in the new directory before the server starts
  // and names the drives to serve (the example drives otherwise). `shell`,
  // when set, is a sh command run before orvane in its process (a ulimit).
  explicit Server(const std::string& name, int interval = 3600,
                  const std::vector<std::string>& env = {},
                  const std::function<std::string(const std::string& dir)>& seed = {},
                  const std::string& shell = {}) {
    dir_ = (fs::temp_directory_path() / ("orvane-serve-" + name + "-" + std::to_string(getpid())))
               .string();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    log_ = dir_ + "/serve.log";
    const std::string drives = seed ? seed(dir_) : std::string(ORVANE_EXAMPLE_DRIVES);
    std::vector<std::string> argv = {
        ORVANE_CLI,    "serve", "--listen",   "127.0.0.1:0", "--interval", std::to_string(interval),
        "--state-dir", dir_,    "--simulate", drives};
    std::string tag = "serving http://127.0.0.1:";
#if defined(ORVANE_SERVE_TLS)
    pki_ = MakePki(dir_);
    std::ofstream(dir_ + "/web.yml") << "tls_server_config:\n  cert_file: server.crt\n"
                                        "  key_file: server.key\n";
    argv.insert(argv.end(), {"--web.config.file", dir_ + "/web.yml"});
    tag = "serving https://127.0.0.1:";
#endif
    if (!shell.empty())
      argv.insert(argv.begin(), {"/bin/sh", "-c", shell + " && exec \"$0\" \"$@\""});
    child_.emplace(argv, dir_, log_, env);
    // The first line names the port.
    port_ = NumberInLog(*child_, log_, tag);
#if defined(ORVANE_SERVE_TLS)
    if (port_ != 0) {
      tls_port_ = port_;
      proxy_.emplace(tls_port_, pki_.ca);
      port_ = proxy_->port();
    }
#endif
  }
  ~Server() {
#if defined(ORVANE_SERVE_TLS)
    proxy_.reset();
#endif
    child_->Stop();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  int port() const { return port_; }
  // The server's own port (the proxy's is port() over TLS).
  int tls_port() const { return tls_port_; }
  Child& child() { return *child_; }
  const std::string& dir() const { return dir_; }
  std::string log() const { return ReadFile(log_); }

 private:
  std::string dir_, log_;
  std::optional<Child> child_;
  int port_ = 0;
  int tls_port_ = 0;
#if defined(ORVANE_SERVE_TLS)
  Pki pki_;
  std::optional<TlsProxy> proxy_;
#endif
};

// One exchange over a raw loopback connection: sends `request` (in pieces
// of `chunk` bytes, `pause` apart) and reads until the server closes or
// `timeout` passes. Returns what the server sent.
inline std::string RawExchange(int port, const std::string& request,
                               std::chrono::milliseconds timeout = std::chrono::seconds(8)) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return "connect failed";
  }
  timeval tv{static_cast<time_t>(timeout.count() / 1000),
             static_cast<suseconds_t>((timeout.count() % 1000) * 1000)};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string answer;
  char buffer[4096];
  for (;;) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return answer;
}

// What each descriptor of process `pid` leads to (readlink of
// /proc/PID/fd/N), by its number, in order.
inline std::vector<std::pair<int, std::string>> Descriptors(pid_t pid) {
  std::vector<std::pair<int, std::string>> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    out.emplace_back(std::atoi(entry.path().filename().c_str()),
                     fs::read_symlink(entry.path(), ec).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// VmRSS of a process, in kB.
inline long RssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

}  // namespace orvane::serve_test
