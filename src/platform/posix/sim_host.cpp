// The simulated backend's host services on a POSIX system (libOrvaneSim.so
// and the tests): files through open/read, the clock from localtime_r,
// debug output on standard error, and the POSIX private-profile layer.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <new>

#include "platform/posix/profile.h"
#include "platform/posix/services.h"
#include "platform/sim/host_services.h"

namespace orvane::platform::sim {
namespace {

class PosixHost final : public HostServices {
 public:
  std::optional<std::vector<std::uint8_t>> ReadFile(const std::string& path,
                                                    std::size_t max_size) override {
    // Non-blocking, so that opening a FIFO does not wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct Closer {
      int fd;
      ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        static_cast<std::uint64_t>(st.st_size) > max_size) {
      return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
    std::size_t length = 0;
    while (length < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + length, bytes.size() - length);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::nullopt;
      if (n == 0) break;  // the file shrank meanwhile
      length += static_cast<std::size_t>(n);
    }
    bytes.resize(length);
    return bytes;
  }

  bool IsDirectory(const std::string& path) override {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  std::optional<std::vector<std::string>> ListDirectory(const std::string& path) override {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return std::nullopt;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
    ::closedir(dir);
    return names;
  }

  bool AppendToFile(const std::string& path, std::string_view text) override {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    return ::close(fd) == 0 && done == text.size();
  }

  char PathSeparator() const override { return '/'; }

  LocalTime CurrentLocalTime() override { return posix::CurrentLocalTime(); }

  void DebugOutput(std::u16string_view message) override { posix::WriteDebugMessage(message); }

  // The simulated machine keeps its history in the real file, as the Linux
  // build does.
  std::unique_ptr<Profile> OpenProfile(const char* path) override {
    return posix::OpenFileProfile(path);
  }
};

}  // namespace

HostServices& DefaultHostServices() {
  static PosixHost host;
  return host;
}

HostMutex::HostMutex() : state_(new std::mutex) {}
HostMutex::~HostMutex() { delete static_cast<std::mutex*>(state_); }
void HostMutex::lock() { static_cast<std::mutex*>(state_)->lock(); }
void HostMutex::unlock() { static_cast<std::mutex*>(state_)->unlock(); }

}  // namespace orvane::platform::sim
