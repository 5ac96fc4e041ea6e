// orvane-exporter in two processes, so that the one that parses HTTP holds
// no power over the drives. The exporter's main process keeps the listening
// socket and answers the requests; before it listens it forks the drive
// reader, which keeps the privileges the drives need (the `disk` group, or
// root), reads the drives and the history file every interval, renders the
// metrics and the status page, and hands each rendering over a pipe. The
// serving side then gives up everything that reaches a file: as root it
// becomes the user nobody without groups, and the kernel refuses it every
// open, create, rename, removal and truncation of a file (Landlock where the
// kernel has it, and a seccomp filter: serve/confine.h), so that a fault in
// the HTTP code opens no drive node and writes no history file.
#pragma once

#include <string>

#include "serve/exporter.h"

namespace orvane::serve {

// Serves as Serve does, the drives read by a child process that speaks no
// network. Returns Serve's status, or 1 when the serving side cannot be
// confined or the reader ended while serving (saying why on standard error).
int ServeSeparated(const ServeOptions& options);

}  // namespace orvane::serve
