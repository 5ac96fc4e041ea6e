// orvane page: a drive's raw pages as a hex dump or as they are, to a pipe
// or a file but not to a terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "cli_fixture.h"

namespace orvane::cli_test {
namespace {

// Builds a virtual drive in the test's own directory, runs the program on it and takes the page
// files there as the expected bytes. MakeExample or WriteFile has to put a page in place before
// the run that reads it. Hex dumps are checked by a sample line, raw output byte for byte, and the
// refusal on a pseudo-terminal.
TEST_F(CliTest, RawPages) {
  MakeExample("0-healthy");
  const std::string identify = ReadFile(dir_ / "drives" / "0" / "identify.bin");
  const std::string smart = ReadFile(dir_ / "drives" / "0" / "smart.bin");
  ASSERT_EQ(identify.size(), 512u);

  const Outcome dump = Orvane("--simulate " + Drives() + " page 0 identify");
  EXPECT_EQ(dump.status, kGood) << dump.err;
  // A dump line shows 16 bytes, so 512 / 16 = 32 lines leaves no room for a heading.
  EXPECT_EQ(std::count(dump.out.begin(), dump.out.end(), '\n'), 32);
  // Words 10 to 19 hold the serial number OVD00000001, two characters a
  // word, the first in the high byte.
  EXPECT_NE(
      dump.out.find("010  00 00 00 00 56 4f 30 44  30 30 30 30 30 30 20 31  |....VO0D000000 1|"),
      std::string::npos)
      << dump.out;

  const Outcome raw = Orvane("--simulate " + Drives() + " page 0 identify --raw");
  EXPECT_EQ(raw.status, kGood);
  EXPECT_EQ(raw.out, identify);
  const fs::path file = dir_ / "smart.bin";
  const Outcome to_file =
      Orvane("page 0 smart --raw --simulate " + Drives() + " -o " + Quote(file.string()));
  EXPECT_EQ(to_file.status, kGood) << to_file.err;
  EXPECT_EQ(ReadFile(file), smart);

  const Outcome absent = Orvane("--simulate " + Drives() + " page 7 identify");
  EXPECT_EQ(absent.status, kDriveFailed);
  EXPECT_EQ(absent.err, "orvane: " + (dir_ / "drives" / "7").string() + ": no such drive\n");

  EXPECT_EQ(Orvane("--simulate " + Drives() + " page 00 identify").status, kGood);
  // These are errors of the command line, unlike the absent drive 7 above, which is a drive
  // failure. 2147483648 is one more than a signed 32-bit index holds.
  for (const char* bad : {"page 0 bogus", "page 0 log 0x80", "page 0 log 0x100 0", "page 0 smart 1",
                          "page 0 log -1 0", "page 0 log 0x 0", "page 99999999999 identify",
                          "page 2147483648 identify", "page /dev/hda identify"}) {
    EXPECT_EQ(Orvane("--simulate " + Drives() + " " + bad).status, kUsage) << bad;
  }
}

TEST_F(CliTest, RawLogPage) {
  MakeExample("0-healthy");
  std::string page(512, '\0');
  // The values wrap at 256: byte 37 is 259, stored as 0x03. As 7 is odd, 256 bytes in a row hold
  // every value once, so a NUL or newline changed on the way out would show.
  for (int i = 0; i < 512; ++i) page[i] = static_cast<char>(i * 7);
  // The file name gives log and page in two hex digits each, so page 10 below is 0a.
  WriteFile(dir_ / "drives" / "0" / "log-80-03.bin", page);
  const Outcome raw = Orvane("--simulate " + Drives() + " page 0 log 0x80 3 --raw");
  EXPECT_EQ(raw.status, kGood) << raw.err;
  EXPECT_EQ(raw.out, page);
  const Outcome dump = Orvane("--simulate " + Drives() + " page 0 log 128 3");
  EXPECT_NE(
      dump.out.find("000  00 07 0e 15 1c 23 2a 31  38 3f 46 4d 54 5b 62 69  |.....#*18?FMT[bi|"),
      std::string::npos)
      << dump.out;
  // A leading 0 is decimal, not octal: 010 is page 10.
  WriteFile(dir_ / "drives" / "0" / "log-80-0a.bin", page);
  EXPECT_EQ(Orvane("--simulate " + Drives() + " page 0 log 0x80 010 --raw").out, page);
  const Outcome missing = Orvane("--simulate " + Drives() + " page 0 log 0x80 4");
  EXPECT_EQ(missing.status, kDriveFailed);
  EXPECT_EQ(missing.err, "orvane: " + (dir_ / "drives" / "0").string() +
                             ": READ LOG EXT of log 0x80 page 4 failed\n");
}

// A terminal gets no binary page; a pipe or -o FILE does.
TEST_F(CliTest, RawPageRefusesATerminal) {
  MakeExample("0-healthy");
  // The status is echoed into the captured text, because the command line itself ends with the
  // status of echo.
  const std::string command = std::string(ORVANE_CLI) + " --simulate " + Drives() +
                              " page 0 identify --raw; echo status=$?";
  const Outcome run = Orvane("", {});  // the environment of the others
  (void)run;
  // script runs the command on a pseudo-terminal, so the program sees a terminal although the test
  // reads a pipe. Standard error arrives in the same stream.
  const std::string script = "script -qec " + Quote(command) + " /dev/null";
  FILE* pipe = popen(script.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  pclose(pipe);
  EXPECT_NE(out.find("orvane: page --raw writes binary: give -o FILE or a pipe, not a terminal"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("status=1"), std::string::npos) << out;
}

}  // namespace
}  // namespace orvane::cli_test
