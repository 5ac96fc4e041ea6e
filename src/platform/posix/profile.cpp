#include "platform/posix/profile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/printable_text.h"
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

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// What the process's profiles share: the refusals already said, and the
// locks whose wait has run out (by lock path).
struct Shared {
  std::mutex mutex;
  std::set<std::string> said;
  std::set<std::string> contended;
};

Shared& SharedState() {
  static Shared shared;
  return shared;
}

// Says why once per process for each file and reason, as one line on
// standard error.
void SayOnce(const std::string& file, const std::string& why) {
  Shared& shared = SharedState();
  {
    const std::lock_guard<std::mutex> lock(shared.mutex);
    if (!shared.said.insert(file + '\n' + why).second) return;
  }
  (void)std::fprintf(stderr, "orvane: %s: %s\n", PrintableText(file).c_str(), why.c_str());
}

bool IsContended(const std::string& lock_path) {
  Shared& shared = SharedState();
  const std::lock_guard<std::mutex> lock(shared.mutex);
  return shared.contended.count(lock_path) != 0;
}

// Marks the lock's wait as run out (true) or over (false); true when that
// changed the mark.
bool MarkContended(const std::string& lock_path, bool contended) {
  Shared& shared = SharedState();
  const std::lock_guard<std::mutex> lock(shared.mutex);
  if (contended) return shared.contended.insert(lock_path).second;
  return shared.contended.erase(lock_path) != 0;
}

// Others than the caller can create, remove and rename entries in the
// folder: the world may write it, or a group other than the caller's.
bool OthersCanWrite(const struct stat& folder) {
  return (folder.st_mode & S_IWOTH) != 0 ||
         ((folder.st_mode & S_IWGRP) != 0 && folder.st_gid != ::getegid());
}

// The file that a path names, following the symbolic links of its final
// component that the kernel's rule for shared folders lets the caller
// follow: a link owned by the caller or by the owner of its folder. Empty
// with the reason in *why when a link may not be followed or the chain does
// not end; a missing file or one that cannot be looked at is the path itself.
std::string FollowOwnLinks(const std::string& path, std::string* why) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    const std::string folder = FolderOf(current);
    struct stat folder_st {};
    if (::stat(folder.c_str(), &folder_st) != 0) {
      *why = "the folder of the link " + PrintableText(current) + " cannot be looked at";
      return {};
    }
    if (st.st_uid != ::geteuid() && st.st_uid != folder_st.st_uid) {
      *why = (current == path ? std::string() : "leads to " + PrintableText(current) + ", ") +
             "a symbolic link of user " + std::to_string(st.st_uid) +
             ", neither the caller nor the folder's owner: not followed, the file is left alone";
      return {};
    }
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) {
      *why = "a symbolic link that cannot be read";
      return {};
    }
    target.resize(static_cast<std::size_t>(n));
    current = target.front() == '/' ? target : (folder == "/" ? "" : folder) + "/" + target;
  }
  *why = "too many levels of symbolic links";
  return {};
}

class FileProfile final : public Profile {
 public:
  FileProfile(std::string path, const ProfileSyscalls& sys, std::chrono::milliseconds lock_timeout)
      : named_(std::move(path)),
        lock_path_(named_ + ".lock"),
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

