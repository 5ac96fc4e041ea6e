// The simulated backend: the faults grammar, and virtual drive directories
// read as libOrvaneSim.so reads them.
#include "platform/sim/sim_platform.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "ata/commands.h"
#include "orvane/orvane.h"
#include "vdrive/page_builder.h"

namespace orvane::platform::sim {
namespace {

namespace fs = std::filesystem;

// Parses one text holding every kind of line, then checks the accepted rules and the refused lines
// apart. The nine good lines are 2 to 10, so `rules[i]` comes from line i + 2; the refused ones
// are 12 to 19, so `errors[i]` comes from line i + 12.
TEST(FaultsGrammar, RulesAndErrors) {
  std::vector<std::string> errors;
  // The adjacent literals join into one string. Comment and blank lines give neither a rule nor an
  // error but still count in the numbering, which is why the first refused line is 12.
  const auto rules = ParseFaults(
      "# comment\n"
      "open fail\n"
      "open fail 2   # only the second open\n"
      "identify request-fail 50\n"
      "smart error 0x04\n"
      "log 80 03 short 7\n"
      "log 81 untouched\n"
      "log short\n"
      "trusted 01 0100 error 4\n"
      "any request-fail 0x1F\n"
      "\n"
      "identify fail\n"                 // fail goes with open
      "open error 4\n"                  // open only fails
      "smart error\n"                   // missing number
      "log 8 untouched\n"               // AA is two hex digits: '8' is no action
      "disk fail\n"                     // unknown target
      "smart short x\n"                 // bad number
      "smart untouched 3\n"             // untouched takes no number
      "smart-status no-registers 1\n",  // nor does no-registers
      &errors);
  ASSERT_EQ(rules.size(), 9u);
  EXPECT_EQ(rules[0].target, FaultTarget::kOpen);
  // A bare `open fail` keeps 0 as its value, which sets it apart from `open fail 2`, where the
  // number picks one open.
  EXPECT_EQ(rules[0].value, 0u);
  EXPECT_EQ(rules[1].value, 2u);
  EXPECT_EQ(rules[2].action, FaultAction::kRequestFail);
  EXPECT_EQ(rules[2].value, 50u);
  EXPECT_EQ(rules[3].action, FaultAction::kError);
  EXPECT_EQ(rules[3].value, 4u);
  EXPECT_EQ(rules[4].selector_a, 0x80);
  EXPECT_EQ(rules[4].selector_b, 0x03);
  EXPECT_EQ(rules[4].value, 7u);
  EXPECT_EQ(rules[5].selector_a, 0x81);
  // A selector that is left out is held as -1, since 0 is itself a selector that a rule can name.
  EXPECT_EQ(rules[5].selector_b, -1);
  // `log short` without a number parses to the value 1, unlike `smart error`, which is refused
  // when its number is missing.
  EXPECT_EQ(rules[6].value, 1u);
  EXPECT_EQ(rules[6].selector_a, -1);
  EXPECT_EQ(rules[7].selector_a, 0x01);
  EXPECT_EQ(rules[7].selector_b, 0x0100);
  // Values may be decimal or carry a 0x prefix (50 above, 0x1F here), whereas selectors are bare
  // hex digits: `80` gives 0x80.
  EXPECT_EQ(rules[8].value, 0x1Fu);
  ASSERT_EQ(errors.size(), 8u);
  // `rfind(prefix, 0)` can match at position 0 alone, so this asks whether the message starts with
  // the prefix.
  EXPECT_EQ(errors[0].rfind("line 12:", 0), 0u);
}

// A disk that is not an ATA device: its requests come back undelivered with
// the code the engine takes for that; the rule takes no number, and goes
// with a command target only.
TEST(FaultsGrammar, NotAta) {
  std::vector<std::string> errors;
  const auto rules =
      ParseFaults("any not-ata\nidentify not-ata\nany not-ata 5\nopen not-ata\n", &errors);
  ASSERT_EQ(rules.size(), 2u);
  for (const FaultRule& rule : rules) {
    EXPECT_EQ(rule.action, FaultAction::kRequestFail);
    // `not-ata` has no action of its own: it parses to a request failure that carries this fixed
    // code, so whatever handles `request-fail` handles it too.
    EXPECT_EQ(rule.value, platform::kErrorNotAtaDevice);
  }
  EXPECT_EQ(rules[1].target, FaultTarget::kIdentify);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], "line 3: unexpected '5'");
  EXPECT_EQ(errors[1].rfind("line 4:", 0), 0u);
}

