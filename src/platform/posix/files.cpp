#include "platform/posix/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <optional>
#include <vector>

#include "platform/printable_text.h"

namespace orvane::platform::posix {
namespace {

int RealOpenat(int folder, const char* path, int flags, mode_t mode) {
  return ::openat(folder, path, flags, mode);
}

constexpr int kMaxLinks = 40;

// The components of a path, without empty ones and ".".
void PushComponents(std::string_view path, std::deque<std::string>* into, bool front) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(at, end - at);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    at = end + 1;
  }
  if (front) {
    into->insert(into->begin(), parts.begin(), parts.end());
  } else {
    into->insert(into->end(), parts.begin(), parts.end());
  }
}

std::string Join(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string ParentOf(const std::string& folder) {
  const std::size_t slash = folder.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
}

std::string UserText(uid_t uid) { return "user " + std::to_string(uid); }

std::string NeitherText() {
  return ::geteuid() == 0 ? "neither root's nor the caller's"
                          : "neither root's nor the caller's (" + UserText(::geteuid()) + ")";
}

}  // namespace

const ProfileSyscalls& RealProfileSyscalls() {
  static const ProfileSyscalls real{RealOpenat, ::close,    ::read,     ::write, ::fsync,
                                    ::fchmod,   ::renameat, ::unlinkat, ::flock};
  return real;
}

