// The simulated backend: the faults grammar, and virtual drive directories
// read as libOrvaneSim.so reads them.
#include "platform/sim/sim_platform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ata/commands.h"

namespace orvane::platform::sim {
namespace {

namespace fs = std::filesystem;

TEST(FaultsGrammar, RulesAndErrors) {
  std::vector<std::string> errors;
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
      "identify fail\n"        // fail goes with open
      "open error 4\n"         // open only fails
      "smart error\n"          // missing number
      "log 8 untouched\n"      // AA is two hex digits: '8' is no action
      "disk fail\n"            // unknown target
      "smart short x\n"        // bad number
      "smart untouched 3\n",   // untouched takes no number
      &errors);
  ASSERT_EQ(rules.size(), 9u);
  EXPECT_EQ(rules[0].target, FaultTarget::kOpen);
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
  EXPECT_EQ(rules[5].selector_b, -1);
  EXPECT_EQ(rules[6].value, 1u);
  EXPECT_EQ(rules[6].selector_a, -1);
  EXPECT_EQ(rules[7].selector_a, 0x01);
  EXPECT_EQ(rules[7].selector_b, 0x0100);
  EXPECT_EQ(rules[8].value, 0x1Fu);
  ASSERT_EQ(errors.size(), 7u);
  EXPECT_EQ(errors[0].rfind("line 12:", 0), 0u);
}

TEST(FaultsGrammar, Matching) {
  const auto rules = ParseFaults("log 80 untouched\n", nullptr);
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_TRUE(RuleMatches(rules[0], {FaultTarget::kLog, 0x80, 5}));
  EXPECT_FALSE(RuleMatches(rules[0], {FaultTarget::kLog, 0x81, 5}));
  EXPECT_FALSE(RuleMatches(rules[0], {FaultTarget::kSmart, -1, -1}));
}

class DriveDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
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
  EXPECT_EQ(page_[511], 'L');
  EXPECT_EQ(ata::AtaSmartReadData(sim_, 2, page_), -1);  // no smart.bin: aborted
  EXPECT_EQ(sim_.commands().back().current.bytes[wire::kCommand], 0xB0);
  EXPECT_EQ(ata::AtaIdentifyDevice(sim_, 1, page_), -1);  // no directory
  EXPECT_EQ(sim_.open_drives(), 0);
}

TEST_F(DriveDirectoryTest, FilesAreReadAtEveryOpen) {
  Write("2/faults", "identify error 0x04\n");
  EXPECT_EQ(ata::AtaIdentifyDevice(sim_, 2, page_), -1);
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
  EXPECT_EQ(line, "2 00 01 80 0A 00 00 2F / 00 00 00 00 00 00 00 flags=000A length=512 timeout=30");
}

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
  sim.GetLocalTime();
  setenv("ORVANE_SIM_CLOCK", "\x1b[2J", 1);  // shown, not obeyed
  sim.GetLocalTime();
  const std::string errors = ::testing::internal::GetCapturedStderr();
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
