// The history exports of libOrvaneSim.so on a real ./Workload.ini: a virtual
// drive directory, a state folder of the test's own as the working
// directory, and ORVANE_SIM_CLOCK stepped between calls, as a host sees it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "orvane/orvane.h"
#include "vdrive/page_builder.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using vdrive::IdentifyPageBuilder;
using vdrive::SmartPageBuilder;

// One drive directory for the process: the library reads its root once.
// Removed when the process ends.
const fs::path& ProcessDir() {
  static const fs::path* dir = [] {
    auto* d =
        new fs::path(fs::temp_directory_path() / ("orvane-history-" + std::to_string(getpid())));
    fs::create_directories(*d / "drives" / "0");
    setenv("ORVANE_SIM_DRIVES", (*d / "drives").c_str(), 1);
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(*dir, ignored);
    });
    return d;
  }();
  return *dir;
}

void WritePage(const fs::path& file, const vdrive::Page& page) {
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(page.data()), static_cast<std::streamsize>(page.size()));
}

class StateFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path& root = ProcessDir();
    WritePage(root / "drives" / "0" / "identify.bin",
              IdentifyPageBuilder().Serial("SN-REAL").Firmware("SF01").page());
    state_ = root / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(state_);
    fs::create_directories(state_);
    previous_ = fs::current_path();
    fs::current_path(state_);
    library_ = dlopen(ORVANE_SIM_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << dlerror();
  }
  void TearDown() override {
    unsetenv("ORVANE_SIM_CLOCK");
    fs::current_path(previous_);
    fs::remove_all(state_);
    if (library_ != nullptr) dlclose(library_);
  }
  template <class F>
  F* Export(const char* name) {
    void* symbol = dlsym(library_, name);
    EXPECT_NE(symbol, nullptr) << name;
    return reinterpret_cast<F*>(symbol);
  }
  void Smart(std::uint64_t workload, std::uint64_t power_losses) {
    WritePage(ProcessDir() / "drives" / "0" / "smart.bin", SmartPageBuilder()
                                                               .Attribute(9, 100)
                                                               .Attribute(0xA4, 100)
                                                               .Attribute(0xF1, workload)
                                                               .Attribute(0xC0, power_losses)
                                                               .PeCycleField(3000)
                                                               .page());
  }
  void Clock(const char* time) { setenv("ORVANE_SIM_CLOCK", time, 1); }
  int32_t ByWorkload() {
    return Export<decltype(::GetEstimatedLifetimeByWorkload)>("GetEstimatedLifetimeByWorkload")(0);
  }

  // The file as text, and the keys of its drive section.
  std::string Text() {
    std::ifstream in(state_ / "Workload.ini", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::map<std::string, std::string> Keys() {
    std::map<std::string, std::string> keys;
    std::istringstream in(Text());
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty() && line[0] == '[') {
        inside = line == "[SN-REAL]";
        continue;
      }
      const auto eq = line.find('=');
      if (inside && eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return keys;
  }

  fs::path state_, previous_;
  void* library_ = nullptr;
};

TEST_F(StateFileTest, WorkedSequenceByWorkload) {
  Smart(1000, 0);
  Clock("2026-12-18 09:00:00");
  EXPECT_EQ(ByWorkload(), 97);
  auto k = Keys();
  EXPECT_EQ(k["iniTotalWorkLoad"], "1000");
  EXPECT_EQ(k["iniTodayWorkLoad"], "1000");
  EXPECT_EQ(k["startTodayTime"], "63049395600");
  EXPECT_EQ(k["lifetime"], "90668160");
  EXPECT_EQ(k.count("TotalWorkLoad"), 0u);

  Smart(1300, 0);
  Clock("2026-12-18 17:00:00");
  EXPECT_EQ(ByWorkload(), 97);
  k = Keys();
  EXPECT_EQ(k["TodayWorkLoad"], "300");
  EXPECT_EQ(k["DailyWorkLoad"], "300");
  EXPECT_EQ(k["WeekWorkLoad"], "300");
  EXPECT_EQ(k["DailyWorkLoadComp"], "0");
  EXPECT_EQ(k["WorkLoadOfDay0"], "300");

  Smart(1500, 0);
  Clock("2026-12-19 09:00:00");
  EXPECT_EQ(ByWorkload(), 11);
  k = Keys();
  EXPECT_EQ(k["WorkLoadOfDay0"], "500");
  EXPECT_EQ(k["WorkLoadOfDay1"], "0");
  EXPECT_EQ(k["TotalDayCnt"], "1");
  EXPECT_EQ(k["DifDayCnt"], "1");
  EXPECT_EQ(k["TodayWorkLoad"], "0");
  EXPECT_EQ(k["DailyWorkLoad"], "250");
  EXPECT_EQ(k["WeekWorkLoad"], "500");
  EXPECT_EQ(k["DailyWorkLoadComp"], "250");
  EXPECT_EQ(k["ChangeDay"], "1");
  EXPECT_EQ(k["lifetime"], "10440000");

  Clock("2026-12-19 10:00:00");
  EXPECT_EQ(ByWorkload(), 11);
  EXPECT_EQ(Keys()["ChangeDay"], "0");

  // CR LF endings, one section.
  const std::string text = Text();
  EXPECT_EQ(text.rfind("[SN-REAL]\r\n", 0), 0u);
  EXPECT_EQ(text.find("\n\n"), std::string::npos);
  EXPECT_EQ(text.find('[', 1), std::string::npos);
}

TEST_F(StateFileTest, PowerLossesAndAFailedDrive) {
  auto by_day = Export<decltype(::GetUnexpectedDiffPowerLossCountByDay)>(
      "GetUnexpectedDiffPowerLossCountByDay");
  auto by_hour = Export<decltype(::GetUnexpectedDiffPowerLossCountByHour)>(
      "GetUnexpectedDiffPowerLossCountByHour");
  auto by_week = Export<decltype(::GetUnexpectedDiffPowerLossCountByWeek)>(
      "GetUnexpectedDiffPowerLossCountByWeek");
  EXPECT_EQ(by_day(5), ~uint64_t{0});  // no drive 5: the file is not touched
  EXPECT_FALSE(fs::exists(state_ / "Workload.ini"));

  Smart(0, 5);
  Clock("2026-12-18 10:05:00");
  EXPECT_EQ(by_hour(0), 0u);
  Smart(0, 8);
  Clock("2026-12-18 10:30:00");
  EXPECT_EQ(by_hour(0), 3u);
  EXPECT_EQ(by_day(0), 3u);
  Smart(0, 20);
  Clock("2026-12-19 10:40:00");
  EXPECT_EQ(by_hour(0), 0u);
  EXPECT_EQ(by_day(0), 0u);
  EXPECT_EQ(by_week(0), 15u);
  EXPECT_EQ(Keys()["iniHourWorkLoad_PowerLossCount"], "20");
}

// A file that became read-only keeps its content while the calls still
// answer from it. Root writes read-only files, so under root the calls after
// the first run are made by a child process that has become "nobody".
TEST_F(StateFileTest, ReadOnlyFileKeepsItsContent) {
  Smart(1000, 0);
  Clock("2026-12-18 09:00:00");
  ByWorkload();
  fs::permissions(state_ / "Workload.ini",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(state_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);
  const std::string before = Text();
  Smart(1500, 0);

  auto later_calls = [&] {
    // A new day, but its "ChangeDay" cannot be written, so the estimate is
    // the stored one, as under the Win32 API.
    Clock("2026-12-19 09:00:00");
    const int32_t first = ByWorkload();
    Clock("2026-12-20 09:00:00");
    const int32_t second = ByWorkload();
    if (first != 97 || second != 97) std::fprintf(stderr, "figures %d %d\n", first, second);
    return first == 97 && second == 97;
  };
  if (geteuid() == 0) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      constexpr uid_t kNobody = 65534;
      if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
      _exit(later_calls() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: wrong figures, 2: cannot become nobody";
  } else {
    EXPECT_TRUE(later_calls());
  }
  EXPECT_EQ(Text(), before);
  fs::permissions(state_, fs::perms::owner_all);
}

// A hostile hand-edited file: values at and beyond every range, not numbers,
// lines that are no key, LF endings. The calls answer within their ranges
// and a new day leaves the day keys consistent again.
TEST_F(StateFileTest, HostileHandEditedFile) {
  {
    std::ofstream out(state_ / "Workload.ini", std::ios::binary);
    out << "garbage line\n\x01\x02\xff\n[SN-REAL]\nstartTodayTime=-9223372036854775808\n"
           "iniTotalWorkLoad=nan\niniTodayWorkLoad=1e400\niniYear=2147483647\niniMonth=-1\n"
           "iniDay=99\nlastYear=0\nlastMonth=0\nlastDay=0\nTotalDayCnt=-2147483648\n"
           "DifDayCnt=2147483647\nWorkLoadOfDay0=-1e308\nWorkLoadOfDay6=inf\n"
           "startTime=99999999999999999999\niniAvgErs=-2147483648\nChangeDay=0x7fffffff\n"
           "lifetime=-5\npercentage=12345\noverlifetime=7\n"
           "startTodayTime_PowerLossCount=1\niniTotalWorkLoad_PowerLossCount=-1\n"
           "iniHourWorkLoad_PowerLossCount=1e300\nlastHour_PowerLossCount=-7\n"
           "[SN-REAL]\nTotalDayCnt=3\n";
  }
  auto by_hour = Export<decltype(::GetUnexpectedDiffPowerLossCountByHour)>(
      "GetUnexpectedDiffPowerLossCountByHour");
  for (const char* day : {"2026-12-18 09:00:00", "2026-12-18 10:00:00", "2026-12-19 09:00:00",
                          "2026-12-20 09:00:00"}) {
    Smart(1000, 5);
    Clock(day);
    const int32_t percentage = ByWorkload();
    EXPECT_GE(percentage, 0) << day;
    EXPECT_LE(percentage, 100) << day;
    by_hour(0);
  }
  const auto k = Keys();
  EXPECT_EQ(k.at("lastDay"), "20");
  EXPECT_EQ(k.at("TodayWorkLoad"), "0");
  EXPECT_EQ(k.at("lastDay_PowerLossCount"), "20");
  EXPECT_EQ(by_hour(0), 0u);                                  // the same hour as the update before
  EXPECT_NE(Text().find("garbage line"), std::string::npos);  // lines kept as they were
}

}  // namespace
}  // namespace orvane
