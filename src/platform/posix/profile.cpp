#include "platform/posix/profile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/profile_document.h"

namespace orvane::platform::posix {
namespace {

// The files whose lock this thread holds, through a live profile.
thread_local std::vector<std::string> held_by_this_thread;

int RealOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

std::string AbsolutePath(const char* path) {
  std::string result = path;
  if (!result.empty() && result.front() == '/') return result;
  std::string cwd(256, '\0');
  while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE || cwd.size() > (1u << 20)) return result;  // relative, as given
    cwd.resize(cwd.size() * 2);
  }
  cwd.resize(cwd.find('\0'));
  while (result.size() >= 2 && result.compare(0, 2, "./") == 0) result.erase(0, 2);
  if (cwd.empty() || cwd.back() != '/') cwd.push_back('/');
  return cwd + result;
}

// A file reached through a symbolic link is replaced where it lies, so that
// the link stays.
std::string WithoutLink(std::string path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return path;  // a dangling link
  std::string target = resolved;
  std::free(resolved);
  return target;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

class FileProfile final : public Profile {
 public:
  FileProfile(std::string path, const ProfileSyscalls& sys, std::chrono::milliseconds lock_timeout)
      : path_(std::move(path)),
        folder_(FolderOf(path_)),
        lock_path_(path_ + ".lock"),
        temp_path_(path_ + ".tmp"),
        sys_(sys),
        lock_timeout_(lock_timeout) {}
  ~FileProfile() override { Unlock(); }
  FileProfile(const FileProfile&) = delete;
  FileProfile& operator=(const FileProfile&) = delete;

  std::int32_t ReadInt(const char* section, const char* key, std::int32_t default_value) override {
    if (section == nullptr || key == nullptr) return default_value;
    Begin();
    const auto value = Find(section, key);
    if (!value || broken_) return default_value;
    return ProfileTextToInt(UnquoteProfileValue(*value), default_value);
  }

  std::uint32_t ReadText(const char* section, const char* key, const char* default_text,
                         char* buffer, std::uint32_t size) override {
    std::string_view text = default_text != nullptr ? default_text : "";
    if (section != nullptr && key != nullptr) {
      Begin();
      if (const auto value = Find(section, key); value && !broken_) {
        text = UnquoteProfileValue(*value);
      }
    }
    return CopyProfileText(text, buffer, size);
  }

  bool WriteText(const char* section, const char* key, const char* value) override {
    if (finished_ || section == nullptr || key == nullptr || value == nullptr) {
      refused_ = true;
      return false;
    }
    Begin();
    if (!writable_ || broken_ || !IsSafeProfileText(section) || !IsSafeProfileText(key) ||
        !IsSafeProfileText(value)) {
      refused_ = true;
      return false;
    }
    try {
      if (doc_.Set(section, key, value)) dirty_ = true;
    } catch (const std::exception&) {  // out of memory
      refused_ = true;
      broken_ = true;
      return false;
    }
    return true;
  }

  bool Failed() const override { return broken_; }

  std::vector<std::string> SectionNames() override {
    Begin();
    if (broken_) return {};
    try {
      return doc_.SectionNames();
    } catch (const std::exception&) {  // out of memory: as a failed read
      broken_ = true;
      refused_ = true;
      return {};
    }
  }

  bool Commit() override {
    if (finished_) return result_;
    finished_ = true;
    result_ = !refused_;
    if (dirty_ && !broken_) result_ = WriteReplacement() && result_;
    Unlock();
    return result_;
  }

 private:
  // The key's value; nothing when it is missing, or when the memory to parse
  // its section cannot be had. A read that failed so breaks the profile: the
  // reads after it give their defaults, the writes are refused and Commit
  // writes nothing, so that the file stays whole rather than take values
  // computed from a key read as missing.
  std::optional<std::string_view> Find(const char* section, const char* key) {
    if (broken_) return std::nullopt;
    try {
      return doc_.Find(section, key);
    } catch (const std::exception&) {
      broken_ = true;
      refused_ = true;
      return std::nullopt;
    }
  }

  // At the first read or write: the lock, and the one read of the file. A
  // profile read after its Commit reads without the lock.
  void Begin() {
    if (begun_) return;
    begun_ = true;
    const bool locked = !finished_ && TakeLock();
    bool readable = false;
    try {
      readable = Load();
    } catch (const std::exception&) {  // out of memory: the file reads as unreadable
      broken_ = true;
    }
    writable_ = locked && readable &&
                ::faccessat(AT_FDCWD, folder_.c_str(), W_OK | X_OK, AT_EACCESS) == 0 &&
                (!exists_ || FileOpensForWriting());
  }

  bool TakeLock() {
    lock_fd_ = sys_.open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (lock_fd_ < 0)
      lock_fd_ = sys_.open(lock_path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0);
    if (lock_fd_ < 0) return false;
    bool nested = false;
    for (const std::string& held : held_by_this_thread) nested = nested || held == path_;
    const auto deadline =
        std::chrono::steady_clock::now() + (nested ? std::chrono::milliseconds(0) : lock_timeout_);
    auto pause = std::chrono::microseconds(200);
    for (;;) {
      if (sys_.flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) {
        held_by_this_thread.push_back(path_);
        locked_ = true;
        return true;
      }
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(pause);
      if (pause < std::chrono::milliseconds(20)) pause *= 2;
    }
    Unlock();
    return false;
  }

  void Unlock() {
    if (lock_fd_ < 0) return;
    sys_.close(lock_fd_);  // closing the last descriptor releases the lock
    lock_fd_ = -1;
    if (!locked_) return;
    locked_ = false;
    for (auto it = held_by_this_thread.begin(); it != held_by_this_thread.end(); ++it) {
      if (*it == path_) {
        held_by_this_thread.erase(it);
        break;
      }
    }
  }

  // Reads the file once. False when it exists and cannot be read; a missing
  // file reads as empty.
  bool Load() {
    const int fd = sys_.open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
    if (fd < 0) return errno == ENOENT;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    std::string text;
    if (ok) {
      exists_ = true;
      mode_ = st.st_mode & 07777;
      owner_ = st.st_uid;
      group_ = st.st_gid;
      text.reserve(static_cast<std::size_t>(st.st_size) + 1);
      char chunk[65536];
      for (;;) {
        const ssize_t n = sys_.read(fd, chunk, sizeof chunk);
        if (n == 0) break;
        if (n < 0) {
          if (errno == EINTR) continue;
          ok = false;
          break;
        }
        text.append(chunk, static_cast<std::size_t>(n));
      }
    }
    sys_.close(fd);
    if (ok) doc_ = ProfileDocument::Parse(std::move(text));
    return ok;
  }

  bool FileOpensForWriting() {
    const int fd = sys_.open(path_.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK, 0);
    if (fd < 0) return false;
    sys_.close(fd);
    return true;
  }

  bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = sys_.write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  // The new content goes to the temporary file, which then replaces the old
  // file in one rename. True once the rename is done.
  bool WriteReplacement() {
    std::string text;
    try {
      text = doc_.Serialize();
    } catch (const std::exception&) {  // out of memory
      return false;
    }
    sys_.unlink(temp_path_.c_str());  // a stale one from an update that died
    const int fd =
        sys_.open(temp_path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return false;
    bool ok = true;
    if (exists_) {
      // The owner stays where we may give it (as root); the mode always.
      if (::fchown(fd, owner_, group_) != 0) {
      }
      ok = sys_.fchmod(fd, mode_) == 0;
    }
    ok = ok && WriteAll(fd, text) && sys_.fsync(fd) == 0;
    ok = sys_.close(fd) == 0 && ok;
    ok = ok && sys_.rename(temp_path_.c_str(), path_.c_str()) == 0;
    if (!ok) {
      sys_.unlink(temp_path_.c_str());
      return false;
    }
    // The rename reaches the disk with the folder. Should this flush fail,
    // the new file is in place all the same.
    const int folder = sys_.open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (folder >= 0) {
      sys_.fsync(folder);
      sys_.close(folder);
    }
    return true;
  }

  const std::string path_;
  const std::string folder_;
  const std::string lock_path_;
  const std::string temp_path_;
  const ProfileSyscalls& sys_;
  const std::chrono::milliseconds lock_timeout_;

  bool begun_ = false;
  bool locked_ = false;
  bool finished_ = false;
  bool result_ = true;
  int lock_fd_ = -1;
  bool writable_ = false;
  bool dirty_ = false;
  bool refused_ = false;
  bool broken_ = false;  // memory ran out in a read or a write: nothing is committed
  bool exists_ = false;
  mode_t mode_ = 0;
  uid_t owner_ = 0;
  gid_t group_ = 0;
  ProfileDocument doc_;
};

}  // namespace

const ProfileSyscalls& RealProfileSyscalls() {
  static const ProfileSyscalls real{RealOpen, ::close,  ::read,   ::write, ::fsync,
                                    ::fchmod, ::rename, ::unlink, ::flock};
  return real;
}

std::unique_ptr<Profile> OpenFileProfile(const char* path, const ProfileSyscalls& syscalls,
                                         std::chrono::milliseconds lock_timeout) {
  return std::make_unique<FileProfile>(WithoutLink(AbsolutePath(path != nullptr ? path : "")),
                                       syscalls, lock_timeout);
}

}  // namespace orvane::platform::posix
