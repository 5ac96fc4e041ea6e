// The history logic as Orvane.dll runs it, under Wine: the value texts
// (formatted and parsed without the C library's locale), the clock stamp and
// the daily workload history's worked sequence on a real Workload.ini through
// the Win32 profile API, key by key.
#include <windows.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <string>

#include "checks.h"
#include "history/clock.h"
#include "history/daily_history.h"
#include "platform/windows/windows_platform.h"
#include "text/number_text.h"

namespace orvane::wintest {
namespace {

using platform::LocalTime;

void CheckValueTexts() {
  using namespace history;
  using namespace text;
  // 250.5 gives 250 and 251.5 gives 252, so a half goes to the even neighbour. 1e20 lies beyond 64
  // bits and must still come out with every digit.
  const struct {
    double value;
    const char* text;
  } wholes[] = {
      {1000, "1000"}, {250.5, "250"}, {251.5, "252"}, {-2, "-2"}, {1e20, "100000000000000000000"}};
  for (const auto& w : wholes) {
    Check(FormatWhole(w.value) == w.text, "FormatWhole(%g) is %s, not %s", w.value,
          FormatWhole(w.value).c_str(), w.text);
  }
  Check(FormatSixDecimals(2592000.0) == "2592000.000000", "FormatSixDecimals: %s",
        FormatSixDecimals(2592000.0).c_str());
  // A negative stamp is printed as its unsigned 64-bit pattern, so -1 becomes 2^64 - 1.
  Check(FormatStamp(-1) == "18446744073709551615", "FormatStamp(-1): %s", FormatStamp(-1).c_str());
  // Parsing skips a leading blank, accepts hexadecimal and stops at the first character that does
  // not fit: "1e3x" still gives 1000.
  Check(ParseDouble(" 2.5") == 2.5 && ParseDouble("0x10") == 16 && ParseDouble("1e3x") == 1000,
        "ParseDouble");
  // Out-of-range text is no error: too large gives infinity, too small gives 0.
  Check(std::isinf(ParseDouble("1e400")) && ParseDouble("1e-400") == 0, "ParseDouble range");
  // One below the smallest value stays at INT64_MIN instead of wrapping round to a positive
  // number.
  Check(
      ParseInt64("63049365674") == 63049365674LL && ParseInt64("-9223372036854775809") == INT64_MIN,
      "ParseInt64");
  // The stamp counts 12 months of 30 days to a year: ((2026 * 12 + 12) * 30 + 18) * 86400 + 41 *
  // 60 + 14 = 63049365674. It is therefore no true count of elapsed seconds.
  Check(ClockStamp(2026, 12, 18, 0, 41, 14) == 63049365674LL, "ClockStamp");
  // This one follows the real Gregorian calendar, with 1 January of year 1 as day 1: 739616 days
  // before 2026, plus day 352 of the year.
  Check(CalendarDayNumber(2026, 12, 18) == 739968, "CalendarDayNumber");
}

// A host that set a locale with a decimal comma: the value texts keep their
// point, and a point still reads.
void CheckValueTextsUnderGermanLocale() {
  using namespace history;
  using namespace text;
  // Without the locale the checks below would run under the "C" locale and prove nothing, so its
  // absence counts as a failure and ends the function.
  if (!Check(std::setlocale(LC_ALL, "German_Germany.1252") != nullptr,
             "setlocale(LC_ALL, \"German_Germany.1252\") failed")) {
    return;
  }
  Check(FormatSixDecimals(1.5) == "1.500000", "FormatSixDecimals(1.5) under German: %s",
        FormatSixDecimals(1.5).c_str());
  Check(FormatWhole(250.5) == "250", "FormatWhole(250.5) under German: %s",
        FormatWhole(250.5).c_str());
  Check(ParseDouble("1.5") == 1.5, "ParseDouble(\"1.5\") under German");
  // The locale belongs to the whole process, so it is put back before the later checks run.
  std::setlocale(LC_ALL, "C");
}

// Orvane.dll's profile backend with a clock of the test's own.
class TestPlatform final : public platform::PlatformWrapper {
 public:
  TestPlatform() : PlatformWrapper(backend_) {}
  LocalTime GetLocalTime() override { return now; }
  LocalTime now;

