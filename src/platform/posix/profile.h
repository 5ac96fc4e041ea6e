// The private-profile file of the POSIX backends (linux/ and sim/): our own
// layer with the semantics of the Win32 private-profile API (see
// platform/profile_document.h), and one transaction per profile:
//
// - The first read or write takes an advisory lock (flock on "<file>.lock",
//   beside the file as named, created 0600 when missing and never removed)
//   and reads the file once. The lock is held until Commit or until the
//   profile is dropped, so two processes never interleave their updates of
//   one file.
// - Reads see the profile's earlier writes.
// - Commit writes "<file>.tmp" beside the file, flushes it to the disk, gives
//   it the old file's mode (0600 for a new file), renames it over the file
//   and flushes the folder: a crash or a power loss leaves the old file or
//   the new one, never a torn or half-updated one. Nothing is written when
//   nothing changed.
// - Links: a file named through a symbolic link is followed only when the
//   link belongs to the caller or to the owner of the folder that holds it
//   (the rule of fs.protected_symlinks, at every link of the chain); it is
//   then replaced where it lies. A link of anyone else is not followed: the
//   profile reads as empty and writes nothing. The final component of every
//   open is opened with O_NOFOLLOW.
// - A state file or lock that is not a regular file (a FIFO, a device, a
//   folder) is refused: never opened for blocking, read or replaced. A file
//   is read up to the size it had when opened; one that grows meanwhile is
//   refused too.
// - A folder that others can write (the world, or a group other than the
//   caller's) is written only when it is sticky and the files in it (the
//   file, its lock, a stale "<file>.tmp") are the caller's; nothing of
//   another user there is removed or replaced.
// - A file that cannot be written (read-only, in a folder that cannot be
//   written or that the rule above refuses, or whose lock cannot be had in
//   time) is left as it is: writes return false and change nothing, reads
//   answer from the file. A file that exists but cannot be read is never
//   replaced.
// - The lock is waited for up to lock_timeout (kProfileLockTimeout, a few
//   seconds). Once a wait has run out, the process's later profiles of the
//   file wait only kProfileContendedLockWait, until one has the lock again:
//   a lock held without end costs the first call a few seconds, never each
//   call.
// Each refusal and the lock held too long are said once per process, as one
// line "orvane: FILE: why" on standard error (bytes outside printable ASCII
// as \xNN).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <memory>

#include "platform/platform.h"

namespace orvane::platform::posix {

// The system calls of the profile layer, replaceable by a test that injects
// faults. Each returns what the system call returns (-1 with errno set on
// failure).
struct ProfileSyscalls {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*read)(int fd, void* buffer, std::size_t size);
  ssize_t (*write)(int fd, const void* buffer, std::size_t size);
  int (*fsync)(int fd);
  int (*fchmod)(int fd, mode_t mode);
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
  int (*flock)(int fd, int operation);
};

const ProfileSyscalls& RealProfileSyscalls();

// How long an update waits for another's update of the same file; and, once
// such a wait has run out, how long the process's later updates of that file
// wait, until one has the lock again.
inline constexpr std::chrono::milliseconds kProfileLockTimeout{3000};
inline constexpr std::chrono::milliseconds kProfileContendedLockWait{100};

// Opens the profile of the file at path; a relative path is resolved against
// the current directory now. The file is not touched before the first read
// or write. A profile opened on a thread that holds another profile of the
// same file does not wait for it (it would wait for itself): it only reads.
std::unique_ptr<Profile> OpenFileProfile(
    const char* path, const ProfileSyscalls& syscalls = RealProfileSyscalls(),
    std::chrono::milliseconds lock_timeout = kProfileLockTimeout);

}  // namespace orvane::platform::posix
