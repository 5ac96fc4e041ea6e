// The confinement of orvane-exporter's serving side, applied in a child
// process: what it may no longer do to the drives' nodes and the history
// file, and what it still needs (loopback sockets, the descriptors it has).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "serve/confine.h"
#include "serve/frames.h"

namespace orvane::serve {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, not an error. The fixture's history file is
// never empty, so a lost or emptied file still differs from an earlier reading of it.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs `body` in a forked child after confining it; returns what the child
// wrote to the pipe (one line per check), or why it could not confine.
// All a pipe holds until its writer closes it; the descriptor is closed.
std::string ReadToEnd(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  // The end of file comes only when every copy of the write end is closed, so a parent has to
  // close its own copy before it calls this. An error from read ends the loop as well, with
  // whatever arrived until then.
  while ((n = read(fd, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return text;
}

// The order in the child is fixed: `before` runs with full rights, then ConfineServingSide, then
// `body`, which is skipped if confining failed. Both callbacks work on the child's copy of memory,
// so what they assign to captured variables never reaches the parent. Results therefore travel
// only as text, and the tests judge that text in the parent, where a failed expectation is
// counted.
std::string InConfinedChild(const std::function<std::string()>& body,
                            const std::function<void()>& before = {}) {
  int out[2];
  if (pipe(out) != 0) return "pipe failed";
  const pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    if (before) before();
    std::string summary, error;
    std::string text = ConfineServingSide(&summary, &error) ? "confined: " + summary + "\n" + body()
                                                            : "not confined: " + error + "\n";
    (void)!write(out[1], text.data(), text.size());
    // _exit rather than exit: the child is a copy of the test process and must not run its exit
    // handlers or flush its buffered output a second time.
    _exit(0);
  }
  close(out[1]);
  // Read before waiting: a child whose report fills the pipe blocks in write until someone reads,
  // and would never exit if the parent waited first.
  const std::string text = ReadToEnd(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return text;
}

// The result of one call as a line: "name: refused" when it failed with
// EACCES or EPERM, "name: done" when it succeeded, else the error.
std::string Outcome(const std::string& name, int result) {
  // Descriptors count as success, so the test is >= 0 and not == 0. errno is read straight away,
  // which means no other call may come between the one being judged and this function.
  if (result >= 0) return name + ": done\n";
  if (errno == EACCES || errno == EPERM) return name + ": refused\n";
  return name + ": " + std::strerror(errno) + "\n";
}

// Gives each test a folder of its own with a 512-byte drive file and a history file. The path is
// built from the parent's process id before any fork, so the child attempts its calls on the same
// files that the parent inspects afterwards.
class Confinement : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = (fs::temp_directory_path() / ("orvane-privsep-" + std::to_string(getpid()))).string();
    fs::remove_all(dir_);
    fs::create_directories(dir_ + "/drives/0");
    fs::create_directories(dir_ + "/state");
    std::ofstream(dir_ + "/drives/0/identify.bin") << std::string(512, 'I');
    std::ofstream(dir_ + "/state/Workload.ini") << "[S1]\nday=1\n";
    // Everyone may read and write them: only the confinement stands in the
    // way, whoever the child becomes.
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      // Set by chmod and not left to creation, because the umask would take bits away from new
      // files.
      chmod(entry.path().c_str(), entry.is_directory() ? 0777 : 0666);
    }
    // The recursive iterator lists only what is below the folder, so the folder itself needs its
    // own call.
    chmod(dir_.c_str(), 0777);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir_;
};

TEST_F(Confinement, TheServingSideOpensNoDriveNodeAndWritesNoHistoryFile) {
  const std::string drive = dir_ + "/drives/0/identify.bin";
  const std::string state = dir_ + "/state/Workload.ini";
  const std::string before = ReadFile(state);
  // Each way a file could be read or changed, and the device nodes every
  // system has (a drive's node is one more of them).
  const std::string text = InConfinedChild([&] {
    std::string lines;
    // The mode 0600 matters only with O_CREAT. A descriptor that does open is closed at once, and
    // after a failure nothing runs that could change errno before Outcome reads it.
    const auto openat_ = [](const std::string& path, int flags) {
      const int fd = open(path.c_str(), flags | O_CLOEXEC, 0600);
      if (fd >= 0) close(fd);
      return fd;
    };
    lines += Outcome("read the virtual drive", openat_(drive, O_RDONLY));
    lines += Outcome("open /dev/null", openat_("/dev/null", O_RDWR));
    lines += Outcome("open /dev/zero", openat_("/dev/zero", O_RDONLY));
    lines += Outcome("read the history file", openat_(state, O_RDONLY));
    lines += Outcome("write the history file", openat_(state, O_WRONLY));
    lines += Outcome("create beside it", openat_(state + ".tmp", O_WRONLY | O_CREAT));
    // From here on the calls take a path and need no descriptor, so refusing open alone would not
    // stop them. They share one file on purpose: if the rename went through, later calls on the
    // old path would report a missing file instead of "refused".
    lines += Outcome("truncate it", truncate(state.c_str(), 0));
    lines += Outcome("rename it", rename(state.c_str(), (state + ".old").c_str()));
    lines += Outcome("unlink it", unlink(state.c_str()));
    lines += Outcome("link it", link(state.c_str(), (state + ".link").c_str()));
    lines += Outcome("symlink to it", symlink(state.c_str(), (state + ".sym").c_str()));
    lines += Outcome("make a folder", mkdir((dir_ + "/state/new").c_str(), 0700));
    lines += Outcome("make a node", mknod((dir_ + "/state/fifo").c_str(), S_IFIFO | 0600, 0));
    lines += Outcome("chmod it", chmod(state.c_str(), 0600));
    char* const args[] = {const_cast<char*>("/bin/true"), nullptr};
    // execv returns only when it fails. Had it succeeded, the child would be replaced before
    // writing its report, the parent would read an empty text, and the check for the "confined: "
    // prefix would fail.
    lines += Outcome("exec a program", execv("/bin/true", args));
    lines += Outcome("a UNIX socket", socket(AF_UNIX, SOCK_STREAM, 0));
    // What it still does: listen on loopback.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so the kernel picks a free one and test runs side by side do not collide.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool listens = fd >= 0 &&
                         bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                         listen(fd, 4) == 0;
    lines += std::string("listen on loopback: ") + (listens ? "done" : std::strerror(errno)) + "\n";
    // Adds its line if the real user is root or if the effective user differs from the real one;
    // with 1000 and 1000, for example, nothing is added.
    if (geteuid() != getuid() || getuid() == 0) lines += "still root\n";
    return lines;
  });
  // rfind with position 0 can match only at the very start, so this is a test for a prefix.
  ASSERT_EQ(text.rfind("confined: ", 0), 0u) << text;
  for (const char* refused :
       {"read the virtual drive", "open /dev/null", "open /dev/zero", "read the history file",
        "write the history file", "create beside it", "truncate it", "rename it", "unlink it",
        "link it", "symlink to it", "make a folder", "make a node", "chmod it", "exec a program",
        "a UNIX socket"}) {
    EXPECT_NE(text.find(std::string(refused) + ": refused\n"), std::string::npos)
        << refused << " in:\n"
        << text;
  }
  EXPECT_NE(text.find("listen on loopback: done\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("still root"), std::string::npos) << text;
  // Nothing of the folder changed.
  EXPECT_EQ(ReadFile(state), before);
  // A check of the effects, independent of what the calls returned: any leftover .tmp, .old,
  // .link, .sym, new or fifo entry makes the list differ. With a single expected name the
  // unspecified order of the directory does not matter.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_ + "/state"))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"Workload.ini"});
}

// The result of one call as a line: "name: EACCES" when the filter or
// Landlock refused it, "name: done" when it succeeded, else the error.
std::string Refusal(const std::string& name, long result) {
  // Unlike Outcome, this keeps EPERM apart from EACCES. The kernel itself answers EPERM to some of
  // these calls, such as a new network namespace for an unprivileged user, and that must not pass
  // for a refusal by the confinement.
  if (result >= 0) return name + ": done\n";
  return name + ": " + (errno == EACCES ? std::string("EACCES") : std::strerror(errno)) + "\n";
}

TEST_F(Confinement,
       TheServingSideTypesIntoNoTerminalMakesNoNamespaceAndMapsNothingWritableAndExecutable) {
  // Filled in by the second callback and used by the first, both inside the child; the parent's
  // copies keep these starting values.
  int terminal = -1, log = -1, listener = -1;
  int port = 0;
  const std::string log_path = dir_ + "/state/serve.log";
  const std::string text = InConfinedChild(
      [&] {
        std::string lines;
        char byte = 'x';
        lines += Refusal("TIOCSTI into its terminal", ioctl(terminal, TIOCSTI, &byte));
        char linux_request = 2;
        lines += Refusal("TIOCLINUX", ioctl(terminal, TIOCLINUX, &linux_request));
        lines += Refusal("a user and network namespace", unshare(CLONE_NEWUSER | CLONE_NEWNET));
        // The raw call with a null stack behaves like fork, and SIGCHLD lets waitpid reap the
        // result. Should it succeed, the new process has to leave at once, or it would go on to
        // write a second report.
        const long cloned = syscall(SYS_clone, CLONE_NEWUSER | CLONE_NEWNET | SIGCHLD, nullptr,
                                    nullptr, nullptr, 0);
        if (cloned == 0) _exit(0);
        if (cloned > 0) waitpid(static_cast<pid_t>(cloned), nullptr, 0);
        lines += Refusal("a clone in new namespaces", cloned);
        bool ran = false;
        // Threads are also made through clone, so the refusal above has to depend on the namespace
        // flags and not on the call as such. The join makes `ran` safe to read without an atomic.
        std::thread([&ran] { ran = true; }).join();
        lines += std::string("a thread: ") + (ran ? "done" : "not run") + "\n";
        void* wx = mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // mmap signals failure with MAP_FAILED, not with a negative number, so the result is
        // turned into the -1 or 0 that Refusal expects.
        lines += Refusal("a writable and executable map", wx == MAP_FAILED ? -1 : 0);
        void* rw = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        lines += Refusal("a writable map", rw == MAP_FAILED ? -1 : 0);
        lines += Refusal("made writable and executable",
                         mprotect(rw, 4096, PROT_READ | PROT_WRITE | PROT_EXEC));
        // The same page may become executable once the request no longer includes writing: only
        // both rights at once are refused.
        lines += Refusal("made executable", mprotect(rw, 4096, PROT_READ | PROT_EXEC));
        // O_APPEND would not prevent this, as it only sends writes to the end. The descriptor was
        // opened before confining, so the refusal has to apply to descriptors already held.
        lines += Refusal("its log cut short", ftruncate(log, 0));
        lines += Refusal("its log written", write(log, "more\n", 5));
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        lines += Refusal("a connect to a loopback service",
                         connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
        return lines;
      },
      [&] {
        // Its controlling terminal, a pseudo-terminal of its own session;
        // a log file it was handed; a service on loopback.
        setsid();
        // O_NOCTTY keeps the master side from becoming the controlling terminal. The child leads a
        // new session without one, so opening the other side without that flag makes it the
        // controlling terminal.
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) {
          terminal = open(ptsname(master), O_RDWR);
        }
        log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        (void)!write(log, "start\n", 6);
        // Nobody accepts on this socket; the backlog is enough for a connect to complete. Without
        // a live listener the connect would fail even if it were permitted.
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addr;
        if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            listen(listener, 4) == 0 &&
            getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
          port = ntohs(addr.sin_port);
        }
      });
  ASSERT_EQ(text.rfind("confined: ", 0), 0u) << text;
  for (const char* refused :
       {"TIOCSTI into its terminal", "TIOCLINUX", "a user and network namespace",
        "a clone in new namespaces", "a writable and executable map",
        "made writable and executable", "its log cut short"}) {
    EXPECT_NE(text.find(std::string(refused) + ": EACCES\n"), std::string::npos)
        << refused << " in:\n"
        << text;
  }
  for (const char* done : {"a thread", "a writable map", "made executable", "its log written"}) {
    EXPECT_NE(text.find(std::string(done) + ": done\n"), std::string::npos) << done << " in:\n"
                                                                            << text;
  }
  // Landlock refuses the connect where it can (ABI 4 and later).
  const std::size_t abi_at = text.find("landlock ABI ");
  // 13 is the length of "landlock ABI ", so atoi starts at the number. "landlock ABI 4" leads to
  // the check below, while 3, or no such text, skips it.
  if (abi_at != std::string::npos && std::atoi(text.c_str() + abi_at + 13) >= 4) {
    EXPECT_NE(text.find("a connect to a loopback service: EACCES\n"), std::string::npos) << text;
  }
  // Shows both halves at once: "start" survived the attempt to cut the log, and "more" was
  // appended.
  EXPECT_EQ(ReadFile(log_path), "start\nmore\n");
}

TEST_F(Confinement, AsRootTheServingSideBecomesNobodyWithoutGroups) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root (scripts/test runs this as root)";
  const std::string text = InConfinedChild([] {
    gid_t groups[8];
    // With more than 8 groups getgroups returns -1, which prints as "groups -1" and fails the
    // check for 0 too.
    const int count = getgroups(8, groups);
    return "uid " + std::to_string(getuid()) + " euid " + std::to_string(geteuid()) + " gid " +
           std::to_string(getgid()) + " groups " + std::to_string(count) + "\n" +
           Outcome("setuid back to root", setuid(0));
  });
  ASSERT_EQ(text.rfind("confined: ", 0), 0u) << text;
  EXPECT_EQ(text.find(" uid 0 "), std::string::npos) << text;
  EXPECT_EQ(text.find("euid 0 "), std::string::npos) << text;
  EXPECT_EQ(text.find("gid 0 "), std::string::npos) << text;
  EXPECT_NE(text.find("groups 0\n"), std::string::npos) << text;
  // Only this attempt covers the saved user id: if that were still 0, setuid(0) would succeed
  // although the real and effective ids look unprivileged.
  EXPECT_NE(text.find("setuid back to root: refused"), std::string::npos) << text;
}

TEST(ReaderConfinement, TheDriveReaderOpensFilesButNoNetworkSocket) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    std::string error;
    // The attempts below run even if confining failed. The exact comparison at the end then fails
    // and shows the reason.
    std::string text = ConfineReadingSide(&error) ? "confined\n" : "not confined: " + error + "\n";
    text += Outcome("an IPv4 socket", socket(AF_INET, SOCK_STREAM, 0));
    text += Outcome("an IPv6 socket", socket(AF_INET6, SOCK_DGRAM, 0));
    text += Outcome("a file", open("/dev/null", O_RDONLY));
    (void)!write(out[1], text.data(), text.size());
    _exit(0);
  }
  close(out[1]);
  const std::string text = ReadToEnd(out[0]);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(text, "confined\nan IPv4 socket: refused\nan IPv6 socket: refused\na file: done\n");
}

