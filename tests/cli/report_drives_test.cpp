// Which drives orvane's report reads and how it reads them: drives named by
// index, -d or path; drives with faults, that fail IDENTIFY DEVICE or are
// no ATA device; a real drive's dump; the ATA commands a report costs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli_fixture.h"

namespace orvane::cli_test {
namespace {

// A drive named by index, by -d or by /dev/sdX path: the same drive.
TEST_F(CliTest, DrivesChosenByIndexOrPath) {
  for (const char* args : {"1", "-d 1", "/dev/sdb", "-d /dev/sdb", "sdb"}) {
    EXPECT_EQ(Orvane(std::string(args) + " --simulate").status, kWarning) << args;
    const json doc = ParseJson(Orvane(std::string("--simulate --json ") + args).out);
    ASSERT_EQ(doc["drives"].size(), 1u) << args;
    EXPECT_EQ(doc["drives"][0]["serial"], "OVD00000002") << args;
  }
  // --simulate takes the word after it: a drive there gets a hint.
  const Outcome taken = Orvane("--simulate /dev/sdb");
  EXPECT_EQ(taken.status, kNoDrive);
  EXPECT_NE(taken.err.find("name drives before it, or write --simulate=DIR"), std::string::npos)
      << taken.err;
  // Several, and an unsupported one: named drives are reported whatever
  // their support.
  const json doc = ParseJson(Orvane("--simulate --json 2 -d 0").out);
  ASSERT_EQ(doc["drives"].size(), 2u);
  EXPECT_EQ(doc["drives"][0]["index"], 2);
  EXPECT_EQ(doc["drives"][0]["supported"], false);
  EXPECT_EQ(doc["drives"][1]["index"], 0);
}

// Drives with faults: the verdict explains the failed command, the fields
// that need it are null, and the drive is not asked again for a command it
// rejected.
TEST_F(CliTest, FaultsAreExplainedAndNotRetried) {
  struct Case {
    std::string name;
    std::string description_tail;
    int health;
    std::string health_name;
    bool identity_read;
    int smart_commands;  // SMART READ DATA received by the drive
  };
  const std::vector<Case> cases = {
      {"smart aborted", "fault smart error 0x04\n", -123, "SMART READ DATA failed", true, 1},
      {"no smart page", "no-smart\n", -123, "SMART READ DATA failed", true, 1},
      {"smart short", "fault smart short 4\n", -123, "SMART READ DATA failed", true, 1},
      // The report opens each drive once: a drive whose first open fails is
      // not read at all.
      {"first open fails", "fault open fail 1\n", -1, "IDENTIFY DEVICE failed", false, 0},
  };
  const std::string healthy = ReadFile(fs::path(ORVANE_EXAMPLE_DESCRIPTIONS) / "0-healthy.txt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeDrive(healthy + c.description_tail);
    const fs::path log = dir_ / "commands.log";
    fs::remove(log);
    const Outcome run =
        Orvane("--simulate " + Drives() + " --json", {"ORVANE_SIM_LOG=" + log.string()});
    EXPECT_EQ(run.status, kDriveFailed) << run.err;
    const std::string failed =
        c.identity_read ? "SMART READ DATA failed" : "IDENTIFY DEVICE failed";
    EXPECT_EQ(run.err, "orvane: " + (dir_ / "drives" / "0").string() + ": " + failed + "\n");
    const json doc = ParseJson(run.out);
    const json& d = Drive(doc, 0);
    EXPECT_EQ(d["error"], failed);
    EXPECT_EQ(doc["messages"][0]["string"], (dir_ / "drives" / "0").string() + ": " + failed);
    EXPECT_EQ(doc["exit_status"], kDriveFailed);
    EXPECT_EQ(d["health_status"], c.health);
    EXPECT_EQ(d["health_status_name"], c.health_name);
    EXPECT_TRUE(d["smart_version"].is_null());
    EXPECT_TRUE(d["average_erase_count"].is_null());
    EXPECT_TRUE(d["temperature_celsius"].is_null());
    if (c.identity_read) {
      EXPECT_EQ(d["model"], "Orvane Demo SSD 256GB");
      EXPECT_EQ(d["capacity_bytes"], 256060514304ull);
    } else {
      EXPECT_TRUE(d["model"].is_null());
      EXPECT_TRUE(d["capacity_bytes"].is_null());
    }
    int smart = 0;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
      // drive, features, count, lba low/mid/high, device, command
      std::istringstream fields(line);
      std::string drive, features, count, low, mid, high, device, command;
      fields >> drive >> features >> count >> low >> mid >> high >> device >> command;
      if (command == "B0" && features == "D0") ++smart;
    }
    EXPECT_EQ(smart, c.smart_commands);

    const Outcome text = Orvane("--simulate " + Drives());
    EXPECT_NE(text.out.find("  Health:                    " + c.health_name + " (" +
                            std::to_string(c.health) + ")\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("  SMART version:             n/a ("), std::string::npos) << text.out;
  }
}

// A drive that cannot be identified is reported, not left out: its
// verdict, what failed, and the exit status say so.
TEST_F(CliTest, DriveThatFailsIdentifyIsReported) {
  const std::string healthy = ReadFile(fs::path(ORVANE_EXAMPLE_DESCRIPTIONS) / "0-healthy.txt");
  MakeDrive(healthy);
  std::string broken = healthy;
  broken.replace(broken.find("drive 0"), 7, "drive 1");
  MakeDrive(broken + "fault open fail\n");
  const Outcome run = Orvane("--simulate " + Drives());
  EXPECT_EQ(run.status, kDriveFailed) << run.err;
  EXPECT_NE(run.out.find("2 drives"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Drive 1 (support unknown)\n  Path:                      " +
                         (dir_ / "drives" / "1").string() +
                         "\n  Error:                     IDENTIFY DEVICE failed\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("  Health:                    IDENTIFY DEVICE failed (-1)\n"),
            std::string::npos);
  EXPECT_EQ(run.err, "orvane: " + (dir_ / "drives" / "1").string() + ": IDENTIFY DEVICE failed\n");
  const json doc = ParseJson(Orvane("--simulate " + Drives() + " --json").out);
  EXPECT_EQ(Drive(doc, 1)["health_status"], -1);
  EXPECT_EQ(Drive(doc, 1)["error"], "IDENTIFY DEVICE failed");
  EXPECT_TRUE(Drive(doc, 1)["supported"].is_null());
  // --scan shows it too, with what failed in place of the model.
  const Outcome scan = Orvane("--simulate " + Drives() + " --scan");
  EXPECT_EQ(scan.status, kDriveFailed);
  EXPECT_NE(scan.out.find("\n1       " + (dir_ / "drives" / "1").string() +
                          "  -    unknown    -            (IDENTIFY DEVICE failed)\n"),
            std::string::npos)
      << scan.out;
  EXPECT_EQ(Drive(doc, 0)["health_status"], 0);
  EXPECT_FALSE(Drive(doc, 0).contains("error"));
}

// A disk that rejects the ATA pass-through itself (a virtio disk, a USB
// bridge without SAT) is "not an ATA device": no failure, no exit bit, no
// error line, left out of the default report; --scan and --all list it. A
// drive that fails otherwise is a failure still, and --scan shows the model
// of a drive whose SMART READ DATA fails.
TEST_F(CliTest, NotAnAtaDeviceIsListedButNoFailure) {
  std::string healthy = ReadFile(fs::path(ORVANE_EXAMPLE_DESCRIPTIONS) / "0-healthy.txt");
  MakeDrive(healthy);
  auto as_drive = [&](int index, const std::string& fault) {
    std::string text = healthy;
    text.replace(text.find("drive 0"), 7, "drive " + std::to_string(index));
    return text + "fault " + fault + "\n";
  };
  MakeDrive(as_drive(1, "any not-ata"));
  const std::string path1 = (dir_ / "drives" / "1").string();

  const Outcome report = Orvane("--simulate " + Drives());
  EXPECT_EQ(report.status, kGood) << report.err;
  EXPECT_EQ(report.err, "");
  EXPECT_EQ(report.out.find("Drive 1"), std::string::npos) << report.out;

  const Outcome all = Orvane("--simulate " + Drives() + " --all");
  EXPECT_EQ(all.status, kGood) << all.err;
  EXPECT_EQ(all.err, "");
  EXPECT_NE(
      all.out.find("Drive 1 (not an ATA device)\n  Path:                      " + path1 + "\n"),
      std::string::npos)
      << all.out;
  EXPECT_EQ(all.out.find("n/a", all.out.find("Drive 1")), std::string::npos) << "nothing read";

  const Outcome scan = Orvane("--simulate " + Drives() + " --scan");
  EXPECT_EQ(scan.status, kGood) << scan.err;
  EXPECT_NE(scan.out.find(path1 + "  -    unknown    -            (not an ATA device)\n"),
            std::string::npos)
      << scan.out;

  const json doc = ParseJson(Orvane("--simulate " + Drives() + " --all --json").out);
  const json& d = Drive(doc, 1);
  EXPECT_EQ(d["ata_device"], false);
  EXPECT_FALSE(d.contains("error"));
  EXPECT_TRUE(d["health_status"].is_null());
  EXPECT_TRUE(d["model"].is_null());
  EXPECT_EQ(doc["exit_status"], kGood);
  EXPECT_EQ(doc["messages"], json::array());

  const Outcome metrics = Orvane("--simulate " + Drives() + " --all --prometheus");
  EXPECT_EQ(metrics.out.find("orvane_health_status{device=\"" + path1), std::string::npos)
      << "no health series, so no alert";

  // A disk that answered before: the serial number the system has of it
  // has a section in the history file (drive 0 of the same serial wrote
  // it). Then it is a failure; without the history file it cannot be told.
  WriteFile(dir_ / "drives" / "1" / "system-serial", "OVD00000001\n");
  const Outcome before = Orvane("--simulate " + Drives());
  EXPECT_EQ(before.status, kDriveFailed) << before.err;
  EXPECT_EQ(before.err, "orvane: " + path1 +
                            ": IDENTIFY DEVICE failed: the drive (serial number OVD00000001, in "
                            "the history file) rejects the ATA pass-through\n");
  EXPECT_EQ(Orvane("--simulate " + Drives() + " --no-history").status, kGood);
  WriteFile(dir_ / "drives" / "1" / "system-serial", "ANOTHER\n");
  EXPECT_EQ(Orvane("--simulate " + Drives()).status, kGood);

  // Refused otherwise: a failure. SMART refused: --scan keeps the model.
  MakeDrive(as_drive(2, "identify request-fail 5"));
  MakeDrive(as_drive(3, "smart error 0x04"));
  const Outcome failing = Orvane("--simulate " + Drives());
  EXPECT_EQ(failing.status, kDriveFailed) << failing.err;
  EXPECT_NE(failing.err.find((dir_ / "drives" / "2").string() + ": IDENTIFY DEVICE failed"),
            std::string::npos)
      << failing.err;
  EXPECT_EQ(failing.err.find(path1), std::string::npos) << failing.err;
  const Outcome scan2 = Orvane("--simulate " + Drives() + " --scan");
  EXPECT_NE(scan2.out.find("OVD00000001  Orvane Demo SSD 256GB (SMART READ DATA failed)\n"),
            std::string::npos)
      << scan2.out;
}

// The metrics for node_exporter's textfile collector list each drive's up
// state as the exporter's do: 1 for one that answered, 0 for one that
// fails, none for a disk that is no ATA device; with --all, a drive of the
// history file that the system no longer lists is 0 by its serial and the
// device it was last seen at, so that its vanishing between two runs
// alerts, by the labels it had.
TEST_F(CliTest, TheMetricsGiveEachDrivesUpStateAndTheGoneOnes) {
  std::string healthy = ReadFile(fs::path(ORVANE_EXAMPLE_DESCRIPTIONS) / "0-healthy.txt");
  MakeDrive(healthy);
  auto as_drive = [&](int index, const std::string& serial, const std::string& fault) {
    std::string text = healthy;
    text.replace(text.find("drive 0"), 7, "drive " + std::to_string(index));
    text.replace(text.find("OVD00000001"), 11, serial);
    return text + (fault.empty() ? "" : "fault " + fault + "\n");
  };
  MakeDrive(as_drive(1, "OVD00000011", "any not-ata"));
  MakeDrive(as_drive(2, "OVD00000012", "identify request-fail 5"));
  MakeDrive(as_drive(3, "OVD00000013", ""));
  auto up = [&](int index, int value) {
    return "\norvane_drive_up{device=\"" + (dir_ / "drives" / std::to_string(index)).string() +
           "\"} " + std::to_string(value) + "\n";
  };
  const Outcome first = Orvane("--simulate " + Drives() + " --all --prometheus");
  EXPECT_EQ(first.status, kDriveFailed) << first.err;
  EXPECT_NE(first.out.find(up(0, 1)), std::string::npos) << first.out;
  EXPECT_NE(first.out.find(up(2, 0)), std::string::npos) << first.out;
  EXPECT_NE(first.out.find(up(3, 1)), std::string::npos) << first.out;
  EXPECT_EQ(first.out.find("orvane_drive_up{device=\"" + (dir_ / "drives" / "1").string()),
            std::string::npos)
      << "a disk that is no ATA device has nothing to answer";
  EXPECT_EQ(first.out.find("orvane_drive_up{device=\"\""), std::string::npos) << "none gone yet";

  fs::remove_all(dir_ / "drives" / "3");
  const Outcome second = Orvane("--simulate " + Drives() + " --all --prometheus");
  // By the labels it had: its device and its serial.
  EXPECT_NE(second.out.find("\norvane_drive_up{device=\"" + (dir_ / "drives" / "3").string() +
                            "\",serial=\"OVD00000013\"} 0\n"),
            std::string::npos)
      << second.out;
  EXPECT_EQ(second.out.find(up(3, 1)), std::string::npos) << second.out;
  // Of the supported drives only, a drive not listed need not be gone.
  const Outcome supported = Orvane("--simulate " + Drives() + " --prometheus");
  EXPECT_NE(supported.out.find(up(0, 1)), std::string::npos) << supported.out;
  EXPECT_EQ(supported.out.find("serial=\"OVD00000013\""), std::string::npos) << supported.out;
}

// A gone drive keeps the device it was last seen at whatever bytes its
// serial number holds: its path is kept in the section the history file
// names after those bytes, not after the escaped text the report shows.
TEST_F(CliTest, AGoneDriveKeepsItsLastDeviceWhateverItsSerialHolds) {
  const std::string healthy = ReadFile(fs::path(ORVANE_EXAMPLE_DESCRIPTIONS) / "0-healthy.txt");
  for (const std::string serial : {"A\\B",
                                   "A\x01"
                                   "B",
                                   "A\xC3\xA9"}) {
    SCOPED_TRACE(::testing::PrintToString(serial));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "drives");
    std::string text = healthy;
    text.replace(text.find("OVD00000001"), 11, serial);
    MakeDrive(text);
    const Outcome first = Orvane("--simulate " + Drives() + " --all --prometheus");
    EXPECT_EQ(first.status, kGood) << first.err;
    fs::remove_all(dir_ / "drives" / "0");
    const Outcome second = Orvane("--simulate " + Drives() + " --all --prometheus");
    EXPECT_NE(second.out.find("\norvane_drive_up{device=\"" + (dir_ / "drives" / "0").string() +
                              "\",serial=\""),
              std::string::npos)
        << second.out;
  }
}

// A real drive's dump (tests/fixtures/realdrives, README.txt there) copied
// into a virtual drive directory: the report gives what smartctl gives for
// it, and the raw pages come back as the drive sent them.
TEST_F(CliTest, RealDriveDumpAsVirtualDrive) {
  const fs::path fixtures = fs::path(ORVANE_FIXTURES_DIR) / "realdrives";
  const fs::path drive = dir_ / "drives" / "0";
  fs::create_directories(drive);
  fs::copy_file(fixtures / "INTEL_SSDSA2CW120G3--4PC10302.identify.bin", drive / "identify.bin");
  fs::copy_file(fixtures / "INTEL_SSDSA2CW120G3--4PC10302.smartdata.bin", drive / "smart.bin");

  EXPECT_EQ(Orvane("--simulate " + Drives()).status, kNoDrive) << "its firmware has no SF";
  const Outcome run = Orvane("--simulate " + Drives() + " --all --json");
  const json doc = ParseJson(run.out);
  const json& d = Drive(doc, 0);
  EXPECT_EQ(d["supported"], false);
  EXPECT_EQ(d["model"], "INTEL SSDSA2CW120G3");
  EXPECT_EQ(d["serial"], "CVPR109301UZ120LGN");
  EXPECT_EQ(d["firmware"], "4PC10302");
  EXPECT_EQ(d["capacity_bytes"], 120034123776ull);
  EXPECT_EQ(d["capacity_text"], "111.79 GB");
  // Its own word alone could decide its verdict: it gives none here (no
  // thresholds, no self-assessment, no Device Statistics).
  EXPECT_TRUE(d["health_status"].is_null()) << d.dump();
  EXPECT_EQ(d["verdict_rule"], "none_given");

  EXPECT_EQ(Orvane("--simulate " + Drives() + " page 0 identify --raw").out,
            ReadFile(drive / "identify.bin"));
  EXPECT_EQ(Orvane("--simulate " + Drives() + " page 0 smart --raw").out,
            ReadFile(drive / "smart.bin"));
}

// The failing Maxtor of the real dumps (tests/fixtures/realdrives), whose
// self-assessment says a threshold is exceeded and whose Spin_Retry_Count
// is below its threshold: the library's rule said "good" (exit 0); the
// report says bad, with the rule that decided, in every form.
TEST_F(CliTest, AFailingDriveOfAnotherMakerIsBad) {
  const fs::path fixtures = fs::path(ORVANE_FIXTURES_DIR) / "realdrives";
  const fs::path drive = dir_ / "drives" / "0";
  fs::create_directories(drive);
  const std::string name = "Maxtor_96147H8--BAC51KJ0--2";
  fs::copy_file(fixtures / (name + ".identify.bin"), drive / "identify.bin");
  fs::copy_file(fixtures / (name + ".smartdata.bin"), drive / "smart.bin");
  fs::copy_file(fixtures / (name + ".thresholds.bin"), drive / "thresholds.bin");
  WriteFile(drive / "smart-status", "failing\n");

  const Outcome text = Orvane("--simulate " + Drives() + " --all --no-history");
  EXPECT_EQ(text.status & kBad, kBad) << text.out;
  EXPECT_NE(text.out.find("  Health:                    bad (2)\n"
                          "  Verdict rule:              self_assessment_failing\n"
                          "  Verdict decided by:        SMART RETURN STATUS: threshold exceeded\n"
                          "  Self-assessment passed:    no\n"),
            std::string::npos)
      << text.out;
  const json d = Drive(ParseJson(Orvane("--simulate " + Drives() + " --all --json").out), 0);
  EXPECT_EQ(d["health_status"], 2);
  EXPECT_EQ(d["verdict_rule"], "self_assessment_failing");
  EXPECT_EQ(d["smart_status_passed"], false);
  EXPECT_EQ(d["percentage_used"], nullptr) << "no Device Statistics: an old drive";
  const std::string metrics = Orvane("--simulate " + Drives() + " --all --prometheus").out;
  const std::string device = "{device=\"" + drive.string() + "\"}";
  EXPECT_NE(metrics.find("orvane_health_status" + device + " 2\n"), std::string::npos) << metrics;
  EXPECT_NE(metrics.find("orvane_smart_status_passed" + device + " 0\n"), std::string::npos);

  // Through a bridge that gives no registers back: no self-assessment, and
  // its attribute alone makes it bad.
  WriteFile(drive / "faults", "smart-status no-registers\n");
  const json bridged = Drive(ParseJson(Orvane("--simulate " + Drives() + " --all --json").out), 0);
  EXPECT_EQ(bridged["smart_status_passed"], nullptr);
  EXPECT_EQ(bridged["health_status"], 2);
  EXPECT_EQ(bridged["verdict_rule"], "attribute_failing_now");
}

// Not a timed test: the number of ATA commands the full report of one drive
// costs, counted by the virtual drives' command log. The report asks each
// distinct page the drive says it can answer once: IDENTIFY DEVICE, SMART
// READ DATA, SMART RETURN STATUS and SMART READ THRESHOLDS for drives 0, 1
// and 3, and the Level 0 Discovery for drive 0 (the only one whose IDENTIFY
// says Trusted Computing; none of them says General Purpose Logging); at
// most 102 for drive 4, whose version-2 log has 96 pages.
// scripts/count-commands prints the figures.
TEST_F(CliTest, ReportOfOneDriveStaysWithinTheCommandBudget) {
  const fs::path log = dir_ / "commands.log";
  // Every example drive is read: 0, 1 and 3 with IDENTIFY, SMART READ
  // DATA, RETURN STATUS and READ THRESHOLDS, 0 with the discovery too; 2
  // and 5, not supported, with IDENTIFY alone unless --all; the NVMe drive
  // 9 with its two pages; 4 with its workload log too, within 102. With
  // --all, 5 gets the three SMART commands, and 2 too, and the workload
  // log's page, the log directory and the six Device Statistics pages it
  // keeps (00h, 01h, 04h to 07h), as its IDENTIFY says General Purpose
  // Logging.
  const struct {
    const char* args;
    int two, five;  // drive 2's and drive 5's commands
  } cases[] = {
      {"--simulate", 1, 1}, {"--simulate --all --json", 12, 4}, {"--simulate --prometheus", 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    fs::remove(log);
    Orvane(c.args, {"ORVANE_SIM_LOG=" + log.string()});
    auto counts = CommandsPerDrive(log);
    std::map<int, std::set<std::string>> distinct;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) distinct[std::stoi(line)].insert(line);
    for (const auto& [drive, commands] : counts) {
      EXPECT_EQ(commands, static_cast<int>(distinct[drive].size()))
          << "drive " << drive << " was asked a page twice";
    }
    EXPECT_LE(counts[4], 102);
    EXPECT_GT(counts[4], 6) << "the workload log is read";
    counts.erase(4);
    EXPECT_EQ(counts,
              (std::map<int, int>{{0, 5}, {1, 4}, {2, c.two}, {3, 4}, {5, c.five}, {9, 2}}));
  }
}

// A drive named on the command line costs its own pages only: no other
// drive is asked anything (not even IDENTIFY DEVICE for the supported-drive
// scan).
// An NVMe drive is named as an ATA drive is: by the index --scan lists, by
// its node, and costs its two pages alone.
TEST_F(CliTest, ANamedDriveCostsOnlyItsOwnPages) {
  const fs::path log = dir_ / "commands.log";
  const struct {
    const char* args;
    std::map<int, int> commands;
  } cases[] = {{"1 --simulate", {{1, 4}}},
               {"--json /dev/sdd --simulate", {{3, 4}}},
               {"9 --simulate", {{9, 2}}},
               {"sim:9 --json --simulate", {{9, 2}}},
               {"9 0 --simulate", {{0, 5}, {9, 2}}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    fs::remove(log);
    const Outcome run = Orvane(c.args, {"ORVANE_SIM_LOG=" + log.string()});
    // Found and read (drives 1 and 3 are worn and bad: bits 4 and 8).
    EXPECT_EQ(run.status & (kUsage | kDriveFailed | kNoDrive), 0) << run.err;
    EXPECT_EQ(CommandsPerDrive(log), c.commands);
    if (c.commands.count(9) != 0) {
      EXPECT_NE(run.out.find("OVN00000009"), std::string::npos) << run.out;
    }
  }
  // An NVMe drive named alone: its report opens with it, not with a count
  // of ATA drives that are not there.
  const Outcome nvme = Orvane("9 --simulate");
  EXPECT_EQ(nvme.out.substr(0, nvme.out.find('\n')),
            "1 NVMe drive (virtual drives from " ORVANE_EXAMPLE_DRIVES ")")
      << nvme.out;
  EXPECT_EQ(nvme.out.find("supported drive"), std::string::npos) << nvme.out;
}

}  // namespace
}  // namespace orvane::cli_test