// Runs each one-line rule against one command. A command is its target and two selectors, with -1
// where the target has none; a selector missing from the rule matches any value, as `log 80` does
// with page 5.
TEST(FaultsGrammar, Matching) {
  struct Case {
    const char* rule;
    CommandKind command;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"log 80 untouched", {FaultTarget::kLog, 0x80, 5}, true},
      {"log 80 untouched", {FaultTarget::kLog, 0x81, 5}, false},
      {"log 80 untouched", {FaultTarget::kSmart, -1, -1}, false},
      // Selector 00 names log 0x00 or protocol 0x00, never "any".
      {"log 00 error 0x04", {FaultTarget::kLog, 0x80, 0}, false},
      {"log 00 error 0x04", {FaultTarget::kLog, 0x00, 7}, true},
      {"log 80 00 error 0x04", {FaultTarget::kLog, 0x80, 1}, false},
      {"log 80 00 error 0x04", {FaultTarget::kLog, 0x80, 0}, true},
      {"trusted 00 error 4", {FaultTarget::kTrusted, 0x01, 0x0100}, false},
      {"trusted 01 0000 error 4", {FaultTarget::kTrusted, 0x01, 0x0100}, false},
      {"trusted 01 0000 error 4", {FaultTarget::kTrusted, 0x01, 0x0000}, true},
      {"log error 4", {FaultTarget::kLog, 0x00, 0}, true},
      {"any error 4", {FaultTarget::kIdentify, -1, -1}, true},
      // SMART READ DATA, READ THRESHOLDS and RETURN STATUS apart.
      {"smart error 4", {FaultTarget::kThresholds, -1, -1}, false},
      {"thresholds error 4", {FaultTarget::kThresholds, -1, -1}, true},
      {"thresholds error 4", {FaultTarget::kSmart, -1, -1}, false},
      {"smart-status no-registers", {FaultTarget::kSmartStatus, -1, -1}, true},
      {"smart-status no-registers", {FaultTarget::kSmart, -1, -1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    // Passing null for the errors is allowed, and the last line needs no newline. The size check
    // that follows keeps `rules[0]` valid should a rule in the table fail to parse.
    const auto rules = ParseFaults(c.rule, nullptr);
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(RuleMatches(rules[0], c.command), c.matches);
  }
}

// Gives each test a fresh drive folder in which only drive 2 exists, with an identify page and one
// log page. Tests add or replace files after `UseDriveDirectory`, which works because the files
// are looked up when a command or query needs them.
class DriveDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name in the path keeps the tests of this fixture apart, and `remove_all` clears
    // what an interrupted run may have left under the same name.
    root_ = fs::temp_directory_path() /
            ("orvane-sim-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "2");
    Write("2/identify.bin", std::string(512, 'I'));
    Write("2/log-80-0A.bin", std::string(512, 'L'));  // hex digits in either case
    sim_.UseDriveDirectory(root_.string());
  }
  void TearDown() override { fs::remove_all(root_); }
  void Write(const std::string& name, const std::string& bytes) {
    // The temporary stream is destroyed at the end of the statement, so the bytes are flushed and
    // the file closed before the next command reads it.
    std::ofstream(root_ / name, std::ios::binary) << bytes;
  }

  fs::path root_;
  SimPlatform sim_;
  std::uint8_t page_[512] = {};
};

TEST_F(DriveDirectoryTest, PagesFromFiles) {
  ASSERT_EQ(ata::AtaIdentifyDevice(sim_, 2, page_), 0);
  EXPECT_EQ(page_[0], 'I');
  ASSERT_EQ(ata::AtaReadLogExt(sim_, 2, 0x80, 0x0A, 1, page_), 0);
  // The last byte of the sector shows that the whole 512 bytes arrived, not just the beginning.
  EXPECT_EQ(page_[511], 'L');
  EXPECT_EQ(ata::AtaSmartReadData(sim_, 2, page_), -1);  // no smart.bin: aborted
  // A command that fails is still recorded, so the last entry is the SMART read that was just
  // aborted.
  EXPECT_EQ(sim_.commands().back().current.bytes[wire::kCommand], 0xB0);
  EXPECT_EQ(ata::AtaIdentifyDevice(sim_, 1, page_), -1);  // no directory
  EXPECT_EQ(sim_.open_drives(), 0);
}

