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
#include <functional>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

#include "support/other_user.h"

namespace {

namespace fs = std::filesystem;
using orvane::testing::AsNobody;
using orvane::testing::kNobody;
using orvane::testing::kNogroup;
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

// A tmpfs of 16 kB at `where`, unmounted when dropped; mounted() false where
// the test may not mount (not root, or no mount in this container).
class SmallTmpfs {
 public:
  explicit SmallTmpfs(const fs::path& where) : where_(where) {
    fs::create_directories(where);
    mounted_ =
        ::geteuid() == 0 &&
        std::system(("mount -t tmpfs -o size=16k tmpfs " + Quote(where.string()) + " 2>/dev/null")
                        .c_str()) == 0;
  }
  ~SmallTmpfs() {
    if (mounted_) (void)std::system(("umount " + Quote(where_.string())).c_str());
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
  bool mounted() const { return mounted_; }
  // Runs the shell command with the mount point after it.
  bool Run(const std::string& shell) const {
    return mounted_ && std::system((shell + " " + Quote(where_.string())).c_str()) == 0;
  }

 private:
  fs::path where_;
  bool mounted_ = false;
};

class StateDirCli : public ::testing::Test {
 public:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("orvane-statedir-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    tmpfs_.reset();
    fs::remove_all(dir_);
  }

