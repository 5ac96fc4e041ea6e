// What the CLI needs of the operating system, and its only OS code: each
// platform has its own system_<os>.cpp. Chiefly loading the Orvane library
// at run time, as every host does: the CLI never links the library, it
// opens the shared library (libOrvane.so, libOrvaneSim.so, or Orvane.dll on
// Windows) and looks its exports up by name.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::cli {

class Library {
 public:
  // Opens the shared library at `path`. On success returns the library; on
  // failure returns nullptr and stores the system's reason in *error.
  static std::unique_ptr<Library> Open(const std::string& path, std::string* error);

  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // The address of the export `name`, or nullptr when the library does not
  // export it.
  void* Symbol(const char* name) const;

  const std::string& path() const { return path_; }

 private:
  Library(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  void* handle_;
  std::string path_;
};

// A file's bytes as the system maps them, read only; empty when it cannot
// be opened or mapped.
class MappedFile {
 public:
  explicit MappedFile(const std::string& path);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  std::string_view data() const { return {static_cast<const char*>(address_), size_}; }

 private:
  void* address_ = nullptr;
  std::size_t size_ = 0;
  [[maybe_unused]] void* handle_ = nullptr;  // the mapping object (Windows)
};

// The file name of the library on this platform: "libOrvane.so" or
// "libOrvaneSim.so" (simulated), "Orvane.dll" or "OrvaneSim.dll".
std::string LibraryFileName(bool simulated);

// The directory that holds the running executable, or empty when it cannot
// be found.
std::string ExecutableDirectory();

// Sets an environment variable of this process (before the library is
// loaded, so that it sees it).
void SetEnvironment(const char* name, const std::string& value);

// Replaces the file at `path` with `data` atomically: the data goes into a
// temporary file beside it, which is flushed to disk and renamed over
// `path`, so a reader sees the old file or the new one, never a part. On
// failure returns false with the reason in *error and leaves `path` as it
// was.
bool WriteFileAtomically(const std::string& path, const std::string& data, std::string* error);

// The drive indexes the library's default backend reaches on this machine
// that the operating system lists (on Linux the sd disks of /sys/block:
// sda 0, ..., sdz 25, sdaa 26), ascending; nullopt when the system cannot
// list them.
std::optional<std::vector<std::int32_t>> PresentDrives();
// The same from a directory laid out as /sys/block (for tests).
std::optional<std::vector<std::int32_t>> PresentDrivesIn(const std::string& sys_block);

// The path of drive index N for the user: "/dev/sdb", "\\.\PhysicalDrive1".
std::string DrivePath(std::int32_t index);

// The drive index a user's name of a drive stands for ("/dev/sdb", "sdb"),
// or nullopt when it names none.
std::optional<std::int32_t> DriveIndexOfPath(const std::string& name);

// Why the library could not read drive index N, as far as the system can
// tell: "no such drive", or the node it would open and the system's error
// text, with the fix when there is one ("/dev/sg1: Permission denied; run
// as root or add your user to the `disk` group"). When the node opens, says
// so and points to ORVANE_DEBUG; empty where the system cannot tell.
std::string WhyDriveFails(std::int32_t index);

// The mount point of the filesystem that the library's default backend gives
// drive letter `letter` ("/home" on Linux, by the same mapping), or empty
// when it gives none or the letter names the volume itself (Windows).
std::string MountPointOfLetter(char letter);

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

// orvane serve (POSIX): blocks SIGTERM and SIGINT in the calling thread and
// the threads it starts later, and ignores SIGPIPE (a client that goes away
// mid-answer); WaitForStopSignal then waits for one of them and returns it.
void BlockStopSignals();
int WaitForStopSignal();

// True when the file descriptor is a terminal.
bool IsTerminal(int fd);

// The text of the system's error code `code`.
std::string ErrorText(int code);

}  // namespace orvane::cli