// The pipe between the two processes, from the serving side's end.
TEST(Frames, APartAboveTheLimitIsRefusedWhateverFollowsIt) {
  (void)std::signal(SIGPIPE, SIG_IGN);
  // One size well within the limit and the smallest size beyond it.
  for (const std::uint64_t size : {std::uint64_t{1000}, kMaxFramePart + 1}) {
    SCOPED_TRACE(size);
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    // The sizes, then as many bytes as they announce, and a page of one.
    std::thread writer([&] {
      // The header announces the length of the metrics and then that of the page, here one byte.
      // The writer needs its own thread because a pipe holds far less than the large part, so
      // writing must overlap with reading.
      const std::uint64_t header[2] = {size, 1};
      WriteAll(pipe_fds[1], reinterpret_cast<const char*>(header), sizeof header);
      const std::string chunk(1 << 20, 'm');
      for (std::uint64_t left = size; left > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
        if (!WriteAll(pipe_fds[1], chunk.data(), n)) break;
        left -= n;
      }
      WriteAll(pipe_fds[1], "p", 1);
      close(pipe_fds[1]);
    });
    Rendering rendering;
    rendering.page = "before";
    const bool read = ReadFrame(pipe_fds[0], &rendering);
    // Must come before the join: a writer blocked on a full pipe is released only when the read
    // end closes. Its write then fails instead of killing the process, as SIGPIPE is ignored.
    close(pipe_fds[0]);  // the writer's next write fails, if it has one
    writer.join();
    if (size <= kMaxFramePart) {
      EXPECT_TRUE(read);
      EXPECT_EQ(rendering.metrics.size(), size);
      EXPECT_EQ(rendering.page, "p");
    } else {
      EXPECT_FALSE(read);
      // A refused frame leaves the page from before in place.
      EXPECT_EQ(rendering.page, "before");
    }
  }
}