  // Whether a folder lets us write our files in it: one that others can
  // write only when it is sticky (they cannot then remove or rename ours).
  // Its owner and ours are checked on each file by OursWhereShared.
  bool FolderAllows(const std::string& folder, bool* shared) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    *shared = OthersCanWrite(st);
    if (*shared && (st.st_mode & S_ISVTX) == 0) {
      SayOnce(folder,
              "a folder that others can write and that is not sticky: nothing is written "
              "in it");
      return false;
    }
    return true;
  }

  // In a shared folder, a file (as lstat or fstat sees it) must be ours.
  bool OursWhereShared(bool shared, const struct stat& st, const std::string& file) {
    if (!shared || st.st_uid == ::geteuid()) return true;
    SayOnce(file, "a file of user " + std::to_string(st.st_uid) +
                      " in a folder that others can write: it is left alone");
    return false;
  }

  // At the first read or write: the file's place, the lock, and the one read
  // of the file. A profile read after its Commit reads without the lock.
  void Begin() {
    if (begun_) return;
    begun_ = true;
    std::string why;
    path_ = FollowOwnLinks(named_, &why);
    if (path_.empty()) {
      SayOnce(named_, why);
      refused_ = true;  // as a file that cannot be read: never replaced
      return;
    }
    folder_ = FolderOf(path_);
    temp_path_ = path_ + ".tmp";
    bool lock_shared = false;
    bool file_shared = false;
    const bool folders_allow =
        FolderAllows(FolderOf(named_), &lock_shared) && FolderAllows(folder_, &file_shared);
    const bool locked = !finished_ && folders_allow && TakeLock(lock_shared);
    bool readable = false;
    try {
      readable = Load();
    } catch (const std::exception&) {  // out of memory: the file reads as unreadable
      broken_ = true;
    }
    writable_ =
        locked && readable &&
        ::faccessat(AT_FDCWD, folder_.c_str(), W_OK | X_OK, AT_EACCESS) == 0 &&
        (!exists_ || (OursWhereShared(file_shared, file_st_, path_) && FileOpensForWriting()));
    file_shared_ = file_shared;
  }

  bool TakeLock(bool shared) {
    const int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    lock_fd_ = sys_.open(lock_path_.c_str(), O_RDWR | O_CREAT | flags, 0600);
    if (lock_fd_ < 0 && errno != ELOOP)
      lock_fd_ = sys_.open(lock_path_.c_str(), O_RDONLY | flags, 0);
    if (lock_fd_ < 0) {
      if (errno == ELOOP) SayOnce(lock_path_, "the lock is a symbolic link: the file is only read");
      return false;
    }
    struct stat st {};
    if (::fstat(lock_fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
      SayOnce(lock_path_, "the lock is not a regular file: the file is only read");
      Unlock();
      return false;
    }
    if (!OursWhereShared(shared, st, lock_path_)) {
      Unlock();
      return false;
    }
    bool nested = false;
    for (const std::string& held : held_by_this_thread) nested = nested || held == lock_path_;
    auto wait = lock_timeout_;
    if (nested) {
      wait = std::chrono::milliseconds(0);
    } else if (IsContended(lock_path_)) {
      wait = std::min(wait, kProfileContendedLockWait);
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    auto pause = std::chrono::microseconds(200);
    for (;;) {
      if (sys_.flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) {
        held_by_this_thread.push_back(lock_path_);
        locked_ = true;
        if (!nested) MarkContended(lock_path_, false);
        return true;
      }
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) break;
      if (std::chrono::steady_clock::now() >= deadline) {
        if (!nested && MarkContended(lock_path_, true)) {
          SayOnce(lock_path_, "held by another process for more than " +
                                  std::to_string(lock_timeout_.count()) +
                                  " ms: the file is only read while it is held");
        }
        break;
      }
      std::this_thread::sleep_for(pause);
      if (pause < std::chrono::milliseconds(10)) pause *= 2;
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
      if (*it == lock_path_) {
        held_by_this_thread.erase(it);
        break;
      }
    }
  }

  // The file as named, and where its links lead.
  std::string Shown() const { return path_ == named_ ? named_ : named_ + " -> " + path_; }

  // Reads the file once, up to the size it has when opened. False when it
  // exists and cannot be read (or is no regular file, or grows meanwhile); a
  // missing file reads as empty.
  bool Load() {
    const int fd = sys_.open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0);
    if (fd < 0) {
      if (errno == ELOOP) SayOnce(Shown(), "became a symbolic link: it is left alone");
      return errno == ENOENT;
    }
    bool ok = ::fstat(fd, &file_st_) == 0;
    std::string text;
    if (ok && !S_ISREG(file_st_.st_mode)) {
      SayOnce(Shown(), "not a regular file: it is neither read nor replaced");
      ok = false;
    }
    if (ok) {
      exists_ = true;
      mode_ = file_st_.st_mode & 07777;
      const auto size = static_cast<std::size_t>(file_st_.st_size > 0 ? file_st_.st_size : 0);
      text.resize(size + 1);  // one byte more tells a file that grew
      std::size_t length = 0;
      while (length < text.size()) {
        const ssize_t n = sys_.read(fd, text.data() + length, text.size() - length);
        if (n == 0) break;
        if (n < 0) {
          if (errno == EINTR) continue;
          ok = false;
          break;
        }
        length += static_cast<std::size_t>(n);
      }
      if (ok && length > size) {
        SayOnce(Shown(), "grew while it was read: it is left alone");
        ok = false;
      }
      text.resize(length);
    }
    sys_.close(fd);
    if (ok) doc_ = ProfileDocument::Parse(std::move(text));
    return ok;
  }

  bool FileOpensForWriting() {
    const int fd = sys_.open(path_.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0);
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

  // A temporary file left by an update that died is removed when it is ours
  // (in a shared folder) and no folder; anything else there stays, and the
  // update is not made.
  bool ClearStaleTemp() {
    struct stat st {};
    if (::lstat(temp_path_.c_str(), &st) != 0) return errno == ENOENT;
    if (S_ISDIR(st.st_mode) || !OursWhereShared(file_shared_, st, temp_path_)) {
      if (S_ISDIR(st.st_mode)) SayOnce(temp_path_, "a folder in the way: the file is not updated");
      return false;
    }
    return sys_.unlink(temp_path_.c_str()) == 0 || errno == ENOENT;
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
    if (!ClearStaleTemp()) return false;
    const int fd =
        sys_.open(temp_path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    bool ok = true;
    if (exists_) {
      // The owner stays where we may give it (as root); the mode always.
      if (::fchown(fd, file_st_.st_uid, file_st_.st_gid) != 0) {
      }
      ok = sys_.fchmod(fd, mode_) == 0;
    }
    ok = ok && WriteAll(fd, text) && sys_.fsync(fd) == 0;
    ok = sys_.close(fd) == 0 && ok;
    ok = ok && sys_.rename(temp_path_.c_str(), path_.c_str()) == 0;
    if (!ok) {
      sys_.unlink(temp_path_.c_str());  // ours: created above with O_EXCL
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

  const std::string named_;      // the path as named (absolute)
  const std::string lock_path_;  // beside the path as named
  std::string path_;             // the file itself, once Begin has followed the links
  std::string folder_;
  std::string temp_path_;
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
  bool file_shared_ = false;  // the file's folder is shared (sticky, others write it)
  mode_t mode_ = 0;
  struct stat file_st_ {};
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
  return std::make_unique<FileProfile>(AbsolutePath(path != nullptr ? path : ""), syscalls,
                                       lock_timeout);
}

}  // namespace orvane::platform::posix