TEST_F(DriveDirectoryTest, FilesAreReadAtEveryOpen) {
  Write("2/faults", "identify error 0x04\n");
  EXPECT_EQ(ata::AtaIdentifyDevice(sim_, 2, page_), -1);
  // Replacing the faults file does not restart the count. The failed identify above was open 1, so
  // the next three are opens 2, 3 and 4, and only the middle one fails.
  Write("2/faults", "open fail 3\n");  // opens of drive 2 are counted from the first
  EXPECT_EQ(ata::AtaIdentifyDevice(sim_, 2, page_), 0);
  EXPECT_EQ(ata::AtaIdentifyDevice(sim_, 2, page_), -1);
  EXPECT_EQ(ata::AtaIdentifyDevice(sim_, 2, page_), 0);
}

TEST_F(DriveDirectoryTest, CommandLogFile) {
  const fs::path log = root_ / "commands.log";
  sim_.SetCommandLogFile(log.string());
  ASSERT_EQ(ata::AtaReadLogExt(sim_, 2, 0x80, 0x0A, 1, page_), 0);
  std::ifstream in(log);
  std::string line;
  std::getline(in, line);
  // The leading 2 is the drive. In the first register group 01 is the sector count, 80 the log
  // address and 0A the page, as passed in the call above; the group after the slash is all zeros
  // here.
  EXPECT_EQ(line, "2 00 01 80 0A 00 00 2F / 00 00 00 00 00 00 00 flags=000A length=512 timeout=30");
}

TEST_F(DriveDirectoryTest, OddPageFilesAreAbortedCommands) {
  fs::create_directories(root_ / "2/smart.bin");  // a directory
  ASSERT_EQ(mkfifo((root_ / "3-fifo").c_str(), 0600), 0);
  fs::create_directories(root_ / "3");
  // Opening a FIFO for reading normally blocks until a writer appears, so if the backend opened it
  // that way this test would hang instead of failing.
  fs::rename(root_ / "3-fifo", root_ / "3/identify.bin");  // a FIFO no one writes
  fs::create_directories(root_ / "4");
  Write("4/identify.bin", std::string((1 << 20) + 1, 'I'));  // oversized
  fs::create_directories(root_ / "5/faults");                // a directory as the faults file
  Write("5/identify.bin", std::string(512, '5'));
  // The fill value makes a write visible: after three failed commands byte 0 must still be 0x77,
  // so a failure leaves the caller's buffer alone.
  std::fill(std::begin(page_), std::end(page_), 0x77);
  EXPECT_EQ(ata::AtaSmartReadData(sim_, 2, page_), -1);
  EXPECT_EQ(ata::AtaIdentifyDevice(sim_, 3, page_), -1);
  EXPECT_EQ(ata::AtaIdentifyDevice(sim_, 4, page_), -1);
  EXPECT_EQ(page_[0], 0x77);
  // A faults path that cannot be read as a file gives no rules, and the drive still answers from
  // its pages.
  EXPECT_EQ(ata::AtaIdentifyDevice(sim_, 5, page_), 0);
  EXPECT_EQ(page_[0], '5');
  EXPECT_EQ(sim_.open_drives(), 0);
}

TEST_F(DriveDirectoryTest, ShortPageFilesArePaddedWithZeros) {
  // An empty file counts as a page, unlike a missing one, whose command is aborted. With three
  // bytes, indexes 0 to 2 hold 1, 2, 3 and indexes 3 to 511 must be zero.
  for (const std::string& content : {std::string(), std::string("\x01\x02\x03")}) {
    SCOPED_TRACE(content.size());
    Write("2/identify.bin", content);
    // Without this fill the zeros left from the buffer's initialisation could pass for padding.
    std::fill(std::begin(page_), std::end(page_), 0x77);
    ASSERT_EQ(ata::AtaIdentifyDevice(sim_, 2, page_), 0) << "a page of zeros is data";
    for (std::size_t i = 0; i < sizeof page_; ++i) {
      ASSERT_EQ(page_[i], i < content.size() ? static_cast<std::uint8_t>(content[i]) : 0) << i;
    }
  }
}

