// orvane-exporter in two processes, so that the one that parses HTTP holds
// no power over the drives. The exporter's main process keeps the listening
// socket and answers the requests; before it listens it forks the drive
// reader, which keeps the privileges the drives need (the `disk` group, or
// root), reads the drives and the history file every interval, renders the
// metrics and the status page, and hands each rendering over a pipe. The
// serving side then gives up everything that reaches a file: as root it
// becomes the user nobody without groups, and the kernel refuses it every
// open, create, rename, removal and truncation of a file (Landlock where the
// kernel has it, and a seccomp filter), so that a fault in the HTTP code
// opens no drive node and writes no history file.
#pragma once

#include <string>

#include "cli/serve.h"

namespace orvane::cli {

// Serves as Serve does, the drives read by a child process that speaks no
// network. Returns Serve's status, or 1 when the serving side cannot be
// confined or the reader ended while serving (saying why on standard error).
int ServeSeparated(const ServeOptions& options);

// Confines the calling process, which must have one thread (the threads it
// starts later inherit it): as root, drops to the user nobody (uid and
// gid, no supplementary group); then no new privileges, a Landlock domain
// that allows no file access at all and no signal out of it (where the
// kernel has Landlock), and a seccomp filter that fails with EACCES every
// system call that opens, creates, renames, links, removes, truncates or
// changes a file by its name, executes a program, reaches another process'
// memory or descriptors, or sets up io_uring, and every socket but IPv4 and
// IPv6. Sockets and descriptors it holds keep working. On success
// *summary says what holds ("uid 65534, landlock ABI 6, seccomp"); false
// with the reason in *error when a step the kernel offers fails.
bool ConfineServingSide(std::string* summary, std::string* error);

// The drive reader's confinement: no new privileges and a seccomp filter
// that fails every IPv4, IPv6 and packet socket with EACCES. False with
// the reason in *error when the kernel refuses the filter.
bool ConfineReadingSide(std::string* error);

}  // namespace orvane::cli
