#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): POSIX's sigset_t, sigwait
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "cli/system.h"
#include "platform/linux/volumes.h"

namespace orvane::cli {
namespace {

namespace fs = std::filesystem;

using platform::linux_backend::DiskName;

// "sda" 0, ..., "sdz" 25, "sdaa" 26, as the library maps them.
std::optional<std::int32_t> IndexOfDiskName(const std::string& name) {
  const auto index = platform::linux_backend::SdDiskIndex(name);
  if (!index) return std::nullopt;
  return static_cast<std::int32_t>(*index);
}

std::string WithFix(const std::string& node, int error) {
  std::string text = node + ": " + std::strerror(error);
  if (error == EACCES || error == EPERM)
    text += "; run as root or add your user to the `disk` group";
  return text;
}

}  // namespace

std::optional<std::vector<std::int32_t>> PresentDrivesIn(const std::string& sys_block) {
  std::error_code ec;
  fs::directory_iterator it(sys_block, ec);
  if (ec) return std::nullopt;
  std::vector<std::int32_t> drives;
  for (const auto& entry : it) {
    if (const auto index = IndexOfDiskName(entry.path().filename().string())) {
      drives.push_back(*index);
    }
  }
  std::sort(drives.begin(), drives.end());
  return drives;
}

std::optional<std::vector<std::int32_t>> PresentDrives() { return PresentDrivesIn("/sys/block"); }

std::string DrivePath(std::int32_t index) {
  return index < 0 ? std::to_string(index) : "/dev/" + DiskName(index);
}

std::optional<std::int32_t> DriveIndexOfPath(const std::string& name) {
  const std::string prefix = "/dev/";
  return IndexOfDiskName(name.compare(0, prefix.size(), prefix) == 0 ? name.substr(prefix.size())
                                                                     : name);
}

std::string MountPointOfLetter(char letter) {
  namespace lb = orvane::platform::linux_backend;
  for (const lb::LetteredVolume& v : lb::AssignLetters(lb::RealVolumeSystem())) {
    if (v.letter == letter) return v.mount_point;
  }
  return {};
}

std::string WhyDriveFails(std::int32_t index) {
  if (index < 0) return "no such drive";
  const std::string disk = DiskName(index);
  const fs::path sys = fs::path("/sys/block") / disk;
  std::error_code ec;
  if (!fs::exists(sys, ec)) return "no such drive";
  // The node the library opens: the disk's SCSI generic node, else the disk.
  std::string sg;
  for (const auto& entry : fs::directory_iterator(sys / "device" / "scsi_generic", ec)) {
    sg = "/dev/" + entry.path().filename().string();
    break;
  }
  const std::string node = sg.empty() ? "/dev/" + disk : sg;
  const int fd = open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return WithFix(node, errno);
  close(fd);
  if (sg.empty() && geteuid() != 0) {
    return node + ": no SCSI generic node (kernel module sg), and the kernel allows SG_IO on " +
           node + " to root only";
  }
  return node + " opens, so the command itself failed; ORVANE_DEBUG=1 shows the kernel's answer";
}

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

namespace {
sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}
}  // namespace

void BlockStopSignals() {
  (void)std::signal(SIGPIPE, SIG_IGN);
  const sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int WaitForStopSignal() {
  const sigset_t set = StopSignals();
  int signal = 0;
  while (sigwait(&set, &signal) != 0) {
  }
  return signal;
}

bool IsTerminal(int fd) { return isatty(fd) == 1; }

std::string ErrorText(int code) { return std::strerror(code); }

std::unique_ptr<Library> Library::Open(const std::string& path, std::string* error) {
  // RTLD_LOCAL: the library's own symbols stay its own.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    *error = reason != nullptr ? reason : "unknown error";
    return nullptr;
  }
  // The file the loader took, when it searched for it.
  std::string file = path;
  link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr &&
      *map->l_name != '\0') {
    file = map->l_name;
  }
  return std::unique_ptr<Library>(new Library(handle, file));
}

Library::~Library() { dlclose(handle_); }

void* Library::Symbol(const char* name) const { return dlsym(handle_, name); }

MappedFile::MappedFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    void* address =
        mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (address != MAP_FAILED) {
      address_ = address;
      size_ = static_cast<std::size_t>(st.st_size);
    }
  }
  close(fd);
}

MappedFile::~MappedFile() {
  if (address_ != nullptr) munmap(address_, size_);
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

bool WriteFileAtomically(const std::string& path, const std::string& data, std::string* error) {
  // Beside the target, so that the rename stays within one file system; the
  // name does not end in .prom, so the textfile collector skips it.
  const std::string temporary = path + "." + std::to_string(getpid()) + ".tmp";
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = temporary + ": " + std::strerror(errno);
    return false;
  }
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  const bool written = done == data.size() && fsync(fd) == 0;
  const int saved = errno;
  if (close(fd) != 0 || !written) {
    *error = temporary + ": " + std::strerror(written ? errno : saved);
    unlink(temporary.c_str());
    return false;
  }
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    *error = path + ": " + std::strerror(errno);
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace orvane::cli
