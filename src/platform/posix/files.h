// Files of the POSIX backends and of orvane's output, reached and replaced
// safely against other local users, through one table of system calls that
// a test may replace to inject faults:
//
// - WalkTrusted opens a path one component at a time, from "/", each with
//   openat(O_NOFOLLOW) from the folder opened before it, and looks at what
//   it opened (fstat). Every folder on the way, and every symbolic link
//   followed, must belong to root or to the caller (the effective user):
//   a folder of another user could be swapped for a link, and a link of
//   another user could lead anywhere. What the walk returns is an open
//   descriptor of the checked folder, so that a swap of any name on the way
//   after the check changes nothing of what is then read or written.
// - ReplaceFileIn writes a file whole or not at all: a temporary file made
//   afresh beside it, flushed, renamed over it, and the folder flushed.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace orvane::platform::posix {

// The system calls of the file layer (the private-profile file, orvane's
// -o), replaceable by a test that injects faults. Each returns what the
// system call returns (-1 with errno set on failure).
struct ProfileSyscalls {
  int (*openat)(int folder, const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*read)(int fd, void* buffer, std::size_t size);
  ssize_t (*write)(int fd, const void* buffer, std::size_t size);
  int (*fsync)(int fd);
  int (*fchmod)(int fd, mode_t mode);
  int (*renameat)(int from_folder, const char* from, int to_folder, const char* to);
  int (*unlinkat)(int folder, const char* path, int flags);
  int (*flock)(int fd, int operation);
};

const ProfileSyscalls& RealProfileSyscalls();

// The system's text of an error code, its first letter in lower case
// ("permission denied", "no space left on device").
std::string ErrorWords(int code);

// True for the owners a folder or link may have: root and the caller.
bool TrustedOwner(uid_t owner);

// A folder held open (O_RDONLY, or O_PATH when it cannot be read: not
// `readable`), with its path as it was reached and what fstat said of it.
class HeldFolder {
 public:
  HeldFolder() = default;
  HeldFolder(const ProfileSyscalls* sys, int fd, std::string path, const struct stat& info,
             bool readable)
      : sys_(sys), fd_(fd), path_(std::move(path)), info_(info), readable_(readable) {}
  ~HeldFolder() { Close(); }
  HeldFolder(HeldFolder&& other) noexcept { *this = std::move(other); }
  HeldFolder& operator=(HeldFolder&& other) noexcept;
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;

  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  const struct stat& info() const { return info_; }
  // Open for reading (it can be flushed), not as a path only.
  bool readable() const { return readable_; }
  // The path of an entry of the folder, for messages.
  std::string PathOf(const std::string& name) const;
  void Close();

 private:
  const ProfileSyscalls* sys_ = nullptr;
  int fd_ = -1;
  std::string path_;
  struct stat info_ {};
  bool readable_ = false;
};

// Where a walk ended: the checked folder, and the name in it.
struct TrustedPlace {
  HeldFolder folder;
  std::string name;
  // After a failed walk: the errno of the step that failed (ENOENT: a
  // folder on the way is missing), 0 when a folder or link was refused.
  int error = 0;
  // What lstat said of the final name when the walk looked at it there (it
  // exists and is no link the walk followed); nothing when it is missing.
  std::optional<struct stat> final_info;
  std::string path() const { return folder.PathOf(name); }
};

// Walks the absolute `path` as said above: its folders, and the links met on
// the way (followed up to 40 times, a relative target from the link's
// folder). The final name is looked at, not opened: when follow_final, a
// link there is followed under the same rule, so the place names no link;
// otherwise the place is the folder of the path as named. A final name that
// does not exist is no failure. False with "PATH: why" in *why (the path of
// the folder or link refused).
bool WalkTrusted(const ProfileSyscalls& sys, const std::string& path, bool follow_final,
                 TrustedPlace* place, std::string* why);

// How ReplaceFileIn makes the new file.
struct Replacement {
  // The temporary file's name: NAME.tmp (for a file whose updates a lock
  // keeps apart: one left by an update that died is removed when it is a
  // regular file of the caller's), or NAME.PID.tmp (NAME.PID-N.tmp when
  // taken: for writers that take no lock).
  bool unique_temporary = false;
  mode_t create_mode = 0600;                     // at creation, less the umask
  std::optional<mode_t> mode;                    // then set exactly (fchmod), e.g. the old file's
  std::optional<std::pair<uid_t, gid_t>> owner;  // given where the caller may (root)
};

struct ReplaceResult {
  bool replaced = false;  // the new file is in place
  int error = 0;          // the errno of what failed
  // What failed: "creating", "writing", "flushing", "closing", "renaming"
  // (the old file as it was, no temporary file left), or "flushing its
  // folder" (after the rename: the new file is in place, but a crash may
  // yet lose it).
  const char* step = "";
};

ReplaceResult ReplaceFileIn(const ProfileSyscalls& sys, const HeldFolder& folder,
                            const std::string& name, std::string_view data, const Replacement& how);

}  // namespace orvane::platform::posix
