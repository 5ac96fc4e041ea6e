// What the simulated backend needs of the machine it runs on: its files
// (the virtual drive directory, the command log), its clock, its debugger
// output and its private-profile file. The simulated backend knows nothing
// of the operating system; each build links one implementation:
// posix/sim_host.cpp (libOrvaneSim.so, the tests) or windows/sim_host.cpp
// (OrvaneSim.dll).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace orvane::platform::sim {

class HostServices {
 public:
  virtual ~HostServices() = default;

  // The bytes of the regular file at path. Returns nothing when the file is
  // missing, cannot be read, is not a regular file (a directory, a pipe that
  // would wait for a writer, a device) or holds more than max_size bytes;
  // never waits for another process. Throws nothing but bad_alloc.
  virtual std::optional<std::vector<std::uint8_t>> ReadFile(const std::string& path,
                                                            std::size_t max_size) = 0;
  // True when path names a directory.
  virtual bool IsDirectory(const std::string& path) = 0;
  // The names of the entries of the directory at path, or nullopt when it
  // cannot be read (also: a host that cannot list directories).
  virtual std::optional<std::vector<std::string>> ListDirectory(const std::string& /*path*/) {
    return std::nullopt;
  }
  // Appends text to the file at path, creating it when missing. Returns
  // false when the file cannot be opened or written.
  virtual bool AppendToFile(const std::string& path, std::string_view text) = 0;
  // The folder separator of this system's paths: '/' or '\\'.
  virtual char PathSeparator() const = 0;

  // The machine's local time.
  virtual LocalTime CurrentLocalTime() = 0;
  // Debug output of one message as this system's own backend gives it: on
  // Windows OutputDebugStringW; everywhere, a line on standard error as
  // well when ORVANE_DEBUG is set.
  virtual void DebugOutput(std::u16string_view message) = 0;
  // The private-profile file at path, kept as this system's own backend
  // keeps it (the POSIX layer, or the Win32 profile API).
  virtual std::unique_ptr<Profile> OpenProfile(const char* path) = 0;
  // The value of an environment variable, in the encoding of this host's
  // paths (UTF-8 on Windows, read through the W functions), or nullopt
  // when it is not set.
  virtual std::optional<std::string> Environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }
};

// The services of this build's host, defined by the one implementation
// linked in.
HostServices& DefaultHostServices();

// directory + the host's separator + name, without doubling a separator
// that directory ends with.
inline std::string JoinHostPath(const HostServices& host, const std::string& directory,
                                std::string_view name) {
  std::string path = directory;
  const char separator = host.PathSeparator();
  if (!path.empty() && path.back() != separator && path.back() != '/') path += separator;
  path += name;
  return path;
}

// A lock, from the host's threads (the Windows toolchain's C++ library has
// no std::mutex). Usable with std::lock_guard.
class HostMutex {
 public:
  HostMutex();
  ~HostMutex();
  HostMutex(const HostMutex&) = delete;
  HostMutex& operator=(const HostMutex&) = delete;

  void lock();
  void unlock();

 private:
  void* state_;
};

}  // namespace orvane::platform::sim
