// What every harness shares: a check that turns a broken promise into a
// finding (libFuzzer keeps the input that made the process abort), and the
// hostile input cut into pages.
#pragma once

#include <unistd.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace orvane::fuzz {

// A finding: the library broke a promise it makes for every input.
[[noreturn]] inline void Finding(const char* file, int line, const char* what) {
  std::fprintf(stderr, "%s:%d: finding: %s\n", file, line, what);
  std::abort();
}

#define FUZZ_CHECK(condition)                                                  \
  do {                                                                         \
    if (!(condition)) ::orvane::fuzz::Finding(__FILE__, __LINE__, #condition); \
  } while (0)

// The next `size` bytes of the input (fewer at its end), in a buffer of
// exactly that many bytes, so that any read beyond them is an ASan finding.
inline std::vector<std::uint8_t> Take(const std::uint8_t*& data, std::size_t& left,
                                      std::size_t size) {
  const std::size_t n = size < left ? size : left;
  std::vector<std::uint8_t> bytes(data, data + n);
  data += n;
  left -= n;
  return bytes;
}

// A folder of the harness's own, removed when the process ends.
inline std::string HarnessFolder(const char* name) {
  static std::vector<std::string> folders;
  const std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string path = base + "/orvane-fuzz-" + name + "-XXXXXX";
  if (mkdtemp(path.data()) == nullptr) std::abort();
  if (folders.empty()) {
    std::atexit([] {
      for (const std::string& f : folders) {
        std::error_code ignored;
        std::filesystem::remove_all(f, ignored);
      }
    });
  }
  folders.push_back(path);
  return path;
}

}  // namespace orvane::fuzz