TEST_F(DriveDirectoryTest, AnUnreadableFaultsLineIsReportedOncePerContent) {
  Write("2/faults", "identify bogus\n");
  ::testing::internal::CaptureStderr();
  // The unreadable line is dropped, so no fault applies and identify succeeds. Ten opens over two
  // contents must print two lines in all.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(ata::AtaIdentifyDevice(sim_, 2, page_), 0);
  Write("2/faults", "smart bogus\n");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(ata::AtaIdentifyDevice(sim_, 2, page_), 0);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  std::vector<std::string> lines;
  std::istringstream in(printed);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u) << printed;
  EXPECT_NE(lines[0].find("line 1: unknown action 'bogus'"), std::string::npos) << lines[0];
}

TEST_F(DriveDirectoryTest, AnUnreadableVolumesLineIsReportedOncePerContent) {
  Write("volumes", "C 0 8 512 100 1000\nD 0 8\n");
  ::testing::internal::CaptureStderr();
  std::uint32_t disk = 7;
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(sim_.GetVolumeDiskNumber('C', &disk));
  Write("volumes", "C 0 8 512 100 1000\nE x - - - -\n");
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(sim_.GetVolumeDiskNumber('E', &disk));
  const std::string printed = ::testing::internal::GetCapturedStderr();
  std::vector<std::string> lines;
  std::istringstream in(printed);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u) << printed;
  EXPECT_NE(lines[0].find("line 2: expected LETTER DISK SPC BPS FREE TOTAL"), std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("line 2: not a disk number: x"), std::string::npos) << lines[1];
  // The lookups of C replaced the initial 7 with 0, and the failed lookups of E did not touch the
  // output.
  EXPECT_EQ(disk, 0u);
}

// A snapshot answers from the volumes file as it was when taken; the
// queries of the platform itself read it afresh.
TEST_F(DriveDirectoryTest, AVolumesSnapshotIsOneReadingOfTheFile) {
  Write("volumes", "C 0 8 512 100 1000\n");
  const std::unique_ptr<VolumeSnapshot> snapshot = sim_.SnapshotVolumes();
  Write("volumes", "C 1 4 4096 10 20\nD 0 8 512 1 2\n");
  std::uint32_t disk = 7;
  // Drive letters match in either case. The snapshot answers disk 0 from the old text, although
  // the file now says 1.
  EXPECT_TRUE(snapshot->GetVolumeDiskNumber('c', &disk));
  EXPECT_EQ(disk, 0u);
  EXPECT_FALSE(snapshot->GetVolumeDiskNumber('D', &disk)) << "written after the snapshot";
  ClusterFigures figures;
  ASSERT_TRUE(snapshot->GetVolumeClusters('C', &figures));
  EXPECT_EQ(figures.sectors_per_cluster, 8u);
  EXPECT_EQ(figures.total_clusters, 1000u);
  EXPECT_TRUE(sim_.GetVolumeDiskNumber('D', &disk));
  ASSERT_TRUE(sim_.GetVolumeClusters('C', &figures));
  EXPECT_EQ(figures.total_clusters, 20u);
}

// A hostile faults or volumes file (or drive folder name) cannot send
// control bytes to the terminal through the messages: they are shown as
// \xNN, a backslash as \\.
TEST_F(DriveDirectoryTest, MessagesShowControlBytesEscaped) {
  Write("2/faults", "identify \x1b]0;owned\x07\x1b[2J \\\n");
  Write("volumes", "C 0 8 512 100 1000\n\x1b[31mE\\ x - - - -\n");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ata::AtaIdentifyDevice(sim_, 2, page_), 0);
  std::uint32_t disk = 7;
  EXPECT_FALSE(sim_.GetVolumeDiskNumber('E', &disk));
  const std::string printed = ::testing::internal::GetCapturedStderr();
  for (const char c : printed) {
    // Plain `char` may be signed, and a byte of 0x80 or more would then be negative; the cast lets
    // the range check see its real value.
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(c == '\n' || (byte >= 0x20 && byte < 0x7F)) << "raw byte " << int{byte};
  }
  EXPECT_NE(printed.find("unknown action '\\x1b]0;owned\\x07\\x1b[2J'"), std::string::npos)
      << printed;
  // The first field is more than a single letter, so the line is refused and E stays unknown. Four
  // backslashes in this literal are two in the output, standing for the one in the file.
  EXPECT_NE(printed.find("not a drive letter: \\x1b[31mE\\\\"), std::string::npos) << printed;
}

