// The report's lifetime and history rows over runs with the clock stepped,
// the history file they keep, and orvane history of it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "cli_fixture.h"

namespace orvane::cli_test {
namespace {

// The lifetime and history rows: the history file in the state directory,
// created on first use; the clock stepped between runs and the drive's
// counters grown.
class HistoryCliTest : public CliTest {
 protected:
  void SetCounters(std::uint64_t workload, std::uint64_t power_losses) {
    MakeDrive(
        "drive 0\nserial HIST0001\nfirmware SFA1\npe-cycle-field 30\n"
        "attribute 0x09 100\nattribute 0xA4 100\nattribute 0xF1 " +
        std::to_string(workload) + "\nattribute 0xC0 " + std::to_string(power_losses) + "\n");
  }
  json At(const std::string& clock, const std::string& more = "") {
    const Outcome run = Orvane("--simulate " + Drives() + " --json --state-dir " +
                                   Quote((dir_ / "mine").string()) + " " + more,
                               {"ORVANE_SIM_CLOCK=" + clock});
    EXPECT_EQ(run.err, "");
    return ParseJson(run.out);
  }
};

TEST_F(HistoryCliTest, LifetimeWorkloadAndPowerLossRows) {
  SetCounters(1000, 5);
  json d = Drive(At("2026-12-18 09:10:00"), 0);
  EXPECT_TRUE(fs::exists(dir_ / "mine" / "Workload.ini"));
  EXPECT_FALSE(fs::exists(dir_ / "state"));  // --state-dir, not the default
  EXPECT_FALSE(fs::exists(fs::current_path() / "Workload.ini"));
  EXPECT_EQ(d["lifetime_percent"], 97);  // (1 - 100 / 3000) x 100, rounded
  EXPECT_EQ(d["lifetime_days"], 1044);
  // The first run takes the baseline: no rate learnt, no estimate (the
  // state file keeps the export's baseline all the same).
  EXPECT_TRUE(d["lifetime_by_workload_percent"].is_null());
  EXPECT_TRUE(d["lifetime_by_workload_days"].is_null());
  EXPECT_NE(ReadFile(dir_ / "mine" / "Workload.ini").find("percentage=97"), std::string::npos);
  EXPECT_EQ(d["workload_today"], 0);
  EXPECT_EQ(d["power_losses_this_hour"], 0);

  SetCounters(1300, 8);
  d = Drive(At("2026-12-18 09:40:00"), 0);
  EXPECT_EQ(d["workload_today"], 300);
  EXPECT_EQ(d["workload_this_week"], 300);
  EXPECT_EQ(d["power_losses_this_hour"], 3);
  EXPECT_EQ(d["power_losses_today"], 3);
  EXPECT_EQ(d["power_losses_this_week"], 3);
  EXPECT_TRUE(d["lifetime_by_workload_percent"].is_null()) << "the same day: still the baseline";

  SetCounters(1500, 20);
  d = Drive(At("2026-12-19 09:50:00"), 0);
  EXPECT_EQ(d["workload_today"], 0);
  EXPECT_EQ(d["workload_this_week"], 500);
  EXPECT_EQ(d["power_losses_this_hour"], 0);  // the same hour of the next day is a new hour
  EXPECT_EQ(d["power_losses_this_week"], 15);
  EXPECT_EQ(d["lifetime_by_workload_percent"], 11);  // recomputed on the new day
  EXPECT_EQ(d["lifetime_by_workload_days"], 120);

  // The text report has the rows too; the history view reads the file alone.
  const Outcome text =
      Orvane("--simulate " + Drives() + " --state-dir " + Quote((dir_ / "mine").string()),
             {"ORVANE_SIM_CLOCK=2026-12-19 10:00:00"});
  auto row = [&](const std::string& label) {  // the value of a row, whatever the label width
    const auto at = text.out.find("  " + label + ":");
    if (at == std::string::npos) return std::string("<no row>");
    const auto end = text.out.find('\n', at);
    const auto value = text.out.find_first_not_of(' ', at + label.size() + 3);
    return text.out.substr(value, end - value);
  };
  EXPECT_EQ(row("Lifetime, rate (%)"), "11") << text.out;
  EXPECT_EQ(row("Power losses this week"), "15") << text.out;
  const Outcome history = Orvane("history --state-dir " + Quote((dir_ / "mine").string()));
  EXPECT_EQ(history.status, kGood) << history.err;
  EXPECT_EQ(history.out,
            "1 drive in " + (dir_ / "mine" / "Workload.ini").string() +
                "\n\n"
                "Drive HIST0001\n"
                "  Date            Workload                            Power losses\n"
                "  2026-12-18           500  ########################            15  "
                "########################\n"
                "  2026-12-19             0                                       0\n");
  const json view =
      ParseJson(Orvane("history 1 --json --state-dir " + Quote((dir_ / "mine").string())).out);
  EXPECT_EQ(view["drives"], json::parse(R"([{"section": "HIST0001", "kind": "ata", "days": [
      {"date": "2026-12-19", "workload": 0, "power_losses": 0, "read_gib": null,
       "written_gib": null, "sectors_read": null, "sectors_written": null}]}])"));
}

