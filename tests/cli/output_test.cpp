// orvane -o PATH writes where the user points and replaces only what is a
// file: a file or a new name atomically, a link's target (the link kept), a
// FIFO or a device in place; a directory is refused. Errors name PATH.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "run_orvane.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

constexpr int kOutput = 64;  // the output could not be written

using testing::Outcome;
using testing::ShellQuote;

std::string ReadFile(const fs::path& path) { return testing::ReadWholeFile(path); }

class OutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("orvane-output-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "out");
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir_ / "out", fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }

  // orvane --simulate --scan -o PATH: a short document that needs no
  // history file. `prefix` runs before orvane (setpriv).
  // `redirect` is the shell's, after the command.
  Outcome Scan(const fs::path& path, const std::string& prefix = "",
               const std::string& redirect = "") {
    return testing::RunShell(prefix + " " + testing::OrvaneCommand(ORVANE_CLI, dir_ / "state") +
                                 " --simulate=" + ShellQuote(ORVANE_EXAMPLE_DRIVES) +
                                 " --scan -o " + ShellQuote(path.string()) + " " + redirect,
                             dir_ / "stderr");
  }

  // The names in `folder`, sorted: no temporary file may stay behind.
  static std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  static bool IsScan(const std::string& text) {
    return text.rfind("#INDEX", 0) == 0 && text.find("OVD00000001") != std::string::npos;
  }

  fs::path dir_;
};

TEST_F(OutputTest, NewNameAndRegularFileAreReplacedWholeLeavingNoTemporaryFile) {
  const fs::path file = dir_ / "out" / "scan.txt";
  Outcome run = Scan(file);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(IsScan(ReadFile(file)));
  EXPECT_EQ(Names(dir_ / "out"), std::vector<std::string>{"scan.txt"});

  // An existing file, hard-linked elsewhere: the name gets a new file (a
  // rename), the other link keeps the old bytes.
  std::ofstream(file, std::ios::trunc) << "old\n";
  fs::create_hard_link(file, dir_ / "other-link");
  run = Scan(file);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(IsScan(ReadFile(file)));
  EXPECT_EQ(ReadFile(dir_ / "other-link"), "old\n");
  EXPECT_EQ(Names(dir_ / "out"), std::vector<std::string>{"scan.txt"});
}

TEST_F(OutputTest, SymlinkIsFollowedItsTargetReplacedAndTheLinkKept) {
  fs::create_directories(dir_ / "target");
  const fs::path target = dir_ / "target" / "metrics.prom";
  std::ofstream(target) << "old\n";
  struct Case {
    const char* name;
    fs::path link_to;  // as stored in the link
  };
  for (const Case& c : {Case{"absolute", target}, Case{"relative", "../target/metrics.prom"}}) {
    SCOPED_TRACE(c.name);
    const fs::path link = dir_ / "out" / c.name;
    fs::create_symlink(c.link_to, link);
    std::ofstream(target, std::ios::trunc) << "old\n";
    const Outcome run = Scan(link);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
    EXPECT_EQ(fs::read_symlink(link), c.link_to);
    EXPECT_TRUE(IsScan(ReadFile(target)));
    EXPECT_EQ(Names(dir_ / "target"), std::vector<std::string>{"metrics.prom"});
    fs::remove(link);
  }
  // A link whose target does not exist yet: the target is created, through
  // a link to a link as well.
  fs::create_symlink(dir_ / "target" / "new.prom", dir_ / "out" / "dangling");
  fs::create_symlink("dangling", dir_ / "out" / "chain");
  const Outcome run = Scan(dir_ / "out" / "chain");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir_ / "out" / "chain")));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir_ / "out" / "dangling")));
  EXPECT_TRUE(IsScan(ReadFile(dir_ / "target" / "new.prom")));
}

TEST_F(OutputTest, LinkLoopFailsNamingThePath) {
  const fs::path a = dir_ / "out" / "a";
  fs::create_symlink("b", a);
  fs::create_symlink("a", dir_ / "out" / "b");
  const Outcome run = Scan(a);
  EXPECT_EQ(run.status, kOutput);
  EXPECT_NE(run.err.find("cannot write " + a.string() + ": "), std::string::npos) << run.err;
  EXPECT_EQ(Names(dir_ / "out"), (std::vector<std::string>{"a", "b"}));
}

TEST_F(OutputTest, FifoWithAReaderIsWrittenInPlace) {
  const fs::path fifo = dir_ / "out" / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  // The reader opens the FIFO as orvane does, and reads to the end.
  std::thread reader([&] { received = ReadFile(fifo); });
  const Outcome run = Scan(fifo);
  // Should orvane never have opened it, the reader is let go all the same.
  const int release = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  if (release >= 0) close(release);
  reader.join();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(IsScan(received)) << received;
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
  EXPECT_EQ(Names(dir_ / "out"), std::vector<std::string>{"fifo"});
}