// Hosts call the identity and SMART exports from several threads.
TEST_F(DriveDirectoryTest, CommandsFromManyThreads) {
  vdrive::SmartPageBuilder smart;
  smart.Attribute(0xA4, 412);
  const vdrive::Page page = smart.page();
  Write("2/smart.bin", std::string(page.begin(), page.end()));
  SimPlatform memory;
  SimDrive drive;
  drive.pages["identify"] = std::vector<std::uint8_t>(512, 'M');
  drive.pages["smart"] = std::vector<std::uint8_t>(page.begin(), page.end());
  memory.SetDrive(2, drive);
  // The same load runs over the folder, which is read from disk, and over a drive held in memory,
  // since the two fetch their pages differently.
  for (SimPlatform* sim : {&sim_, &memory}) {
    SCOPED_TRACE(sim == &sim_ ? "directory" : "in memory");
    ScopedPlatform scope(*sim);
    std::vector<std::thread> threads;
    // One counter per thread, so no two threads write the same element and no lock is needed; the
    // counters are read only after the joins.
    std::vector<int> wrong(8, 0);
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&wrong, t] {
        for (int i = 0; i < 200; ++i) {
          std::uint8_t buffer[512] = {};
          // In a SMART data page the attribute table starts at byte 2, so that byte is the id of
          // the first attribute, 0xA4 as built above.
          if (GetDeviceSMART(2, buffer) != 1 || buffer[2] != 0xA4) ++wrong[t];
          if (GetAverageEraseCount(2) != 412) ++wrong[t];
        }
      });
    }
    // The joins must come before `scope` ends, because the threads reach the simulated platform
    // through the exports it redirects.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong, std::vector<int>(8, 0));
    EXPECT_EQ(sim->open_drives(), 0);
  }
}

// Dates are checked against the calendar, not just the form: 29 February is refused in 2026 and
// accepted in 2024, a leap year. Missing seconds and trailing characters are refused as well.
TEST(SimClock, FixedEnvironmentOrReal) {
  EXPECT_FALSE(ParseClock("2026-13-01 00:00:00"));
  EXPECT_FALSE(ParseClock("2026-12-22 10:00"));
  EXPECT_FALSE(ParseClock("2026-12-22 10:00:00x"));
  EXPECT_FALSE(ParseClock("2026-02-29 10:00:00"));
  EXPECT_FALSE(ParseClock("2026-04-31 10:00:00"));
  EXPECT_TRUE(ParseClock("2024-02-29 10:00:00"));
  const auto t = ParseClock("2026-12-22 23:59:58");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->year, 2026);
  EXPECT_EQ(t->second, 58);
  SimPlatform sim;
  sim.SetClock(*t);
  EXPECT_EQ(sim.GetLocalTime().hour, 23);
}

// The environment is read at every reading; a malformed value is reported
// once and gives the real clock.
TEST(SimClock, EnvironmentSteppedAndMalformed) {
  SimPlatform sim;
  setenv("ORVANE_SIM_CLOCK", "2026-12-18 00:41:14", 1);
  EXPECT_EQ(sim.GetLocalTime().day, 18);
  setenv("ORVANE_SIM_CLOCK", "2027-01-02 03:04:05", 1);
  const LocalTime stepped = sim.GetLocalTime();
  EXPECT_EQ(stepped.year, 2027);
  EXPECT_EQ(stepped.second, 5);

  setenv("ORVANE_SIM_CLOCK", "tomorrow", 1);
  ::testing::internal::CaptureStderr();
  const LocalTime real = sim.GetLocalTime();
  // A second reading of the same malformed value adds no line to the output, while the different
  // value set next gets a line of its own.
  sim.GetLocalTime();
  setenv("ORVANE_SIM_CLOCK", "\x1b[2J", 1);  // shown, not obeyed
  sim.GetLocalTime();
  const std::string errors = ::testing::internal::GetCapturedStderr();
  // The variable belongs to the whole process, so it is removed here lest later tests read it as
  // their clock.
  unsetenv("ORVANE_SIM_CLOCK");
  EXPECT_GE(real.year, 2024);
  EXPECT_EQ(errors,
            "orvane: ORVANE_SIM_CLOCK=\"tomorrow\" is not a local time of the form "
            "\"YYYY-MM-DD HH:MM:SS\"; using the real clock\n"
            "orvane: ORVANE_SIM_CLOCK=\"\\x1b[2J\" is not a local time of the form "
            "\"YYYY-MM-DD HH:MM:SS\"; using the real clock\n");
}

}  // namespace
}  // namespace orvane::platform::sim