TEST_F(HistoryCliTest, DefaultStateDirectoryAndNoHistory) {
  SetCounters(1000, 5);
  const Outcome none = Orvane("--simulate " + Drives() + " --json --no-history");
  const json d = Drive(ParseJson(none.out), 0);
  EXPECT_EQ(d.count("lifetime_by_workload_percent"), 0u);
  EXPECT_EQ(d.count("power_losses_today"), 0u);
  EXPECT_EQ(d["lifetime_percent"], 97);  // writes no file
  EXPECT_FALSE(fs::exists(dir_ / "state"));
  const Outcome missing = Orvane("history");
  EXPECT_EQ(missing.status, kNoDrive);
  EXPECT_NE(
      missing.err.find("no history file " + (dir_ / "state" / "orvane" / "Workload.ini").string()),
      std::string::npos)
      << missing.err;

  EXPECT_EQ(Orvane("--simulate " + Drives()).status, kGood);
  EXPECT_TRUE(fs::exists(dir_ / "state" / "orvane" / "Workload.ini"));
  EXPECT_EQ(Orvane("history").status, kGood);
  EXPECT_EQ(Orvane("history 8").status, kUsage);
  EXPECT_EQ(Orvane("history --no-history").status, kUsage);
}

// A drive of another maker with Device Statistics: orvane history shows its
// rings of logical sectors read and written by day, after the exports'
// columns (theirs 0: the exports are called for every drive), in sectors
// (the file keeps no sector size), in text and JSON.
TEST_F(HistoryCliTest, DeviceStatisticsRingsInLogicalSectors) {
  auto set = [&](std::uint64_t read, std::uint64_t written) {
    MakeDrive(
        "drive 0\nserial STAT0001\nfirmware XX01\nattribute 0x09 100\n"
        "device-statistic 1 0x28 " +
        std::to_string(read) + "\ndevice-statistic 1 0x18 " + std::to_string(written) + "\n");
  };
  set(500, 1000);
  At("2026-12-18 09:10:00", "--all");
  set(800, 1600);
  At("2026-12-18 09:40:00", "--all");
  set(900, 2000);
  At("2026-12-19 09:50:00", "--all");
  const std::string state = Quote((dir_ / "mine").string());
  const Outcome history = Orvane("history --state-dir " + state);
  EXPECT_EQ(history.status, kGood) << history.err;
  EXPECT_EQ(history.out,
            "1 drive in " + (dir_ / "mine" / "Workload.ini").string() +
                "\n\n"
                "Drive STAT0001\n"
                "  Date            Workload                            Power losses"
                "                            Sectors read  Sectors written\n"
                "  2026-12-18             0                                       0"
                "                                     400             1000  "
                "########################\n"
                "  2026-12-19             0                                       0"
                "                                       0                0\n"
                "  (logical sectors: the history file does not keep the drive's sector size)\n");
  const json view = ParseJson(Orvane("history --json --state-dir " + state).out);
  EXPECT_EQ(view["drives"], json::parse(R"([{"section": "STAT0001", "kind": "ata", "days": [
      {"date": "2026-12-18", "workload": 0, "power_losses": 0, "read_gib": null,
       "written_gib": null, "sectors_read": 400, "sectors_written": 1000},
      {"date": "2026-12-19", "workload": 0, "power_losses": 0, "read_gib": null,
       "written_gib": null, "sectors_read": 0, "sectors_written": 0}]}])"));
}

// A drive with an empty serial number keeps its history in the section of
// the empty name: its keys stand before any section line.
TEST_F(HistoryCliTest, EmptySerialNumber) {
  MakeDrive("drive 0\nfirmware SFA1\npe-cycle-field 30\nattribute 0xA4 100\n");
  At("2026-12-18 09:00:00");
  const json d = Drive(At("2026-12-19 09:00:00"), 0);
  EXPECT_EQ(d["lifetime_by_workload_percent"], 0);  // no power-on hours: 1 hour
  EXPECT_EQ(d["lifetime_by_workload_days"], 1);
  EXPECT_EQ(ReadFile(dir_ / "mine" / "Workload.ini").rfind("curTodayTime=", 0), 0u);
  const Outcome history = Orvane("history --state-dir " + Quote((dir_ / "mine").string()));
  EXPECT_NE(history.out.find("Drive (empty serial number)\n"), std::string::npos) << history.out;
}

