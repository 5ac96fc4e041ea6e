#include "platform/posix/profile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// What the process's profiles share: the refusals already said, and the
// locks whose wait has run out (by lock path).
struct Shared {
  std::mutex mutex;
  std::set<std::string> said;
  std::set<std::string> contended;
  std::atomic<void (*)(const std::string&)> sink{nullptr};
  // The walk handed on (HandOnWalk), its path and system calls.
  std::string handed_path;
  const ProfileSyscalls* handed_sys = nullptr;
  std::optional<TrustedPlace> handed;
};

Shared& SharedState() {
  static Shared shared;
  return shared;
}

// The walk handed on for `path` walked with `sys`, taken; nothing when none is.
std::optional<TrustedPlace> TakeHandedWalk(const std::string& path, const ProfileSyscalls& sys) {
  Shared& shared = SharedState();
  const std::lock_guard<std::mutex> lock(shared.mutex);
  if (!shared.handed || shared.handed_path != path || shared.handed_sys != &sys) return {};
  std::optional<TrustedPlace> place = std::move(shared.handed);
  shared.handed.reset();
  return place;
}

// Says a line ("FILE: why") once per process, on standard error.
void SayOnce(const std::string& line) {
  Shared& shared = SharedState();
  {
    const std::lock_guard<std::mutex> lock(shared.mutex);
    if (!shared.said.insert(line).second) return;
  }
  if (void (*sink)(const std::string&) = shared.sink.load(); sink != nullptr) {
    sink(line);
    return;
  }
  (void)std::fprintf(stderr, "orvane: %s\n", line.c_str());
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
    if (!writable_ || broken_) {
      Refuse(!write_block_.empty()    ? write_block_
             : !read_failure_.empty() ? read_failure_
                                      : Shown() + ": it cannot be written");
      return false;
    }
    if (!IsSafeProfileText(section) || !IsSafeProfileText(key) || !IsSafeProfileText(value)) {
      refused_ = true;
      if (write_failure_.empty()) {
        write_failure_ = Shown() + ": a name or value holds a line end: it is not written";
      }
      return false;
    }
    try {
      if (doc_.Set(section, key, value)) dirty_ = true;
    } catch (const std::exception&) {  // out of memory
      broken_ = true;
      Refuse(Shown() + ": not enough memory to change it");
      return false;
    }
    return true;
  }

  bool Failed() const override { return broken_; }
  std::string ReadFailure() const override { return read_failure_; }
  std::string WriteFailure() const override { return write_failure_; }

  std::vector<std::string> SectionNames() override {
    Begin();
    if (broken_) return {};
    try {
      return doc_.SectionNames();
    } catch (const std::exception&) {  // out of memory: as a failed read
      broken_ = true;
      Refuse(Shown() + ": not enough memory to read it");
      return {};
    }
  }

  bool Commit() override {
    if (finished_) return result_;
    finished_ = true;
    result_ = !refused_;
    if (dirty_ && !broken_) {
      const std::string failure = WriteReplacement();
      if (!failure.empty()) {
        result_ = false;
        write_failure_ = failure;
        SayOnce(failure);
      }
    }
    Unlock();
    return result_;
  }

 private:
  // Each refusal is said once per process, and is what WriteFailure says.
  void SayOnce(const std::string& line) {
    if (!line.empty()) posix::SayOnce(line);
  }

  // A write refused for `why`.
  void Refuse(const std::string& why) {
    refused_ = true;
    if (write_failure_.empty()) write_failure_ = why;
    if (!quiet_block_) SayOnce(why);
  }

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
      if (read_failure_.empty()) read_failure_ = Shown() + ": not enough memory to read it";
      Refuse(read_failure_);
      return std::nullopt;
    }
  }

  // Why a folder does not let us write our files in it, or empty: one that
  // others can write only when it is sticky (they cannot then remove or
  // rename ours). Its owner and ours are checked on each file by
  // OursWhereShared.
  static std::string FolderRefusal(const HeldFolder& folder, bool* shared) {
    *shared = OthersCanWrite(folder.info());
    if (*shared && (folder.info().st_mode & S_ISVTX) == 0) {
      return PrintableText(folder.path()) +
             ": a folder that others can write and that is not sticky: nothing is written in it";
    }
    return {};
  }

  // In a shared folder, a file (as lstat or fstat sees it) must be ours:
  // empty when it is, else why not.
  std::string NotOursWhereShared(bool shared, const struct stat& st, const std::string& file) {
    if (!shared || st.st_uid == Caller()) return {};
    return PrintableText(file) + ": a file of user " + std::to_string(st.st_uid) +
           " in a folder that others can write: it is left alone";
  }

  // The effective user, asked once per profile.
  uid_t Caller() {
    if (!caller_) caller_ = ::geteuid();
    return *caller_;
  }

  void BlockWrites(const std::string& why) {
    if (write_block_.empty()) write_block_ = why;
  }

  // At the first read or write: the file's place (its folder and the lock's,
  // reached by a checked walk and held open), the lock, and the one read of
  // the file. A profile read after its Commit reads without the lock.
  void Begin() {
    if (begun_) return;
    begun_ = true;
    std::string why;
    // The lock lies beside the file as named; the file where its links lead.
    // A walk a check has just made of the same path is not made again.
    if (std::optional<TrustedPlace> handed = TakeHandedWalk(named_, sys_)) {
      named_place_ = std::move(*handed);
    } else if (!WalkTrusted(sys_, named_, false, &named_place_, &why)) {
      if (named_place_.error == ENOENT) {  // a folder missing: no history yet
        BlockWrites(why);
        return;
      }
      read_failure_ = why;  // as a file that cannot be read: never replaced
      SayOnce(why);
      refused_ = true;
      return;
    }
    // What the walk saw at the name. Should it change after that, the opens
    // below (O_NOFOLLOW) refuse a link that appeared, and a link that went
    // leads back to this folder.
    const bool is_link =
        named_place_.final_info.has_value() && S_ISLNK(named_place_.final_info->st_mode);
    if (is_link) {
      if (!WalkTrusted(sys_, named_, true, &linked_place_, &why)) {
        if (linked_place_.error == ENOENT) {
          BlockWrites(why);
          return;
        }
        read_failure_ = why;
        SayOnce(why);
        refused_ = true;
        return;
      }
    }
    path_ = is_link ? linked_place_.path() : named_;
    temp_name_ = file_name() + ".tmp";
    bool lock_shared = false;
    bool file_shared = false;
    std::string refusal = FolderRefusal(named_place_.folder, &lock_shared);
    if (refusal.empty()) refusal = FolderRefusal(folder(), &file_shared);
    BlockWrites(refusal);
    const bool locked = !finished_ && refusal.empty() && TakeLock(lock_shared);
    bool readable = false;
    // Where the file may be replaced, the one open that reads it also says
    // whether it may be written; in a shared folder, only a file found ours
    // is tried for writing, below.
    const TrustedPlace& place = is_link ? linked_place_ : named_place_;
    const bool regular_or_missing = !place.final_info || S_ISREG(place.final_info->st_mode);
    const bool open_for_writing = locked && !file_shared && regular_or_missing;
    try {
      readable = Load(open_for_writing);
    } catch (const std::exception&) {  // out of memory: the file reads as unreadable
      broken_ = true;
      read_failure_ = Shown() + ": not enough memory to read it";
      SayOnce(read_failure_);
    }
    file_shared_ = file_shared;
    if (!locked || !readable) return;
    if (::faccessat(folder().fd(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
      BlockWrites(PrintableText(folder().path()) + ": " + ErrorWords(errno));
      return;
    }
    if (exists_) {
      const std::string theirs = NotOursWhereShared(file_shared, file_st_, path_);
      if (!theirs.empty()) {
        BlockWrites(theirs);
        return;
      }
      int write_error = write_error_;
      if (!open_for_writing) {
        const int fd = sys_.openat(folder().fd(), file_name().c_str(),
                                   O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0);
        if (fd < 0) write_error = errno;
        if (fd >= 0) sys_.close(fd);
      }
      if (write_error != 0) {
        BlockWrites(Shown() + ": " + ErrorWords(write_error));
        return;
      }
    }
    writable_ = true;
  }

  // The folder that holds the file, and its name there.
  const HeldFolder& folder() const {
    return linked_place_.folder.is_open() ? linked_place_.folder : named_place_.folder;
  }
  const std::string& file_name() const {
    return linked_place_.folder.is_open() ? linked_place_.name : named_place_.name;
  }

  bool TakeLock(bool shared) {
    const int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    const std::string lock_name = named_place_.name + ".lock";
    const int at = named_place_.folder.fd();
    lock_fd_ = sys_.openat(at, lock_name.c_str(), O_RDWR | O_CREAT | flags, 0600);
    if (lock_fd_ < 0 && errno != ELOOP) {
      const int error = errno;
      lock_fd_ = sys_.openat(at, lock_name.c_str(), O_RDONLY | flags, 0);
      if (lock_fd_ < 0 && errno == ENOENT) errno = error;  // it could not be made
    }
    if (lock_fd_ < 0) {
      BlockWrites(PrintableText(lock_path_) + ": " +
                  (errno == ELOOP
                       ? std::string("the lock is a symbolic link: the file is only read")
                       : ErrorWords(errno)));
      return false;
    }
    struct stat st {};
    if (::fstat(lock_fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
      BlockWrites(PrintableText(lock_path_) +
                  ": the lock is not a regular file: the file is only read");
      Unlock();
      return false;
    }
    if (const std::string theirs = NotOursWhereShared(shared, st, lock_path_); !theirs.empty()) {
      BlockWrites(theirs);
      Unlock();
      return false;
    }
    bool nested = false;
    for (const std::string& held : held_by_this_thread) nested = nested || held == lock_path_;
    // A lock no other user can open is held only by this user's own
    // updates, which end: wait for them as long as it takes them under load
    // (updates given up lose history). A lock others can open may be held
    // without end: wait the short time, and once only.
    const bool private_lock = st.st_uid == Caller() && (st.st_mode & 077) == 0;
    auto wait = private_lock ? lock_timeout_ * kProfilePrivateLockWaitFactor : lock_timeout_;
    if (nested) {
      wait = std::chrono::milliseconds(0);
    } else if (!private_lock && IsContended(lock_path_)) {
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
      if (errno != EWOULDBLOCK) {
        BlockWrites(PrintableText(lock_path_) + ": " + ErrorWords(errno));
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        if (nested) {
          // This thread's own update holds it: this profile only reads.
          BlockWrites(PrintableText(lock_path_) + ": held by this thread's own update");
          quiet_block_ = true;
        } else {
          MarkContended(lock_path_, true);
          BlockWrites(PrintableText(lock_path_) + ": held by another process for more than " +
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
  std::string Shown() const {
    return PrintableText(path_.empty() || path_ == named_ ? named_ : named_ + " -> " + path_);
  }

  // Reads the file once, up to the size it has when opened. False when it
  // exists and cannot be read (or is no regular file, or grows meanwhile),
  // with the reason in read_failure_; a missing file reads as empty.
  // With `for_writing`, it is opened for reading and writing where it can
  // be, else for reading, with why not in write_error_.
  bool Load(bool for_writing) {
    constexpr int kFlags = O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY;
    int fd = -1;
    if (for_writing) {
      fd = sys_.openat(folder().fd(), file_name().c_str(), O_RDWR | kFlags, 0);
      if (fd < 0 && errno != ENOENT && errno != ELOOP) write_error_ = errno;
    }
    if (fd < 0 && (!for_writing || write_error_ != 0)) {
      fd = sys_.openat(folder().fd(), file_name().c_str(), O_RDONLY | kFlags, 0);
    }
    if (fd < 0) {
      const int error = errno;
      if (error == ENOENT) return true;
      read_failure_ = Shown() + ": " +
                      (error == ELOOP ? std::string("became a symbolic link: it is left alone")
                                      : ErrorWords(error));
      SayOnce(read_failure_);
      return false;
    }
    bool ok = ::fstat(fd, &file_st_) == 0;
    std::string text;
    if (!ok) read_failure_ = Shown() + ": " + ErrorWords(errno);
    if (ok && !S_ISREG(file_st_.st_mode)) {
      read_failure_ = Shown() + ": not a regular file";
      ok = false;
    }
    if (ok && static_cast<std::uint64_t>(file_st_.st_size) > kProfileMaxBytes) {
      read_failure_ = Shown() + ": larger than " + std::to_string(kProfileMaxBytes >> 20) +
                      " MiB (" + std::to_string(file_st_.st_size) +
                      " bytes): it is neither read nor replaced";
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
          read_failure_ = Shown() + ": " + ErrorWords(errno);
          ok = false;
          break;
        }
        length += static_cast<std::size_t>(n);
      }
      if (ok && length > size) {
        read_failure_ = Shown() + ": grew while it was read: it is left alone";
        ok = false;
      }
      text.resize(length);
    }
    sys_.close(fd);
    if (!ok) SayOnce(read_failure_);
    if (ok) doc_ = ProfileDocument::Parse(std::move(text));
    return ok;
  }

  // A temporary file left by an update that died is removed when it is ours
  // (in a shared folder) and no folder; anything else there stays, and the
  // update is not made. Empty when the way is clear, else why not.
  std::string ClearStaleTemp() {
    const std::string shown = PrintableText(folder().PathOf(temp_name_));
    struct stat st {};
    if (::fstatat(folder().fd(), temp_name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return errno == ENOENT ? std::string() : shown + ": " + ErrorWords(errno);
    }
    if (S_ISDIR(st.st_mode)) return shown + ": a folder in the way: the file is not updated";
    if (std::string theirs = NotOursWhereShared(file_shared_, st, shown); !theirs.empty()) {
      return theirs;
    }
    if (sys_.unlinkat(folder().fd(), temp_name_.c_str(), 0) == 0 || errno == ENOENT) return {};
    return shown + ": " + ErrorWords(errno);
  }

  // The new content goes to the temporary file, which then replaces the old
  // file in one rename. Empty once the rename is done, else why not.
  std::string WriteReplacement() {
    std::string text;
    try {
      text = doc_.Serialize();
    } catch (const std::exception&) {  // out of memory
      return Shown() + ": not enough memory to write it";
    }
    Replacement how;
    if (exists_) {
      // The owner stays where we may give it (as root); the mode always. A
      // file that is the caller's already is not given (a service's system
      // call filter may refuse chown).
      if (file_st_.st_uid != Caller() || file_st_.st_gid != ::getegid()) {
        how.owner = std::make_pair(file_st_.st_uid, file_st_.st_gid);
      }
      how.mode = mode_;
    }
    ReplaceResult result = ReplaceFileIn(sys_, folder(), file_name(), text, how);
    // A temporary file left by an update that died is looked at only when
    // it is in the way (made with O_EXCL, the new one says it exists): it
    // is cleared, and the update made again.
    if (!result.replaced && result.error == EEXIST && std::strcmp(result.step, "creating") == 0) {
      if (std::string in_the_way = ClearStaleTemp(); !in_the_way.empty()) return in_the_way;
      result = ReplaceFileIn(sys_, folder(), file_name(), text, how);
    }
    // Should the folder's flush fail, the new file is in place all the same.
    if (result.replaced) return {};
    return Shown() + ": " + ErrorWords(result.error) + " (" + result.step + " " +
           PrintableText(folder().PathOf(temp_name_)) + ")";
  }

  const std::string named_;      // the path as named (absolute)
  const std::string lock_path_;  // beside the path as named
  std::string path_;             // the file itself, once Begin has followed the links
  std::string temp_name_;
  TrustedPlace named_place_;   // the folder of the path as named: the lock's
  TrustedPlace linked_place_;  // where a link at the name leads, when it is one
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
  bool file_shared_ = false;   // the file's folder is shared (sticky, others write it)
  bool quiet_block_ = false;   // the refusal is no news (this thread's own lock)
  std::string read_failure_;   // why the file could not be read
  std::string write_block_;    // why writes are refused, once Begin has looked
  std::string write_failure_;  // why a write was refused, or the file not replaced
  mode_t mode_ = 0;
  int write_error_ = 0;  // why the file did not open for writing, when Load tried
  std::optional<uid_t> caller_;
  struct stat file_st_ {};
  ProfileDocument doc_;
};

}  // namespace

void SetProfileNoticeSink(void (*sink)(const std::string& line)) { SharedState().sink = sink; }

void HandOnWalk(const std::string& path, const ProfileSyscalls& syscalls, TrustedPlace place) {
  std::optional<TrustedPlace> replaced;  // closed outside the lock
  Shared& shared = SharedState();
  const std::lock_guard<std::mutex> lock(shared.mutex);
  replaced = std::move(shared.handed);
  shared.handed_path = path;
  shared.handed_sys = &syscalls;
  shared.handed = std::move(place);
}

void DropHandedWalk(const std::string& path) {
  std::optional<TrustedPlace> dropped;
  Shared& shared = SharedState();
  const std::lock_guard<std::mutex> lock(shared.mutex);
  if (shared.handed_path != path) return;
  dropped = std::move(shared.handed);
  shared.handed.reset();
}

std::unique_ptr<Profile> OpenFileProfile(const char* path, const ProfileSyscalls& syscalls,
                                         std::chrono::milliseconds lock_timeout) {
  return std::make_unique<FileProfile>(AbsolutePath(path != nullptr ? path : ""), syscalls,
                                       lock_timeout);
}

}  // namespace orvane::platform::posix