  // `orvane --simulate EXAMPLES --state-dir STATE`: its exit status; what it
  // wrote on standard error goes to err_.
  // With `options` added, as the user nobody when `as_nobody` (root only):
  // standard output goes to out_.
  int Report(const fs::path& state, const std::string& options = "", bool as_nobody = false) {
    const fs::path out = dir_ / "stdout";
    const fs::path err = dir_ / "stderr";
    const std::string command =
        std::string(as_nobody ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "") +
        "env -u ORVANE_LIBRARY_DIR -u ORVANE_SIM_LOG -u ORVANE_SIM_CLOCK " + Quote(ORVANE_CLI) +
        " --simulate " + Quote(ORVANE_EXAMPLE_DRIVES) + " --state-dir " + Quote(state.string()) +
        " " + options + " >" + Quote(out.string()) + " 2>" + Quote(err.string());
    const int status = std::system(command.c_str());
    out_ = ReadFile(out);
    err_ = ReadFile(err);
    fs::remove(out);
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
  std::unique_ptr<SmallTmpfs> tmpfs_;
};

// A FIFO as the history file: the report and the history view go on without
// waiting for a writer, and say why the file is not used.
TEST_F(StateDirCli, AFifoAsTheHistoryFileIsRefusedWithoutHanging) {
  const fs::path state = dir_ / "state";
  fs::create_directory(state);
  ASSERT_EQ(::mkfifo((state / "Workload.ini").c_str(), 0600), 0);
  EXPECT_EQ(Report(state) & 129, 128) << err_;
  EXPECT_EQ(Count(err_, "Workload.ini: not a regular file"), 1) << err_;
  // The history view reads through the same layer: it says so once too.
  EXPECT_EQ(History(state), 128);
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
  EXPECT_EQ(History(shared), 128);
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
  EXPECT_EQ(status & 129, 128) << err_;  // the history not kept this time
  EXPECT_EQ(Count(err_, "Workload.ini.lock: held by another process"), 1) << err_;
  EXPECT_FALSE(fs::exists(state / "Workload.ini"));
}

// Each way the history file can fail: its figures absent with the reason,
// said on standard error once, the same line in the JSON document's
// messages, exit status bit 128, orvane_history_kept 0; at every run, not
// only the first (nothing is learnt as zeros meanwhile).
TEST_F(StateDirCli, HistoryTroublesAreSaidAndTheirFiguresAbsent) {
  static const bool root = ::geteuid() == 0;
  const struct {
    const char* what;
    bool needs_root;
    bool as_nobody;  // run as nobody, the folder nobody's (as root); else as we are
    // Prepares the state folder; false: the case cannot be set up here.
    std::function<bool(const fs::path& state, StateDirCli& test)> plant;
    std::string reason;  // the start of the figures' reason, STATE for the folder
  } cases[] = {
      {"a folder as the history file", false, false,
       [](const fs::path& state, StateDirCli&) {
         return fs::create_directories(state / "Workload.ini");
       },
       "state file unreadable: STATE/Workload.ini: not a regular file"},
      {"a FIFO as the history file", false, false,
       [](const fs::path& state, StateDirCli&) {
         fs::create_directories(state);
         return ::mkfifo((state / "Workload.ini").c_str(), 0600) == 0;
       },
       "state file unreadable: STATE/Workload.ini: not a regular file"},
      {"a folder the user may not read (000)", false, true,
       [](const fs::path& state, StateDirCli& test) {
         fs::create_directories(state);
         test.Report(state, "", root);  // a history to keep
         if (root && ::chown(state.c_str(), kNobody, kNogroup) != 0) return false;
         if (root) (void)std::system(("chown -R 65534:65534 " + Quote(state.string())).c_str());
         return ::chmod(state.c_str(), 0) == 0;
       },
       "state file unreadable: STATE/Workload.ini: permission denied"},
      {"a folder the user may not write (0500)", false, true,
       [](const fs::path& state, StateDirCli& test) {
         fs::create_directories(state);
         if (root) (void)std::system(("chown -R 65534:65534 " + Quote(state.string())).c_str());
         test.Report(state, "", root);
         return ::chmod(state.c_str(), 0500) == 0;
       },
       "state file not written: STATE: permission denied"},
      {"a read-only file system", true, false,
       [](const fs::path& state, StateDirCli& test) {
         test.tmpfs_ = std::make_unique<SmallTmpfs>(state);
         test.Report(state);
         return test.tmpfs_->Run("mount -o remount,ro");
       },
       "state file not written: STATE: read-only file system"},
      {"a full disk", true, false,
       [](const fs::path& state, StateDirCli& test) {
         test.tmpfs_ = std::make_unique<SmallTmpfs>(state);
         return test.tmpfs_->Run("dd if=/dev/zero bs=1k count=64 2>/dev/null of=" +
                                 Quote((state / "fill").string()) + "; true");
       },
       "state file not written: STATE/Workload.ini: no space left on device"},
      {"a state folder of another user", true, false,
       [](const fs::path& state, StateDirCli&) {
         fs::create_directories(state);
         return ::chown(state.c_str(), kNobody, kNogroup) == 0;
       },
       "state directory STATE refused: STATE: a folder of user 65534, neither root's nor the "
       "caller's"},
  };
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && !root) continue;
    const fs::path state = dir_ / (std::string("state-") + std::to_string(&c - cases));
    tmpfs_.reset();
    if (!c.plant(state, *this)) {
      std::cout << "skipped here: " << c.what << "\n";
      continue;
    }
    std::string reason = c.reason;
    reason.replace(reason.find("STATE"), 5, state.string());
    if (const auto again = reason.find("STATE"); again != std::string::npos) {
      reason.replace(again, 5, state.string());
    }
    const bool other = c.as_nobody && root;
    for (int run = 0; run < 2; ++run) {
      const int status = Report(state, "--json", other);
      EXPECT_EQ(status & 128, 128) << err_;
      EXPECT_EQ(Count(err_, "\n"), 1) << err_;
      EXPECT_EQ(err_.rfind("orvane: " + reason, 0), 0u) << err_;
      const auto doc = nlohmann::json::parse(out_, nullptr, false);
      ASSERT_TRUE(doc.is_object()) << out_;
      ASSERT_EQ(doc["messages"].size(), 1u) << doc["messages"];
      EXPECT_EQ("orvane: " + doc["messages"][0]["string"].get<std::string>() + "\n", err_);
      EXPECT_EQ(doc["exit_status"], status);
      EXPECT_TRUE(doc["drives"][0]["workload_today"].is_null());
      EXPECT_TRUE(doc["drives"][0]["power_losses_today"].is_null());
      EXPECT_TRUE(doc["drives"][0]["temperature_celsius"].is_number());
    }
    Report(state, "", other);
    EXPECT_NE(out_.find("Workload today:            n/a (" + reason), std::string::npos) << out_;
    Report(state, "--prometheus", other);
    EXPECT_NE(out_.find("\norvane_history_kept 0\n"), std::string::npos) << out_;
    EXPECT_EQ(out_.find("orvane_workload_drive_units_today{"), std::string::npos) << out_;
    ::chmod(state.c_str(), 0700);
  }
  tmpfs_.reset();
  // And a history that works says nothing and sets no bit of its own.
  EXPECT_EQ(Report(dir_ / "fine", "--prometheus") & 128, 0) << err_;
  EXPECT_NE(out_.find("\norvane_history_kept 1\n"), std::string::npos) << out_;
  EXPECT_EQ(err_, "");
}

}  // namespace
