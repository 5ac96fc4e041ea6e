// orvane serve runs orvane-exporter with the same arguments.
#include "cli/exporter_alias.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "cli/system.h"

namespace orvane::cli {

void RunExporterProgram(int argc, char** argv, std::string* error) {
  static constexpr const char* kName = "orvane-exporter";
  std::vector<char*> args;
  args.push_back(const_cast<char*>(kName));
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  const std::string dir = ExecutableDirectory();
  // Declared outside the block because args[0] points into its buffer, and the final message tests
  // whether it is empty.
  std::string beside;
  if (!dir.empty()) {
    beside = dir + "/" + kName;
    args[0] = beside.data();
    execv(beside.c_str(), args.data());
    // execv returns only on failure. Only a missing file leads on to PATH; any other error, such
    // as denied permission, is reported instead of starting a different copy.
    if (errno != ENOENT) {
      *error = "cannot run " + beside + ": " + std::strerror(errno);
      return;
    }
    // Puts the bare name back, so the program found on PATH does not receive the failed path as
    // argv[0].
    args[0] = const_cast<char*>(kName);
  }
  execvp(kName, args.data());
  *error = std::string("cannot run ") + kName + " (looked " +
           (beside.empty() ? std::string() : "for " + beside + ", then ") +
           "on PATH): " + std::strerror(errno) + "; orvane serve is orvane-exporter's alias";
}

}  // namespace orvane::cli
