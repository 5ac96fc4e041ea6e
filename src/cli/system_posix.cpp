#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "cli/system.h"
#include "history/state_file.h"
#include "platform/posix/files.h"
#include "platform/posix/profile.h"

namespace orvane::cli {
namespace {

namespace fs = std::filesystem;

// The history file's path in the state directory `dir`, as the profile
// layer is given it.
std::string StateFilePath(const std::string& dir) {
  return (fs::path(dir) / history::kStateFileName).string();
}

}  // namespace

std::string DrivePathExample() { return "/dev/sdb"; }
std::string DriveNamingExamples() { return "0 is /dev/sda, 25 /dev/sdz, 26 /dev/sdaa"; }
std::string LibraryDebugHint() { return "ORVANE_DEBUG=1 shows the kernel's answer"; }
bool BackslashSeparatesPaths() { return false; }
std::string SystemStateDirectory() { return {}; }
std::string DefaultStateDirectoryText() { return "$XDG_STATE_HOME/orvane, ~/.local/state/orvane"; }
std::string DebugVariableHelp() {
  return "  ORVANE_DEBUG        when set, the library writes why each command failed\n"
         "                      to standard error";
}
std::string StateDirectoryHelp() {
  return "  XDG_STATE_HOME      the history file goes to $XDG_STATE_HOME/orvane\n"
         "                      (default ~/.local/state/orvane; see --state-dir)";
}

void UseBinaryStandardOutput() {}

bool IsTerminal(int fd) { return isatty(fd) == 1; }

// Straight to the descriptor: the C library's stream would first look at
// what standard output is (fstat, and whether it is a terminal) to size a
// buffer the report, written in one piece, does not need.
bool WriteStandardOutput(const std::string& data) {
  if (std::fflush(stdout) != 0) return false;
  for (std::size_t done = 0; done < data.size();) {
    const ssize_t n = ::write(STDOUT_FILENO, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string ErrorText(int code) { return std::strerror(code); }

std::string NvmeAccessHint(int code) {
  if (code != EACCES && code != EPERM) return {};
  return "run orvane as root: the kernel lets only CAP_SYS_ADMIN send NVMe admin commands "
         "(Identify, the health log)";
}

StateFileName::StateFileName(const std::string& dir) : name_(StateFilePath(dir)) {}
// A walk of the file that its profile did not take ends with the name.
StateFileName::~StateFileName() { platform::posix::DropHandedWalk(name_); }

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

std::filesystem::path Utf8Path(const std::string& text) { return text; }

std::string EnvironmentVariable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string LibraryFileName(bool simulated) {
  return simulated ? "libOrvaneSim.so" : "libOrvane.so";
}

std::string ExecutableDirectory() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path().string();
}

void SetEnvironment(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

namespace {

// Writes all of `data` to `fd`; false with errno set when a write fails.
bool WriteAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string Failure(const std::string& path, int code) { return path + ": " + std::strerror(code); }

// The descriptor of this process that `path` names through procfs
// (/dev/stdout, /dev/fd/3, /proc/self/fd/3), or -1. Such a link names an
// open file, a pipe or a socket of ours rather than a path: it is written
// through the descriptor, as the shell opened it (appending with >>).
int OwnDescriptor(const fs::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != std::string::npos)
    return -1;
  char* parent = realpath(path.parent_path().c_str(), nullptr);
  if (parent == nullptr) return -1;
  const std::string folder = parent;
  std::free(parent);  // NOLINT(cppcoreguidelines-no-malloc): realpath's own allocation
  const std::string own = "/proc/" + std::to_string(getpid());
  if (folder != own + "/fd" && folder != own + "/task/" + std::to_string(gettid()) + "/fd")
    return -1;
  return std::stoi(name);
}

// Where `path` leads once its links are followed: the file itself when it
// is no link, the target of a dangling link (which the write then creates),
// or one of our descriptors. False with errno set on a loop of links or a
// failed read.
struct Destination {
  std::string file;
  int descriptor = -1;
};
bool FollowLinks(const std::string& path, Destination* destination) {
  fs::path current = path;
  for (int hops = 0; hops < 40; ++hops) {
    if (const int fd = OwnDescriptor(current); fd >= 0) {
      destination->descriptor = fd;
      return true;
    }
    struct stat info {};
    if (lstat(current.c_str(), &info) != 0) {
      if (errno != ENOENT) return false;
      destination->file = current.string();
      return true;
    }
    if (!S_ISLNK(info.st_mode)) {
      destination->file = current.string();
      return true;
    }
    std::vector<char> buffer(PATH_MAX + 1);
    const ssize_t n = readlink(current.c_str(), buffer.data(), buffer.size() - 1);
    if (n < 0) return false;
    const fs::path link(std::string(buffer.data(), static_cast<std::size_t>(n)));
    current = link.is_absolute() ? link : current.parent_path() / link;
  }
  errno = ELOOP;
  return false;
}

// Writes to our descriptor `fd`, which stays open.
bool WriteToDescriptor(const std::string& path, int fd, const std::string& data,
                       std::string* error) {
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    *error = Failure(path, errno);
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    *error = Failure(path, EISDIR);
    return false;
  }
  if (!WriteAll(fd, data)) {
    *error = Failure(path, errno);
    return false;
  }
  return true;
}

// A FIFO, a device or a socket that exists: written where it is, as a
// shell's `>` would, never renamed over or removed.
bool WriteInPlace(const std::string& path, const std::string& target, mode_t type,
                  const std::string& data, std::string* error) {
  int fd = -1;
  if (S_ISSOCK(type)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (target.size() >= sizeof address.sun_path) {
      *error = Failure(path, ENAMETOOLONG);
      return false;
    }
    std::memcpy(address.sun_path, target.c_str(), target.size() + 1);
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      const int code = errno;
      close(fd);
      fd = -1;
      errno = code;
    }
  } else {
    fd = open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  }
  if (fd < 0) {
    *error = Failure(path, errno);
    return false;
  }
  bool ok = WriteAll(fd, data);
  int code = errno;
  // A block device keeps what it was given only once flushed.
  if (ok && S_ISBLK(type) && fsync(fd) != 0) {
    ok = false;
    code = errno;
  }
  if (close(fd) != 0 && ok && errno != EINTR) {
    ok = false;
    code = errno;
  }
  if (!ok) *error = Failure(path, code);
  return ok;
}

// A regular file or a new name: a temporary file beside it, flushed, renamed
// over it, and the folder flushed (posix::ReplaceFileIn, as the history file
// is replaced). The temporary file is created afresh (never through a link
// someone left at its name); its name does not end in .prom, so
// node_exporter's textfile collector skips it.
bool ReplaceAtomically(const std::string& path, const std::string& target, const std::string& data,
                       const platform::posix::ProfileSyscalls& sys, std::string* error) {
  const fs::path target_path(target);
  std::string folder = target_path.parent_path().string();
  if (folder.empty()) folder = ".";
  int fd = sys.openat(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  const bool readable = fd >= 0;
  if (fd < 0 && errno == EACCES) {
    fd = sys.openat(AT_FDCWD, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
  }
  struct stat info {};
  if (fd < 0 || fstat(fd, &info) != 0) {
    *error = Failure(path, errno);
    if (fd >= 0) sys.close(fd);
    return false;
  }
  const platform::posix::HeldFolder held(&sys, fd, folder, info, readable);
  platform::posix::Replacement how;
  how.unique_temporary = true;
  how.create_mode = 0644;
  const platform::posix::ReplaceResult result =
      platform::posix::ReplaceFileIn(sys, held, target_path.filename().string(), data, how);
  if (result.error == 0) return true;
  *error = Failure(path, result.error);
  if (result.replaced) *error += std::string(" (") + result.step + ")";
  return false;
}

}  // namespace

void TakeStateFileNotices(void (*sink)(const std::string& line)) {
  platform::posix::SetProfileNoticeSink(sink);
}

std::string StateDirectoryRefusal(const std::string& dir, bool* there) {
  platform::posix::TrustedPlace place;
  std::string why;
  // The file's name as the profile layer is given it, so that the profile
  // of it takes this walk instead of making it again.
  const std::string file = StateFilePath(dir);
  const platform::posix::ProfileSyscalls& sys = platform::posix::RealProfileSyscalls();
  if (platform::posix::WalkTrusted(sys, file, false, &place, &why)) {
    if (there != nullptr) *there = true;
    platform::posix::HandOnWalk(file, sys, std::move(place));
    return {};
  }
  if (place.error != 0) return {};  // a folder missing or unreadable, which making it says
  return why;
}

bool WriteFileAtomically(const std::string& path, const std::string& data, std::string* error) {
  return WriteFileAtomically(path, data, error, platform::posix::RealProfileSyscalls());
}

bool WriteFileAtomically(const std::string& path, const std::string& data, std::string* error,
                         const platform::posix::ProfileSyscalls& syscalls) {
  Destination destination;
  if (!FollowLinks(path, &destination)) {
    *error = Failure(path, errno);
    return false;
  }
  if (destination.descriptor >= 0)
    return WriteToDescriptor(path, destination.descriptor, data, error);
  const std::string& target = destination.file;
  struct stat info {};
  if (stat(target.c_str(), &info) != 0) {
    if (errno != ENOENT) {
      *error = Failure(path, errno);
      return false;
    }
    return ReplaceAtomically(path, target, data, syscalls, error);
  }
  if (S_ISDIR(info.st_mode)) {
    *error = Failure(path, EISDIR);
    return false;
  }
  if (S_ISREG(info.st_mode)) return ReplaceAtomically(path, target, data, syscalls, error);
  return WriteInPlace(path, target, info.st_mode, data, error);
}

}  // namespace orvane::cli