TEST(Frames, ARenderingTooLargeForAFrameIsReplacedByOneThatSaysSo) {
  Rendering fits;
  fits.metrics = "orvane_up 1\n";
  fits.page = std::string(1000, 'p');
  EXPECT_EQ(FitFrame(&fits), "");
  EXPECT_EQ(fits.page.size(), 1000u);
  Rendering large;
  large.metrics = "orvane_up 1\n";
  large.page = std::string(kMaxFramePart + 1, 'p');
  // Only the part that is too large is exchanged, for a short page that mentions /metrics; the
  // metrics themselves stay as they were.
  const std::string said = FitFrame(&large);
  EXPECT_NE(said.find("the status page of this reading is larger than 64 MiB"), std::string::npos)
      << said;
  EXPECT_LT(large.page.size(), 1000u);
  EXPECT_NE(large.page.find("/metrics"), std::string::npos);
  EXPECT_EQ(large.metrics, "orvane_up 1\n");
}

TEST(Frames, ARefreshWaitsForTheReadersNextRenderingABoundedTime) {
  int frames[2], go[2];
  ASSERT_EQ(pipe(frames), 0);
  ASSERT_EQ(pipe(go), 0);
  std::atomic<int> lost{0};
  FrameSource source(frames[0], go[1], [&lost] { ++lost; });
  ASSERT_TRUE(source.Start());
  Rendering first;
  first.metrics = "m1";
  first.page = "p1";
  ASSERT_TRUE(WriteFrame(frames[1], first));
  EXPECT_EQ(source.Next().metrics, "m1");
  char byte = 0;
  EXPECT_EQ(read(go[0], &byte, 1), 1);  // the reader was let start
  // No next rendering: the one before, after a bounded wait.
  auto next = std::async(std::launch::async, [&] { return source.Next(); });
  const bool came = next.wait_for(std::chrono::milliseconds(FrameSource::kNextFrameMs * 3)) ==
                    std::future_status::ready;
  EXPECT_TRUE(came) << "the refresh still waits for the reader";
  if (!came) {
    // Without this frame a stuck Next would also block the get below.
    ASSERT_TRUE(WriteFrame(frames[1], first));  // lets it end
  }
  EXPECT_EQ(next.get().metrics, "m1");
  // The reader's end: said once, and the last rendering stays.
  close(frames[1]);
  // Allows up to 200 times 10 ms, two seconds, for the closed pipe to be noticed.
  for (int i = 0; i < 200 && !source.lost(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(source.lost());
  EXPECT_EQ(source.Next().page, "p1");
  source.Stop();
  // Counted after Stop and after one more Next, so a repeated report of the loss would show up
  // here.
  EXPECT_EQ(lost.load(), 1);
  close(go[0]);
}

}  // namespace
}  // namespace orvane::serve
