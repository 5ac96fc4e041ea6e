// A history update killed with SIGKILL at a random moment leaves a file that
// parses and whose drive section holds the keys of one whole call: the
// stamps of the daily update and of the lifetime estimate are those of one
// reading of the clock, the date keys the date of that reading, the day
// count the days from the first run to that date.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "history/clock.h"
#include "platform/posix/profile.h"

namespace orvane::history {
namespace {

namespace fs = std::filesystem;

TEST(HistoryProcesses, KillNineAtRandomMomentsLeavesOneCallWhole) {
  const fs::path dir = fs::temp_directory_path() / ("orvane-kill-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::mt19937 random(20261218);
  constexpr int kKills = 60;
  int checked = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (chdir(dir.c_str()) != 0) _exit(3);
      // Each run goes on from far after the previous one's days.
      const std::string first_day = std::to_string(kill * 5000);
      execl(ORVANE_HISTORY_UPDATER, ORVANE_HISTORY_UPDATER, first_day.c_str(),
            static_cast<char*>(nullptr));
      _exit(4);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 30000));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the updater ended on its own: " << status;

    if (!fs::exists(dir / "Workload.ini")) {
      // Killed before the first commit: only the first run can be.
      EXPECT_EQ(kill, 0) << "the file is gone";
      continue;
    }
    auto profile = platform::posix::OpenFileProfile((dir / "Workload.ini").c_str());
    auto text = [&](const char* key) {
      char buffer[64] = {};
      profile->ReadText("KILL-ME", key, "", buffer, sizeof buffer);
      return std::string(buffer);
    };
    auto number = [&](const char* key) { return profile->ReadInt("KILL-ME", key, -1); };
    const std::string stamp = text("curTodayTime");
    ASSERT_FALSE(stamp.empty()) << "kill " << kill;
    EXPECT_EQ(text("currTime"), stamp) << "kill " << kill;
    EXPECT_EQ(std::to_string(
                  ClockStamp(number("lastYear"), number("lastMonth"), number("lastDay"), 12, 0, 0)),
              stamp)
        << "kill " << kill;
    const std::int32_t today =
        CalendarDayNumber(number("lastYear"), number("lastMonth"), number("lastDay"));
    const std::int32_t first =
        CalendarDayNumber(number("iniYear"), number("iniMonth"), number("iniDay"));
    if (today == first) {
      // The file holds the very first call alone: no day counted yet.
      EXPECT_EQ(kill, 0);
      EXPECT_EQ(number("TotalDayCnt"), -1) << "kill " << kill;
    } else {
      EXPECT_EQ(number("TotalDayCnt"), today - first) << "kill " << kill;
      EXPECT_NE(text("TodayWorkLoad"), "") << "kill " << kill;
    }
    ++checked;
  }
  fs::remove_all(dir);
  std::printf("%d kills, %d files checked\n", kKills, checked);
  // Every run after the first finds the file its predecessors left.
  EXPECT_GE(checked, kKills - 1);
}

// Processes updating their drives' sections of one file at the same time
// lose no update: every section ends with the keys of its last call.
TEST(HistoryProcesses, ConcurrentUpdatersLoseNoUpdate) {
  const fs::path dir =
      fs::temp_directory_path() / ("orvane-concurrent-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  constexpr int kProcesses = 6;
  constexpr int kCalls = 40;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (chdir(dir.c_str()) != 0) _exit(3);
      const std::string serial = "DRIVE-" + std::to_string(p);
      const std::string calls = std::to_string(kCalls);
      execl(ORVANE_HISTORY_UPDATER, ORVANE_HISTORY_UPDATER, "0", serial.c_str(), calls.c_str(),
            static_cast<char*>(nullptr));
      _exit(4);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  // The last call was on day kCalls - 1 after 1 January 2027: 9 February.
  const std::string last_stamp = std::to_string(ClockStamp(2027, 2, 9, 12, 0, 0));
  auto profile = platform::posix::OpenFileProfile((dir / "Workload.ini").c_str());
  for (int p = 0; p < kProcesses; ++p) {
    const std::string section = "DRIVE-" + std::to_string(p);
    char stamp[64] = {};
    profile->ReadText(section.c_str(), "curTodayTime", "", stamp, sizeof stamp);
    EXPECT_EQ(stamp, last_stamp) << section;
    EXPECT_EQ(profile->ReadInt(section.c_str(), "TotalDayCnt", -1), kCalls - 1) << section;
    EXPECT_EQ(profile->ReadInt(section.c_str(), "lastDay", -1), 9) << section;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace orvane::history
