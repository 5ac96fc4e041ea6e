// The private-profile layer across processes, with the helper program
// profile_updater: a kill -9 at random moments never leaves a torn or mixed
// file, two to eight processes updating one key lose no update, and a file
// that cannot be written (tried as a user that is not root, since root
// ignores the mode) keeps its content while the call still answers.
#include "platform/profile_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/profile.h"
#include "platform/profile_document.h"
#include "support/temp_dir.h"

extern char** environ;

namespace orvane::platform::posix {
namespace {

namespace process = profile_process;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

pid_t Spawn(std::vector<std::string> args, const char* output = nullptr) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output != nullptr) {
    posix_spawn_file_actions_addopen(&actions, 1, output, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  }
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

// The generation that every key of the loop's file holds, or -1 when the
// keys disagree, one is missing, or the file holds anything else.
long LoopGeneration(const std::string& text) {
  if (text == "<missing>") return 0;
  const ProfileDocument doc = ProfileDocument::Parse(text);
  if (doc.Serialize() != text) return -1;  // not a whole file of ours
  const auto first = doc.Find(process::SectionName(0), process::KeyName(0));
  if (!first) return -1;
  std::string expected(*first);
  std::string rebuilt;
  for (int s = 0; s < process::kLoopSections; ++s) {
    rebuilt += "[" + process::SectionName(s) + "]\r\n";
    for (int k = 0; k < process::kLoopKeys; ++k) {
      rebuilt += process::KeyName(k) + "=" + expected + "\r\n";
    }
  }
  if (rebuilt != text) return -1;
  return std::stol(expected);
}

TEST(ProfileProcesses, KillNineAtRandomMomentsLeavesOneUpdateWhole) {
  TempDir dir;
  const std::string path = dir.File("Workload.ini");
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delay_us(0, 15000);
  constexpr int kKills = 300;
  long last = 0;
  int killed_in_flight = 0;
  for (int i = 0; i < kKills; ++i) {
    const pid_t pid = Spawn({ORVANE_PROFILE_UPDATER, "loop", path});
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(pid, SIGKILL);
    const int status = Wait(pid);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ++killed_in_flight;
    const long generation = LoopGeneration(ReadFile(path));
    ASSERT_GE(generation, 0) << "kill " << i << " (seed " << seed << ") left:\n"
                             << ReadFile(path).substr(0, 400);
    ASSERT_GE(generation, last) << "an update went back, kill " << i << " (seed " << seed << ")";
    last = generation;
  }
  EXPECT_EQ(killed_in_flight, kKills);
  // The loop is nothing but updates, so every kill after the first commit
  // struck one under way; there were many.
  EXPECT_GT(last, kKills / 10);
  std::printf("kill -9: %d kills, %ld whole updates, every file one update's (seed %u)\n", kKills,
              last, seed);
}

TEST(ProfileProcesses, ConcurrentUpdatersLoseNoUpdate) {
  constexpr int kUpdatesEach = 150;
  for (int processes : {2, 4, 8}) {
    TempDir dir;
    const std::string path = dir.File("Workload.ini");
    const auto start = std::chrono::steady_clock::now();
    std::vector<pid_t> pids;
    for (int p = 0; p < processes; ++p) {
      pids.push_back(Spawn(
          {ORVANE_PROFILE_UPDATER, "increment", path, "Drive 1", std::to_string(kUpdatesEach)}));
      ASSERT_GT(pids.back(), 0);
    }
    for (pid_t pid : pids) {
      const int status = Wait(pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    auto profile = OpenFileProfile(path.c_str());
    const int count = profile->ReadInt("Drive 1", "count", 0);
    EXPECT_EQ(count, processes * kUpdatesEach);
    std::printf("%d processes: %d updates, %d counted, %d lost (%.2f s)\n", processes,
                processes * kUpdatesEach, count, processes * kUpdatesEach - count, seconds);
  }
}

TEST(ProfileProcesses, AFileThatCannotBeWrittenKeepsItsContent) {
  // As root, the helper runs as nobody; otherwise as we are.
  std::vector<std::string> as_user;
  if (::geteuid() == 0) {
    as_user = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    if (::access(as_user[0].c_str(), X_OK) != 0) GTEST_SKIP() << "no setpriv to drop root";
  }
  const struct {
    const char* what;
    mode_t file_mode;
    mode_t folder_mode;
  } cases[] = {
      {"a read-only file in a folder open to all", 0444, 0777},
      {"a writable file in a read-only folder", 0666, 0555},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.File("Workload.ini");
    const std::string text = "; kept\n[S]\nk=1\n";
    WriteFile(path, text);
    ASSERT_EQ(::chmod(path.c_str(), c.file_mode), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), c.folder_mode), 0);
    const std::string output = dir.File("../" + dir.path().filename().string() + ".out");
    std::vector<std::string> args = as_user;
    args.insert(args.end(), {ORVANE_PROFILE_UPDATER, "readonly", path});
    const pid_t pid = Spawn(args, output.c_str());
    ASSERT_GT(pid, 0);
    const int status = Wait(pid);
    ::chmod(dir.path().c_str(), 0700);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadFile(output), "read=1 write=0 commit=0\n");
    std::remove(output.c_str());
    EXPECT_EQ(ReadFile(path), text);
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  }
}

}  // namespace
}  // namespace orvane::platform::posix
