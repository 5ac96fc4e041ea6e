// What the kernel confines orvane-exporter's processes to (Linux): the
// serving side loses every file, the drive reader every network socket.
#pragma once

#include <string>

namespace orvane::serve {

// Confines the calling process, which must have one thread (the threads it
// starts later inherit it): as root, drops to the user nobody (uid and
// gid, no supplementary group); then no new privileges, a Landlock domain
// that allows no file access at all, no TCP connection out (ABI 4) and no
// signal out of it (ABI 6), where the kernel has Landlock, and a seccomp
// filter that fails with EACCES every system call that opens, creates,
// renames, links, removes, truncates or changes a file by its name or cuts
// one short by its descriptor, executes a program, reaches another
// process' memory or descriptors, sets up io_uring, makes or enters a
// namespace, types into a terminal (TIOCSTI, TIOCLINUX) or maps memory
// writable and executable at once, and every socket but IPv4 and IPv6.
// Sockets and descriptors it holds keep working. On success *summary says
// what holds ("uid 65534, landlock ABI 6, seccomp"); false with the reason
// in *error when a step the kernel offers fails.
bool ConfineServingSide(std::string* summary, std::string* error);

// The drive reader's confinement: no new privileges and a seccomp filter
// that fails every IPv4, IPv6 and packet socket with EACCES. False with
// the reason in *error when the kernel refuses the filter.
bool ConfineReadingSide(std::string* error);

}  // namespace orvane::serve
