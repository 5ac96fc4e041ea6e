// Runs the orvane executable as a shell would, for the CLI tests: its exit
// status, standard output and standard error.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace orvane::testing {

inline std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// `text` quoted for sh.
inline std::string ShellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `command` under sh with its standard error in `err_file`.
inline Outcome RunShell(const std::string& command, const std::filesystem::path& err_file) {
  Outcome run;
  const std::string line = command + " 2>" + ShellQuote(err_file.string());
  FILE* pipe = popen(line.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.out.append(buffer, n);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.err = ReadWholeFile(err_file);
  return run;
}

// The start of a command line that runs orvane without the caller's ORVANE_
// variables, with the history file in `state` (XDG_STATE_HOME) and the
// settings `env` ("NAME=value", quoted).
inline std::string OrvaneCommand(const std::string& orvane, const std::filesystem::path& state,
                                 const std::string& env = "") {
  return "env -u ORVANE_LIBRARY_DIR -u ORVANE_SIM_DRIVES -u ORVANE_SIM_LOG -u ORVANE_SIM_CLOCK " +
         ShellQuote("XDG_STATE_HOME=" + state.string()) + " " + env + " " + ShellQuote(orvane);
}

}  // namespace orvane::testing