// /dev/stdout and /dev/fd/N name orvane's own descriptors: the output goes
// through them as the shell opened them, whatever they are.
TEST_F(OutputTest, OwnDescriptorsAreWrittenThrough) {
  Outcome run = Scan("/dev/stdout");  // a pipe
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(IsScan(run.out)) << run.out;

  const fs::path log = dir_ / "out" / "log";
  std::ofstream(log) << "old\n";
  run = Scan("/dev/stdout", "", ">> " + ShellQuote(log.string()));
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string appended = ReadFile(log);
  EXPECT_EQ(appended.rfind("old\n#INDEX", 0), 0u) << appended;

  run = Scan("/dev/fd/3", "", "3> " + ShellQuote((dir_ / "out" / "three").string()));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(IsScan(ReadFile(dir_ / "out" / "three")));

  run = Scan("/dev/fd/987654");  // not open
  EXPECT_EQ(run.status, kOutput);
  EXPECT_NE(run.err.find("cannot write /dev/fd/987654: Bad file descriptor"), std::string::npos)
      << run.err;
  EXPECT_EQ(Names(dir_ / "out"), (std::vector<std::string>{"log", "three"}));
}

TEST_F(OutputTest, CharacterDeviceIsWrittenInPlaceNeverReplaced) {
  if (geteuid() != 0) GTEST_SKIP() << "mknod of a character device needs root";
  // The kernel's null (1,3) takes everything; full (1,7) refuses with ENOSPC.
  const fs::path null = dir_ / "out" / "null";
  const fs::path full = dir_ / "out" / "full";
  ASSERT_EQ(mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  ASSERT_EQ(mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
  const int probe = open(null.c_str(), O_WRONLY | O_CLOEXEC);
  if (probe < 0) GTEST_SKIP() << dir_ << " is on a file system mounted nodev";
  close(probe);

  Outcome run = Scan(null);
  EXPECT_EQ(run.status, 0) << run.err;
  run = Scan(full);
  EXPECT_EQ(run.status, kOutput);
  EXPECT_NE(run.err.find("cannot write " + full.string() + ": No space left on device"),
            std::string::npos)
      << run.err;
  for (const fs::path& node : {null, full}) {
    struct stat info {};
    ASSERT_EQ(lstat(node.c_str(), &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode)) << node;
  }
  // Through a link, too: the device stays, and so does the link.
  fs::create_symlink(full, dir_ / "out" / "to-full");
  run = Scan(dir_ / "out" / "to-full");
  EXPECT_EQ(run.status, kOutput);
  EXPECT_TRUE(fs::is_character_file(fs::symlink_status(full)));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir_ / "out" / "to-full")));
  EXPECT_EQ(Names(dir_ / "out"), (std::vector<std::string>{"full", "null", "to-full"}));
}

TEST_F(OutputTest, DirectoryIsRefusedNamingIt) {
  const fs::path folder = dir_ / "out" / "folder";
  fs::create_directories(folder / "inside");
  fs::create_symlink(folder, dir_ / "out" / "to-folder");
  for (const fs::path& path : {folder, dir_ / "out" / "to-folder"}) {
    const Outcome run = Scan(path);
    EXPECT_EQ(run.status, kOutput);
    EXPECT_NE(run.err.find("cannot write " + path.string() + ": Is a directory"), std::string::npos)
        << run.err;
  }
  EXPECT_TRUE(fs::is_directory(folder / "inside"));
  EXPECT_EQ(Names(dir_ / "out"), (std::vector<std::string>{"folder", "to-folder"}));
}

TEST_F(OutputTest, ReadOnlyFolderFailsNamingThePathAndKeepsTheFile) {
  const fs::path file = dir_ / "out" / "scan.txt";
  std::ofstream(file) << "old\n";
  fs::permissions(dir_ / "out", fs::perms::owner_read | fs::perms::owner_exec |
                                    fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
  // Root writes into any folder: run orvane as a root without the
  // capabilities that override file permissions. Not as another user, who
  // may not reach the build folder (a tree under root's 0700 home).
  const std::string prefix =
      geteuid() == 0 ? "setpriv --bounding-set=-dac_override,-dac_read_search --" : "";
  const Outcome run = Scan(file, prefix);
  EXPECT_EQ(run.status, kOutput) << run.err;
  EXPECT_NE(run.err.find("cannot write " + file.string() + ": Permission denied"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find(".tmp"), std::string::npos) << run.err;
  EXPECT_EQ(ReadFile(file), "old\n");
  EXPECT_EQ(Names(dir_ / "out"), std::vector<std::string>{"scan.txt"});
}

}  // namespace
}  // namespace orvane
