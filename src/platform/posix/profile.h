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
// - Folders and links (posix/files.h): the path is walked from "/" one
//   folder at a time, each opened from the one before with O_NOFOLLOW, and
//   every folder on the way and every symbolic link followed must belong to
//   root or to the caller; the files are then opened, locked, replaced and
//   removed only from the checked folders' descriptors, so that a folder or
//   link swapped during a run changes nothing. A file named through a link
//   so allowed is replaced where it lies. A folder or link of anyone else is
//   refused: the profile reads as empty and writes nothing. Every file is
//   opened with O_NOFOLLOW.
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
// - A lock that another user can open (not the caller's, or with group or
//   other permission bits, as an older version left it) is waited for up to
//   lock_timeout (kProfileLockTimeout, a few seconds). Once such a wait has
//   run out, the process's later profiles of the file wait only
//   kProfileContendedLockWait, until one has the lock again: a lock held
//   without end costs the first call a few seconds, never each call. A lock
//   only the caller's user can open (the caller's, mode 0600) is held only
//   by that user's own updates, which end: it is waited for
//   kProfilePrivateLockWaitFactor times lock_timeout (30 seconds), so that
//   updates queued behind many others on a loaded machine are not lost.
// Each refusal and the lock held too long are said once per process, as one
// line "orvane: FILE: why" on standard error (bytes outside printable ASCII
// as \xNN), and are what ReadFailure and WriteFailure return ("FILE: why").
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "platform/posix/files.h"

namespace orvane::platform::posix {

// How long an update waits for another's update of the same file; and, once
// such a wait has run out, how long the process's later updates of that file
// wait, until one has the lock again.
inline constexpr std::chrono::milliseconds kProfileLockTimeout{3000};
inline constexpr std::chrono::milliseconds kProfileContendedLockWait{100};
inline constexpr int kProfilePrivateLockWaitFactor = 10;

// The largest file a profile reads: one larger is neither read nor
// replaced (its figures are absent, with the reason), so that the memory a
// read takes stays bounded (about three times the file). A section per
// drive of about 2 kB: some 8,000 drives.
inline constexpr std::size_t kProfileMaxBytes = std::size_t{16} << 20;

// Where the refusals are said: by default as "orvane: LINE" on standard
// error; a host that says them itself (orvane, with what to do) hands its
// own function, which gets each line ("FILE: why") once; null: the default.
void SetProfileNoticeSink(void (*sink)(const std::string& line));

// A walk of the file at `path` (absolute, as WalkTrusted took it, not
// following the final name) that a check made just before the file's
// profile is opened (orvane's state directory check), handed on: the next
// profile of that path opened with the same system calls takes its checked
// folder instead of walking the path again. One walk is handed at a time
// (a new one replaces it); it is taken once, or dropped by DropHandedWalk
// when the caller's scope ends without a profile having taken it, so that
// no later profile takes a folder checked long before.
void HandOnWalk(const std::string& path, const ProfileSyscalls& syscalls, TrustedPlace place);
void DropHandedWalk(const std::string& path);

// Opens the profile of the file at path; a relative path is resolved against
// the current directory now. The file is not touched before the first read
// or write. A profile opened on a thread that holds another profile of the
// same file does not wait for it (it would wait for itself): it only reads.
std::unique_ptr<Profile> OpenFileProfile(
    const char* path, const ProfileSyscalls& syscalls = RealProfileSyscalls(),
    std::chrono::milliseconds lock_timeout = kProfileLockTimeout);

}  // namespace orvane::platform::posix
