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

    if (!fs::exists(dir / "Workload.ini")) continue;  // killed before the first commit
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
    if (number("TotalDayCnt") >= 0 && text("TodayWorkLoad") != "") {
      EXPECT_EQ(number("TotalDayCnt"), today - first) << "kill " << kill;
    }
    ++checked;
  }
  fs::remove_all(dir);
  std::printf("%d kills, %d files checked\n", kKills, checked);
  EXPECT_GT(checked, kKills / 2);
}

}  // namespace
}  // namespace orvane::history
