// The state folder of `orvane` as another local user may find or prepare it:
// the folder and files it makes are the user's alone; a link planted in a
// shared folder is not written through (root running there); a lock held by
// another user costs the report one short wait, said once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "support/other_user.h"

namespace {

namespace fs = std::filesystem;
using orvane::testing::AsNobody;
using orvane::testing::LockHeldByNobody;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class StateDirCli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("orvane-statedir-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // `orvane --simulate EXAMPLES --state-dir STATE`: its exit status; what it
  // wrote on standard error goes to err_.
  int Report(const fs::path& state) {
    const fs::path err = dir_ / "stderr";
    const std::string command = "env -u ORVANE_LIBRARY_DIR -u ORVANE_SIM_LOG -u ORVANE_SIM_CLOCK " +
                                Quote(ORVANE_CLI) + " --simulate " + Quote(ORVANE_EXAMPLE_DRIVES) +
                                " --state-dir " + Quote(state.string()) + " >/dev/null 2>" +
                                Quote(err.string());
    const int status = std::system(command.c_str());
    err_ = ReadFile(err);
    fs::remove(err);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // `orvane history --state-dir STATE`: its exit status; standard output
  // goes to out_, standard error to err_.
  int History(const fs::path& state) {
    const fs::path out = dir_ / "stdout";
    const fs::path err = dir_ / "stderr";
    const std::string command = Quote(ORVANE_CLI) + " history --state-dir " +
                                Quote(state.string()) + " >" + Quote(out.string()) + " 2>" +
                                Quote(err.string());
    const int status = std::system(command.c_str());
    out_ = ReadFile(out);
    err_ = ReadFile(err);
    fs::remove(out);
    fs::remove(err);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fs::path dir_;
  std::string out_;
  std::string err_;
};

// A FIFO as the history file: the report and the history view go on without
// waiting for a writer, and say why the file is not used.
TEST_F(StateDirCli, AFifoAsTheHistoryFileIsRefusedWithoutHanging) {
  const fs::path state = dir_ / "state";
  fs::create_directory(state);
  ASSERT_EQ(::mkfifo((state / "Workload.ini").c_str(), 0600), 0);
  EXPECT_EQ(Report(state) & 1, 0) << err_;
  EXPECT_EQ(Count(err_, "Workload.ini: not a regular file"), 1) << err_;
  // The history view reads through the same layer: it says so once too.
  EXPECT_EQ(History(state), 16);
  EXPECT_EQ(Count(err_, "Workload.ini: not a regular file"), 1) << err_;
}

// The folders orvane makes, the history file and its lock: the user's
// alone, whatever the umask. A folder that exists keeps its mode.
TEST_F(StateDirCli, TheFolderAndFilesItMakesAreTheUsersAlone) {
  const mode_t umask_before = ::umask(0);
  const fs::path state = dir_ / "new" / "state";
  const int status = Report(state);
  ::umask(umask_before);
  EXPECT_EQ(status & 1, 0) << err_;
  EXPECT_EQ(ModeOf(dir_ / "new"), 0700u);
  EXPECT_EQ(ModeOf(state), 0700u);
  EXPECT_EQ(ModeOf(state / "Workload.ini"), 0600u);
  EXPECT_EQ(ModeOf(state / "Workload.ini.lock"), 0600u);

  fs::create_directory(dir_ / "mine");
  ASSERT_EQ(::chmod((dir_ / "mine").c_str(), 0750), 0);
  Report(dir_ / "mine");
  EXPECT_EQ(ModeOf(dir_ / "mine"), 0750u);
  EXPECT_TRUE(fs::exists(dir_ / "mine" / "Workload.ini"));
}

// Root runs orvane in a sticky folder open to all, where another user has
// planted Workload.ini as a link to a file only root may write: that file
// stays as it was and nothing appears beside it; orvane says why.
TEST_F(StateDirCli, RootDoesNotWriteThroughALinkPlantedInASharedFolder) {
  ORVANE_REQUIRE_ROOT();
  const fs::path private_dir = dir_ / "private";
  fs::create_directory(private_dir);
  ASSERT_EQ(::chmod(private_dir.c_str(), 0700), 0);
  const fs::path secret = private_dir / "root-only";
  const std::string secret_text = "root's own\n";
  std::ofstream(secret, std::ios::binary) << secret_text;
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  const fs::path shared = dir_ / "shared";
  fs::create_directory(shared);
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  const fs::path planted = shared / "Workload.ini";
  ASSERT_EQ(AsNobody([&] { return ::symlink(secret.c_str(), planted.c_str()) == 0 ? 0 : 1; }), 0);

  Report(shared);
  EXPECT_EQ(ReadFile(secret), secret_text);
  EXPECT_EQ(ModeOf(secret), 0600u);
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(private_dir)) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::set<std::string>{"root-only"});
  EXPECT_TRUE(fs::is_symlink(planted));
  EXPECT_EQ(Count(err_, "Workload.ini: a symbolic link of user 65534"), 1) << err_;
  // Nor does the history view read it.
  EXPECT_EQ(History(shared), 16);
  EXPECT_EQ(out_.find("root's own"), std::string::npos) << out_;
  EXPECT_EQ(Count(err_, "Workload.ini: a symbolic link of user 65534"), 1) << err_;
}

// Another user holds the lock (left readable to all by an older version) for
// as long as the report runs: the report still comes, after one wait of the
// lock time-out for all its drives and calls (not one per call), and says so
// once.
TEST_F(StateDirCli, ALockHeldByAnotherUserIsWaitedForOnce) {
  ORVANE_REQUIRE_ROOT();
  const fs::path state = dir_ / "state";
  fs::create_directory(state);
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(state.c_str(), 0755), 0);
  const fs::path lock = state / "Workload.ini.lock";
  std::ofstream(lock).close();
  ASSERT_EQ(::chmod(lock.c_str(), 0644), 0);
  LockHeldByNobody holder(lock.string());
  ASSERT_TRUE(holder.held());
  const int status = Report(state);
  EXPECT_EQ(status & 1, 0) << err_;
  EXPECT_EQ(Count(err_, "Workload.ini.lock: held by another process"), 1) << err_;
  EXPECT_FALSE(fs::exists(state / "Workload.ini"));
}

}  // namespace
