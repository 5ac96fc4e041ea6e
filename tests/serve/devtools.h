// A headless Chromium driven through the DevTools protocol over its
// debugging pipe (--remote-debugging-pipe: commands on its descriptor 3,
// answers and events on its descriptor 4, each message a JSON text ended
// by a NUL byte). No network port: the browser listens on nothing.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvane::serve_test {

class DevTools {
 public:
  // Starts `argv` (the browser and its switches) with the debugging pipe;
  // its outputs go to `log`.
  DevTools(const std::vector<std::string>& argv, const std::string& log) {
    int to[2], from[2];
    if (pipe(to) != 0) return;
    if (pipe(from) != 0) {
      close(to[0]);
      close(to[1]);
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      // Descriptors 3 and 4 may be the pipes themselves: move them above.
      const int in = fcntl(to[0], F_DUPFD, 10);
      const int out = fcntl(from[1], F_DUPFD, 10);
      dup2(in, 3);
      dup2(out, 4);
      const int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
      const int logfd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      dup2(logfd, 1);
      dup2(logfd, 2);
      for (int fd = 5; fd < 1024; ++fd) close(fd);
      std::vector<std::string> all = argv;
      all.insert(all.begin() + 1, "--remote-debugging-pipe");
      std::vector<char*> args;
      for (const std::string& a : all) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    close(to[0]);
    close(from[1]);
    write_ = to[1];
    read_ = from[0];
    if (pid_ < 0) {
      close(write_);
      close(read_);
      write_ = read_ = -1;
    }
  }
  ~DevTools() {
    if (pid_ > 0) {
      Call("Browser.close", nlohmann::json::object(), {}, std::chrono::seconds(5));
      for (int i = 0; i < 500; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
          pid_ = -1;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
    if (write_ >= 0) close(write_);
    if (read_ >= 0) close(read_);
  }
  DevTools(const DevTools&) = delete;
  DevTools& operator=(const DevTools&) = delete;

  bool started() const { return pid_ > 0; }

  // Sends a command (to a page's session when `session` is set) and waits
  // for its answer: the "result" object, or the whole message when it is an
  // "error"; null when no answer came within `timeout`.
  nlohmann::json Call(const std::string& method, const nlohmann::json& params = {},
                      const std::string& session = {},
                      std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    if (write_ < 0) return nullptr;
    const int id = ++last_id_;
    nlohmann::json message = {{"id", id}, {"method", method}};
    if (!params.is_null()) message["params"] = params;
    if (!session.empty()) message["sessionId"] = session;
    std::string text = message.dump();
    text.push_back('\0');
    std::size_t sent = 0;
    while (sent < text.size()) {
      const ssize_t n = write(write_, text.data() + sent, text.size() - sent);
      if (n <= 0) return nullptr;
      sent += static_cast<std::size_t>(n);
    }
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      // Every complete message in the buffer: events are skipped.
      for (std::size_t nul = buffer_.find('\0'); nul != std::string::npos;
           nul = buffer_.find('\0')) {
        const std::string one = buffer_.substr(0, nul);
        buffer_.erase(0, nul + 1);
        const auto answer = nlohmann::json::parse(one, nullptr, false);
        if (answer.is_object() && answer.value("id", -1) == id) {
          return answer.contains("result") ? answer["result"] : answer;
        }
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return nullptr;
      pollfd p{read_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return nullptr;
      char chunk[65536];
      const ssize_t n = read(read_, chunk, sizeof chunk);
      if (n <= 0) return nullptr;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int write_ = -1, read_ = -1;
  int last_id_ = 0;
  std::string buffer_;
};

// Standard base64, as the protocol sends screenshots.
inline std::string Base64Decode(const std::string& text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    const int v = value(c);
    if (v < 0) continue;
    bits = (bits << 6) | static_cast<unsigned>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

}  // namespace orvane::serve_test