std::string ErrorWords(int code) {
  std::string text = std::strerror(code);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
      (text.size() < 2 || text[1] < 'A' || text[1] > 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

bool TrustedOwner(uid_t owner) { return owner == 0 || owner == ::geteuid(); }

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept {
  if (this != &other) {
    Close();
    sys_ = other.sys_;
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    info_ = other.info_;
    readable_ = other.readable_;
    other.fd_ = -1;
  }
  return *this;
}

void HeldFolder::Close() {
  if (fd_ >= 0 && sys_ != nullptr) sys_->close(fd_);
  fd_ = -1;
}

std::string HeldFolder::PathOf(const std::string& name) const { return Join(path_, name); }

bool WalkTrusted(const ProfileSyscalls& sys, const std::string& path, bool follow_final,
                 TrustedPlace* place, std::string* why) {
  const auto fail = [why, place](const std::string& where, const std::string& text) {
    const int error = errno;
    *why = PrintableText(where) + ": " + text;
    place->error = error;
    return false;
  };
  place->error = 0;
  place->final_info.reset();
  errno = EINVAL;
  if (path.empty() || path.front() != '/') return fail(path, "not an absolute path");
  std::deque<std::string> todo;
  PushComponents(path, &todo, false);
  if (todo.empty() || todo.back() == "..") return fail(path, "names a folder, not a file");
  // The caller asked once, and only for an owner that is not root.
  std::optional<uid_t> caller;
  const auto trusted = [&caller](uid_t owner) {
    if (owner == 0) return true;
    if (!caller) caller = ::geteuid();
    return owner == *caller;
  };

  // The folder reached so far, checked. The folder of the final name is
  // opened for reading where it can be (so that it can be flushed after a
  // rename), the others (which may be searchable only) as paths. False with
  // *why set, except when `name` is no folder (ENOTDIR) and `not_folder` is
  // given: then *not_folder is set and the caller looks at what it is.
  const auto open_checked = [&](int at, const char* name, const std::string& shown, bool readable,
                                HeldFolder* into, bool* not_folder = nullptr) {
    constexpr int kFlags = O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = readable ? sys.openat(at, name, O_RDONLY | kFlags, 0) : -1;
    if (fd < 0 && (!readable || errno == EACCES)) {
      readable = false;
      fd = sys.openat(at, name, O_PATH | kFlags, 0);
    }
    if (fd < 0) {
      if (not_folder != nullptr && errno == ENOTDIR) {
        *not_folder = true;
        return false;
      }
      return fail(shown, ErrorWords(errno));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
      sys.close(fd);
      errno = ENOTDIR;
      return fail(shown, "not a folder");
    }
    *into = HeldFolder(&sys, fd, shown, st, readable);
    if (!trusted(st.st_uid)) {
      errno = 0;
      return fail(shown, "a folder of " + UserText(st.st_uid) + ", " + NeitherText() +
                             ": not used, since its owner could swap what is in it for a "
                             "link (use a folder of root's or the caller's)");
    }
    return true;
  };
  // The final name is next: the folder opened now is the place's, unless a
  // link on the way leads elsewhere.
  const auto final_next = [&todo] { return todo.size() == 1 && todo.front() != ".."; };
  HeldFolder current;
  if (!open_checked(AT_FDCWD, "/", "/", final_next(), &current)) return false;
  int links = 0;
  std::string final_name;
  while (!todo.empty()) {
    const std::string part = todo.front();
    todo.pop_front();
    const bool last = todo.empty();
    const std::string shown = part == ".." ? ParentOf(current.path()) : current.PathOf(part);
    // A folder on the way is opened straight away (O_NOFOLLOW): only what
    // does not open as one is looked at, to follow it when it is a link.
    if (!last) {
      HeldFolder next;
      bool not_folder = false;
      if (open_checked(current.fd(), part.c_str(), shown, final_next(), &next, &not_folder)) {
        current = std::move(next);
        continue;
      }
      if (!not_folder) return false;
    }
    struct stat st {};
    if (::fstatat(current.fd(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (last && errno == ENOENT) {  // a file to be made
        final_name = part;
        break;
      }
      return fail(shown, ErrorWords(errno));
    }
    if (S_ISLNK(st.st_mode) && (!last || follow_final)) {
      if (!trusted(st.st_uid)) {
        errno = 0;
        return fail(shown, "a symbolic link of " + UserText(st.st_uid) + ", " + NeitherText() +
                               ": not followed");
      }
      errno = ELOOP;
      if (++links > kMaxLinks) return fail(path, "too many levels of symbolic links");
      // A link's text is at most PATH_MAX bytes on every file system Linux
      // mounts; one that says more is refused unread.
      errno = ENAMETOOLONG;
      if (st.st_size >= PATH_MAX) return fail(shown, "a symbolic link that cannot be read");
      std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
      const ssize_t n = ::readlinkat(current.fd(), part.c_str(), target.data(), target.size());
      if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) {
        errno = EINVAL;
        return fail(shown, "a symbolic link that cannot be read");
      }
      target.resize(static_cast<std::size_t>(n));
      PushComponents(target, &todo, true);
      if (target.front() == '/' && !open_checked(AT_FDCWD, "/", "/", final_next(), &current)) {
        return false;
      }
      errno = EISDIR;
      if (todo.empty() || todo.back() == "..") return fail(shown, "leads to a folder, not a file");
      continue;
    }
    if (last) {
      final_name = part;
      place->final_info = st;
      break;
    }
    errno = ENOTDIR;  // neither a folder nor a link
    return fail(shown, ErrorWords(ENOTDIR));
  }
  // The folder itself open for reading where it can be, when a link on the
  // way made it the place's without that.
  if (!current.readable()) {
    const int readable = sys.openat(current.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (readable >= 0) {
      struct stat st {};
      if (::fstat(readable, &st) == 0 && st.st_ino == current.info().st_ino &&
          st.st_dev == current.info().st_dev) {
        current = HeldFolder(&sys, readable, current.path(), st, true);
      } else {
        sys.close(readable);
      }
    }
  }
  place->folder = std::move(current);
  place->name = final_name;
  return true;
}

ReplaceResult ReplaceFileIn(const ProfileSyscalls& sys, const HeldFolder& folder,
                            const std::string& name, std::string_view data,
                            const Replacement& how) {
  ReplaceResult result;
  const auto failed = [&result](const char* step) {
    result.error = errno;
    result.step = step;
    return result;
  };
  std::string temporary = name + ".tmp";
  int fd = -1;
  if (how.unique_temporary) {
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
      temporary = name + "." + std::to_string(::getpid()) +
                  (attempt == 0 ? std::string() : "-" + std::to_string(attempt)) + ".tmp";
      fd = sys.openat(folder.fd(), temporary.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, how.create_mode);
      if (fd < 0 && errno != EEXIST) break;
    }
  } else {
    fd = sys.openat(folder.fd(), temporary.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, how.create_mode);
  }
  if (fd < 0) return failed("creating");
  const char* step = nullptr;
  int error = 0;
  if (how.owner && ::fchown(fd, how.owner->first, how.owner->second) != 0) {
    // Only root may give a file away: the caller's own file is no failure.
  }
  if (how.mode && sys.fchmod(fd, *how.mode) != 0) {
    step = "setting the mode of";
    error = errno;
  }
  for (std::size_t done = 0; step == nullptr && done < data.size();) {
    const ssize_t n = sys.write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      step = "writing";
      error = n == 0 ? EIO : errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (step == nullptr && sys.fsync(fd) != 0) {
    step = "flushing";
    error = errno;
  }
  if (sys.close(fd) != 0 && step == nullptr && errno != EINTR) {
    step = "closing";
    error = errno;
  }
  if (step == nullptr &&
      sys.renameat(folder.fd(), temporary.c_str(), folder.fd(), name.c_str()) != 0) {
    step = "renaming";
    error = errno;
  }
  if (step != nullptr) {
    sys.unlinkat(folder.fd(), temporary.c_str(), 0);  // ours: made above with O_EXCL
    result.error = error;
    result.step = step;
    return result;
  }
  result.replaced = true;
  // The rename reaches the disk with the folder. File systems that cannot
  // flush a folder say EINVAL (or EROFS); that is no failure.
  if (folder.readable() && sys.fsync(folder.fd()) != 0 && errno != EINVAL && errno != EROFS) {
    return failed("flushing its folder");
  }
  return result;
}

}  // namespace orvane::platform::posix