// A serial number holding ']' names a section the library reads whole
// (the header's last ']' ends the name): its history is listed by `orvane
// history`, as the report wrote it.
TEST_F(HistoryCliTest, SerialWithABracket) {
  MakeDrive("drive 0\nserial AB]CD\nfirmware SFA1\npe-cycle-field 30\nattribute 0xF1 100\n");
  At("2026-12-18 09:00:00");
  MakeDrive("drive 0\nserial AB]CD\nfirmware SFA1\npe-cycle-field 30\nattribute 0xF1 400\n");
  const json d = Drive(At("2026-12-19 09:00:00"), 0);
  EXPECT_EQ(d["workload_this_week"], 300);
  EXPECT_NE(ReadFile(dir_ / "mine" / "Workload.ini").find("[AB]CD]\r\n"), std::string::npos);
  const json view =
      ParseJson(Orvane("history --json --state-dir " + Quote((dir_ / "mine").string())).out);
  ASSERT_EQ(view["drives"].size(), 1u) << view.dump();
  EXPECT_EQ(view["drives"][0]["section"], "AB]CD");
  EXPECT_EQ(view["drives"][0]["days"][0]["workload"], 300);
}

// A state file that is no regular file (a FIFO nobody writes, a link to
// /dev/zero) ends `orvane history` and the report at once, with no
// unbounded read, and is not replaced.
TEST_F(HistoryCliTest, StateFileThatIsNoRegularFile) {
  SetCounters(1000, 5);
  const fs::path state = dir_ / "mine";
  for (const char* kind : {"fifo", "zero"}) {
    SCOPED_TRACE(kind);
    fs::remove_all(state);
    fs::create_directories(state);
    const fs::path file = state / "Workload.ini";
    if (std::string(kind) == "fifo") {
      ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    } else {
      fs::create_symlink("/dev/zero", file);
    }
    const std::string unreadable = "state file unreadable: " + file.string();
    const Outcome history = Orvane("history --state-dir " + Quote(state.string()));
    EXPECT_EQ(history.status, kHistoryFailed) << history.err;
    EXPECT_NE(history.err.find(unreadable), std::string::npos) << history.err;
    const Outcome report =
        Orvane("--simulate " + Drives() + " --json --state-dir " + Quote(state.string()),
               {"ORVANE_SIM_CLOCK=2026-12-18 09:00:00"});
    EXPECT_EQ(report.status, kHistoryFailed) << report.err;
    const auto drive = Drive(ParseJson(report.out), 0);
    // The drive's own figures all the same: (1 - 100 / 3000) x 100.
    EXPECT_EQ(drive["lifetime_percent"], 97);
    EXPECT_TRUE(drive["workload_today"].is_null());
    EXPECT_EQ(fs::symlink_status(file).type(),
              std::string(kind) == "fifo" ? fs::file_type::fifo : fs::file_type::symlink);
  }
}

// A stored ring value as large as 2^63 - 1 gives a full bar, and a small
// one beside it a bar of one mark.
TEST_F(HistoryCliTest, HugeStoredValuesGiveWholeBars) {
  fs::create_directories(dir_ / "mine");
  std::string file = "[BIG]\r\nTotalDayCnt=2\r\niniYear=2026\r\niniMonth=12\r\niniDay=18\r\n";
  file +=
      "WorkLoadOfDay0=9223372036854775807\r\nWorkLoadOfDay1=1\r\nWorkLoadOfDay2="
      "9223372036854775806\r\n";
  WriteFile(dir_ / "mine" / "Workload.ini", file);
  const Outcome history = Orvane("history --state-dir " + Quote((dir_ / "mine").string()));
  EXPECT_EQ(history.status, kGood) << history.err;
  EXPECT_NE(history.out.find("9223372036854775807  ######################## "), std::string::npos)
      << history.out;
  EXPECT_NE(history.out.find(" 1  #  "), std::string::npos) << history.out;
  EXPECT_NE(history.out.find("9223372036854775806  ####################### "), std::string::npos)
      << history.out;
}