 private:
  platform::windows_backend::WindowsPlatform backend_;
};

std::string Key(const char* key) {
  char buffer[64] = {};
  // Reads the file past the backend under test. The ".\\" matters: the profile API looks up a bare
  // file name in the Windows directory. The default text tells an absent key from an empty one.
  GetPrivateProfileStringA("SN1", key, "<missing>", buffer, sizeof buffer, ".\\Workload.ini");
  return buffer;
}

void CheckWorkedSequence() {
  TestPlatform platform;
  auto update = [&](std::uint64_t total, LocalTime now) {
    platform.now = now;
    // Each update opens a new profile, so what one run leaves for the next has to pass through the
    // file. The commit comes before Key() reads it.
    auto profile = platform.OpenProfile(history::kStateFilePath);
    history::StateSection state(*profile, "SN1");
    history::DailyFigures figures;
    history::UpdateWorkloadHistory(platform, state, &figures, total);
    profile->Commit();
    return figures;
  };
  // The first total becomes the baseline: 1300 later the same day then counts as 300, not 1300.
  update(1000, {2026, 12, 18, 9, 0, 0});
  Check(Key("iniTotalWorkLoad") == "1000", "first run: iniTotalWorkLoad %s",
        Key("iniTotalWorkLoad").c_str());
  const auto same_day = update(1300, {2026, 12, 18, 17, 0, 0});
  Check(same_day.today == 300 && Key("WorkLoadOfDay0") == "300", "same day: today %g, slot 0 %s",
        same_day.today, Key("WorkLoadOfDay0").c_str());
  // Day 0 closes at 1500 - 1000 = 500, including the 200 added since the last update of the day
  // before. The new day starts at 0, and the daily figure is 500 / 2 = 250.
  const auto next_day = update(1500, {2026, 12, 19, 9, 0, 0});
  const struct {
    const char* key;
    const char* value;
  } keys[] = {{"WorkLoadOfDay0", "500"}, {"WorkLoadOfDay1", "0"},      {"TotalDayCnt", "1"},
              {"DifDayCnt", "1"},        {"TodayWorkLoad", "0"},       {"DailyWorkLoad", "250"},
              {"WeekWorkLoad", "500"},   {"DailyWorkLoadComp", "250"}, {"ChangeDay", "1"}};
  for (const auto& k : keys) {
    Check(Key(k.key) == k.value, "next day: %s is %s, not %s", k.key, Key(k.key).c_str(), k.value);
  }
  Check(next_day.week == 500 && next_day.daily == 250, "next day's figures");
  // Same date and same total: ChangeDay marks only the update that first sees a new date, so it
  // must fall back to 0.
  update(1500, {2026, 12, 19, 10, 0, 0});
  Check(Key("ChangeDay") == "0", "ChangeDay after the next update: %s", Key("ChangeDay").c_str());
}

}  // namespace
}  // namespace orvane::wintest

int main() {
  using namespace orvane::wintest;
  char temp[MAX_PATH];
  GetTempPathA(sizeof temp, temp);
  // GetTempPathA ends its result with a backslash, so the name is appended directly. The process
  // id keeps simultaneous runs apart.
  const std::string dir =
      std::string(temp) + "orvane-history-test-" + std::to_string(GetCurrentProcessId());
  CreateDirectoryA(dir.c_str(), nullptr);
  // Workload.ini is named relative to the current directory, so this must precede the history
  // checks.
  SetCurrentDirectoryA(dir.c_str());
  CheckValueTexts();
  CheckValueTextsUnderGermanLocale();
  CheckWorkedSequence();
  DeleteFileA("Workload.ini");
  // Windows does not remove a directory that is a process's current one, so step out first.
  SetCurrentDirectoryA(temp);
  // Removal succeeds only on an empty directory, which makes it a check for stray files as well.
  Check(RemoveDirectoryA(dir.c_str()) != 0, "the test left a file in %s", dir.c_str());
  return Finish("history_test");
}
