// What the CLI needs of the operating system, and its only OS code besides
// the library's backends, which it links: each platform has its own
// system_<os>.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

#ifndef _WIN32
namespace orvane::platform::posix {
struct ProfileSyscalls;
}  // namespace orvane::platform::posix
#endif

namespace orvane::cli {

// The file name of the library whose engine and backend orvane carries:
// "libOrvane.so" or "libOrvaneSim.so" (simulated), "Orvane.dll" or
// "OrvaneSim.dll".
std::string LibraryFileName(bool simulated);

// Sets an environment variable of this process.
void SetEnvironment(const char* name, const std::string& value);

// The directory that holds the running executable, or empty when it cannot
// be found.
std::string ExecutableDirectory();

// The program's arguments, in UTF-8 on Windows (from the wide command
// line, whatever the ANSI code page); argv as it is elsewhere.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// The path of a text in UTF-8, the encoding of orvane's texts. (On Windows
// a std::filesystem::path made from a std::string takes it byte by byte,
// while its string() gives UTF-8.)
std::filesystem::path Utf8Path(const std::string& text);

// The value of an environment variable (UTF-8 on Windows), or empty when it
// is not set.
std::string EnvironmentVariable(const char* name);

// The name under which the backend's profile layer opens the history file
// of the state directory `dir` (UTF-8), for this object's life. Windows's
// profile functions take names in the ANSI code page, which may not spell
// the folder: there orvane changes into it (named in UTF-16) and names the
// file relatively, as a host running in that folder does, and changes back
// at the end. Elsewhere the name is the file's path and nothing changes.
class StateFileName {
 public:
  explicit StateFileName(const std::string& dir);
  ~StateFileName();
  StateFileName(const StateFileName&) = delete;
  StateFileName& operator=(const StateFileName&) = delete;
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::string previous_;  // the directory to change back to; empty: none
};

// Writes `data` to what the user named with -o. A regular file or a new name
// is replaced atomically: the data goes into a temporary file beside it,
// which is flushed to disk and renamed over `path` (and the folder flushed),
// so a reader sees the old file or the new one, never a part. A link is
// followed and its target replaced so, the link kept. Anything else that
// exists (a device, a FIFO, a socket) is written where it is, never renamed
// over or removed; /dev/stdout and /dev/fd/N are written through our own
// descriptor; a directory is refused. On failure returns false with
// "PATH: reason" in *error (PATH as given), and leaves a file at `path` as it
// was.
bool WriteFileAtomically(const std::string& path, const std::string& data, std::string* error);
#ifndef _WIN32
// The same through the file layer's system calls `syscalls`, which a test
// may make fail.
bool WriteFileAtomically(const std::string& path, const std::string& data, std::string* error,
                         const platform::posix::ProfileSyscalls& syscalls);
#endif

// The lines the backend's history-file layer says of a refused or failed
// history file go to `sink` from now on, instead of standard error (orvane
// says each itself, in its messages). No-op where the layer says nothing.
void TakeStateFileNotices(void (*sink)(const std::string& line));

// Why the state directory `dir` may not be used, before anything is made in
// it: a folder on its way (or a link to it) that belongs to someone other
// than root or the caller ("FOLDER: a folder of user N, ..."); empty when
// none does, or where the system has no such rule. *there (when given) is
// set when the check reached the directory, which then exists; the walk it
// made is handed on to the profile of the history file in it, which a
// StateFileName of `dir` then names (it drops the walk at its end when
// nothing took it).
std::string StateDirectoryRefusal(const std::string& dir, bool* there = nullptr);

// A drive's path as the system names it, for --help and the error lines:
// "/dev/sdb", "\\.\PhysicalDrive1".
std::string DrivePathExample();

// The texts of --help and of the error lines that name drives the way this
// system does: "0 is /dev/sda, 25 /dev/sdz, 26 /dev/sdaa" and the fix that
// shows why a command failed ("ORVANE_DEBUG=1 shows the kernel's answer").
std::string DriveNamingExamples();
std::string LibraryDebugHint();

// Where this system keeps a user's application state: %LOCALAPPDATA%\Orvane
// on Windows; empty where it has no place of its own (POSIX systems follow
// the XDG rule of DefaultStateDirectory) or the variable is not set. And
// the default as --help shows it.
std::string SystemStateDirectory();
std::string DefaultStateDirectoryText();
// The lines of --help on the variable that places the history file, and on
// ORVANE_DEBUG.
std::string StateDirectoryHelp();
std::string DebugVariableHelp();

// True where a backslash separates the folders of a path (Windows): texts of
// the system then keep it as it is (see SafeSystemText).
bool BackslashSeparatesPaths();

// Standard output takes bytes as they are from now on (Windows would turn
// each LF into CR LF).
void UseBinaryStandardOutput();

// True when the file descriptor is a terminal.
bool IsTerminal(int fd);

// Writes `data` whole to standard output, after what the C library holds
// for it; false with errno set when it cannot.
bool WriteStandardOutput(const std::string& data);

// The text of the system's error code `code`.
std::string ErrorText(int code);

// What to do when an NVMe node refused the user with the system's error
// `code` (to open it, or its admin commands: Linux 6.1 lets only
// CAP_SYS_ADMIN read the health log); empty for any other error.
std::string NvmeAccessHint(int code);

}  // namespace orvane::cli