// `orvane history` over a file of many drives reads each section once.
TEST_F(HistoryCliTest, ManySections) {
  fs::create_directories(dir_ / "mine");
  std::string file;
  for (int i = 0; i < 20000; ++i) {
    file += "[S" + std::to_string(i) +
            "]\r\nTotalDayCnt=0\r\niniYear=2026\r\niniMonth=12\r\n"
            "iniDay=18\r\nWorkLoadOfDay0=" +
            std::to_string(i) + "\r\n";
  }
  WriteFile(dir_ / "mine" / "Workload.ini", file);
  const json view =
      ParseJson(Orvane("history --json --state-dir " + Quote((dir_ / "mine").string())).out);
  ASSERT_EQ(view["drives"].size(), 20000u);
  EXPECT_EQ(view["drives"][19999]["days"][0]["workload"], 19999);
}

// A report over 200 drives killed (SIGKILL) inside its update of the state
// file leaves the file as it was or as the whole report writes it, never a
// part: killed halfway through writing the new content or just before the
// rename that puts it in place, the old file; just after the rename, the
// whole new one. kill_point.cpp, preloaded, kills at each point and says so.
TEST_F(HistoryCliTest, KilledReportLeavesTheOldOrTheWholeNewFile) {
  // 200 drives, one description each.
  std::string files;
  for (int d = 0; d < 200; ++d) {
    const fs::path file = dir_ / ("drive-" + std::to_string(d) + ".txt");
    WriteFile(file, "drive " + std::to_string(d) + "\nserial K" + std::to_string(d) +
                        "\nfirmware SFA1\nattribute 0xF1 " + std::to_string(1000 + d) +
                        "\nattribute 0xC0 3\n");
    files += " " + Quote(file.string());
  }
  ASSERT_EQ(std::system((Quote(ORVANE_MKDRIVE) + " " + Drives() + files + " >/dev/null").c_str()),
            0);
  const fs::path state = dir_ / "mine";
  const fs::path reference = dir_ / "reference";
  const std::string report = "--simulate " + Drives() + " --state-dir ";
  ASSERT_EQ(Orvane(report + Quote(state.string()) + " >/dev/null",
                   {"ORVANE_SIM_CLOCK=2026-12-10 09:00:00"})
                .status,
            kGood);
  std::string old_text = ReadFile(state / "Workload.ini");
  ASSERT_FALSE(old_text.empty());
  struct Case {
    const char* point;
    bool whole;  // the whole new file; else the old one
  };
  const Case cases[] = {{"write", false}, {"rename", false}, {"renamed", true}};
  int day = 11;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.point);
    const std::string clock = "2026-12-" + std::to_string(day++) + " 09:00:00";
    // The whole new file, from an uninterrupted report on a copy.
    fs::remove_all(reference);
    fs::create_directories(reference);
    fs::copy_file(state / "Workload.ini", reference / "Workload.ini");
    Orvane(report + Quote(reference.string()) + " >/dev/null", {"ORVANE_SIM_CLOCK=" + clock});
    const std::string new_text = ReadFile(reference / "Workload.ini");
    ASSERT_NE(new_text, old_text) << "the report of " << clock << " changes the file";
    // The same report, killed at the point.
    const Outcome killed =
        Orvane(report + Quote(state.string()) + " >/dev/null",
               {"ORVANE_SIM_CLOCK=" + clock, std::string("LD_PRELOAD=") + ORVANE_KILL_POINT,
                std::string("ORVANE_TEST_KILL_AT=") + c.point});
    EXPECT_NE(killed.status, kGood);
    ASSERT_NE(killed.err.find(std::string("kill point: ") + c.point), std::string::npos)
        << "the report ended before the point: " << killed.err;
    const std::string now = ReadFile(state / "Workload.ini");
    if (c.whole) {
      EXPECT_TRUE(now == new_text)
          << "not the whole new file: " << now.size() << " bytes of " << new_text.size();
    } else {
      EXPECT_TRUE(now == old_text)
          << "not the old file: " << now.size() << " bytes of " << old_text.size();
    }
    old_text = now;
  }
  // The temporary file a kill left is cleared by the next update, which
  // then completes.
  EXPECT_EQ(Orvane(report + Quote(state.string()) + " >/dev/null",
                   {"ORVANE_SIM_CLOCK=2026-12-20 09:00:00"})
                .status,
            kGood);
  EXPECT_FALSE(fs::exists(state / "Workload.ini.tmp"));
  EXPECT_NE(ReadFile(state / "Workload.ini"), old_text);
}

}  // namespace
}  // namespace orvane::cli_test
