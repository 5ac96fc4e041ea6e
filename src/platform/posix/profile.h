// The private-profile file of the POSIX backends (linux/ and sim/): our own
// layer with the semantics of the Win32 private-profile API (see
// platform/profile_document.h), and one transaction per profile:
//
// - The first read or write takes an advisory lock (flock on "<file>.lock",
//   beside the file, created when missing and never removed) and reads the
//   file once. The lock is held until Commit or until the profile is
//   dropped, so two processes never interleave their updates of one file.
// - Reads see the profile's earlier writes.
// - Commit writes "<file>.tmp" beside the file, flushes it to the disk, gives
//   it the old file's mode, renames it over the file and flushes the folder:
//   a crash or a power loss leaves the old file or the new one, never a torn
//   or half-updated one. Nothing is written when nothing changed. A file
//   reached through a symbolic link is replaced where it lies.
// - A file that cannot be written (read-only, in a folder that cannot be
//   written, or whose lock cannot be had within 30 seconds) is left as it
//   is: writes return false and change nothing, reads answer from the file.
//   A file that exists but cannot be read is never replaced.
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

// How long an update waits for another's update of the same file.
inline constexpr std::chrono::milliseconds kProfileLockTimeout{30000};

// Opens the profile of the file at path; a relative path is resolved against
// the current directory now. The file is not touched before the first read
// or write. A profile opened on a thread that holds another profile of the
// same file does not wait for it (it would wait for itself): it only reads.
std::unique_ptr<Profile> OpenFileProfile(
    const char* path, const ProfileSyscalls& syscalls = RealProfileSyscalls(),
    std::chrono::milliseconds lock_timeout = kProfileLockTimeout);

}  // namespace orvane::platform::posix
