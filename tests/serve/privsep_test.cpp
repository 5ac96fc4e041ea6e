// The confinement of orvane-exporter's serving side, applied in a child
// process: what it may no longer do to the drives' nodes and the history
// file, and what it still needs (loopback sockets, the descriptors it has).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "serve/confine.h"

namespace orvane::serve {
namespace {

namespace fs = std::filesystem;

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
  while ((n = read(fd, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return text;
}

std::string InConfinedChild(const std::function<std::string()>& body) {
  int out[2];
  if (pipe(out) != 0) return "pipe failed";
  const pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    std::string summary, error;
    std::string text = ConfineServingSide(&summary, &error) ? "confined: " + summary + "\n" + body()
                                                            : "not confined: " + error + "\n";
    (void)!write(out[1], text.data(), text.size());
    _exit(0);
  }
  close(out[1]);
  const std::string text = ReadToEnd(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return text;
}

// The result of one call as a line: "name: refused" when it failed with
// EACCES or EPERM, "name: done" when it succeeded, else the error.
std::string Outcome(const std::string& name, int result) {
  if (result >= 0) return name + ": done\n";
  if (errno == EACCES || errno == EPERM) return name + ": refused\n";
  return name + ": " + std::strerror(errno) + "\n";
}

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
      chmod(entry.path().c_str(), entry.is_directory() ? 0777 : 0666);
    }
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
    lines += Outcome("truncate it", truncate(state.c_str(), 0));
    lines += Outcome("rename it", rename(state.c_str(), (state + ".old").c_str()));
    lines += Outcome("unlink it", unlink(state.c_str()));
    lines += Outcome("link it", link(state.c_str(), (state + ".link").c_str()));
    lines += Outcome("symlink to it", symlink(state.c_str(), (state + ".sym").c_str()));
    lines += Outcome("make a folder", mkdir((dir_ + "/state/new").c_str(), 0700));
    lines += Outcome("make a node", mknod((dir_ + "/state/fifo").c_str(), S_IFIFO | 0600, 0));
    lines += Outcome("chmod it", chmod(state.c_str(), 0600));
    char* const args[] = {const_cast<char*>("/bin/true"), nullptr};
    lines += Outcome("exec a program", execv("/bin/true", args));
    lines += Outcome("a UNIX socket", socket(AF_UNIX, SOCK_STREAM, 0));
    // What it still does: listen on loopback.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool listens = fd >= 0 &&
                         bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                         listen(fd, 4) == 0;
    lines += std::string("listen on loopback: ") + (listens ? "done" : std::strerror(errno)) + "\n";
    if (geteuid() != getuid() || getuid() == 0) lines += "still root\n";
    return lines;
  });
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
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_ + "/state"))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"Workload.ini"});
}

TEST_F(Confinement, AsRootTheServingSideBecomesNobodyWithoutGroups) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root (scripts/test runs this as root)";
  const std::string text = InConfinedChild([] {
    gid_t groups[8];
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
  EXPECT_NE(text.find("setuid back to root: refused"), std::string::npos) << text;
}

TEST(ReaderConfinement, TheDriveReaderOpensFilesButNoNetworkSocket) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    std::string error;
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

}  // namespace
}  // namespace orvane::serve
