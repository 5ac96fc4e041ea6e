// The workload figures of orvane's report, from the drives' workload logs:
// equal to what the library's exports give, each log page read once.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "cli_fixture.h"
#include "orvane/orvane.h"

namespace orvane::cli_test {
namespace {

// The workload figures of the example drive with a version-2 log: the six
// figures in GiB and the arrays, equal to what the library's own queries
// and array exports give, from one version-1 and three version-2
// aggregations.
TEST_F(CliTest, WorkloadOfTheDriveWithTheLog) {
  const Outcome text = Orvane("--simulate " ORVANE_EXAMPLE_DRIVES " 4");
  EXPECT_EQ(text.status, kGood) << text.err;
  // Label and value, whatever the padding between them. The text writes
  // every amount one way, in bytes and SI units as drives are labelled (the
  // JSON keys keep the engine's 2^30 bytes, which their names say).
  for (const auto& [label, value] : std::vector<std::pair<std::string, std::string>>{
           {"Workload log:", "yes"},
           {"Read last hour:", "2,147,483,648 bytes (2.1 GB)"},
           {"Written last day:", "13,958,643,712 bytes (14.0 GB)"},
           {"Written last week:", "52,613,349,376 bytes (52.6 GB)"},
           {"Capacity:", "512,110,190,592 bytes (512.1 GB)"}}) {
    const auto at = text.out.find("\n  " + label + " ");
    ASSERT_NE(at, std::string::npos) << "missing " << label << " in\n" << text.out;
    const auto end = text.out.find('\n', at + 1);
    const std::string line = text.out.substr(at + 1, end - at - 1);
    EXPECT_EQ(line.substr(line.find_first_not_of(' ', label.size() + 2)), value) << line;
  }
  EXPECT_EQ(text.out.find("GiB"), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find("quads"), std::string::npos) << "the arrays are in the JSON report only";

  const json d = Drive(ParseJson(Orvane("--simulate " ORVANE_EXAMPLE_DRIVES " --json 4").out), 4);
  const json expected = {
      {"read_gib_last_hour", 2.0},
      {"written_gib_last_hour", 1.5},
      {"read_gib_last_day", 25.0},
      {"written_gib_last_day", 13.0},
      {"read_gib_last_week", 97.0},
      {"written_gib_last_week", 49.0},
      {"workload_quads_last_day", {2000, 1500, 500, 1000, 200, 150, 50, 100}},
  };
  for (const auto& [key, value] : expected.items()) EXPECT_EQ(d[key], value) << key;

  // The same figures through the library's exports, loaded as a host does.
  setenv("ORVANE_SIM_DRIVES", ORVANE_EXAMPLE_DRIVES, 1);
  void* library = dlopen(ORVANE_SIM_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  const char* spans[3] = {"hour", "day", "week"};
  for (int i = 0; i < 3; ++i) {
    const std::string span = spans[i];
    const std::string by =
        std::string("By") + static_cast<char>(span[0] - 'a' + 'A') + span.substr(1);
    using Query = double (*)(OrvaneDriveIndex);
    using Array = const float* (*)(OrvaneDriveIndex);
    auto query = [&](const std::string& name) {
      return reinterpret_cast<Query>(dlsym(library, name.c_str()))(4);
    };
    auto array = [&](const std::string& name, int n) {
      const float* a = reinterpret_cast<Array>(dlsym(library, name.c_str()))(4);
      return json(std::vector<double>(a, a + n));
    };
    EXPECT_EQ(d["read_gib_last_" + span], query("GetReadWorkload" + by)) << span;
    EXPECT_EQ(d["written_gib_last_" + span], query("GetWriteWorkload" + by)) << span;
    EXPECT_EQ(d["workload_quads_last_" + span], array("GetAlignment4KArray" + by, 8)) << span;
    EXPECT_EQ(d["workload_octets_last_" + span], array("GetReadLenthArray" + by, 16)) << span;
  }
  dlclose(library);
  unsetenv("ORVANE_SIM_DRIVES");

  // READ LOG EXT, counted in the command log.
  const fs::path log = dir_ / "commands.log";
  Orvane("--simulate " ORVANE_EXAMPLE_DRIVES " --json 4", {"ORVANE_SIM_LOG=" + log.string()});
  int reads = 0;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) reads += line.find(" 2F / ") != std::string::npos;
  // Each page once: the 96 of the log (the support check's page 0 and the
  // version-1 pass's 18 among them), and the log directory, asked for the
  // Device Statistics.
  EXPECT_EQ(reads, 97);
}

// A version-1 log gives its whole total for every span, from its 18 pages.
TEST_F(CliTest, WorkloadOfAVersion1Log) {
  MakeDrive(
      "drive 0\nmodel V1\nserial V1LOG\nfirmware SF01\nsmart-version 2.1\n"
      "vantrel-log 1 9\nvantrel-entries 0 71 stamp 1 sectors 2097152 1048576\n");
  const fs::path log = dir_ / "commands.log";
  const json d = Drive(
      ParseJson(
          Orvane("--simulate " + Drives() + " --json", {"ORVANE_SIM_LOG=" + log.string()}).out),
      0);
  for (const char* span : {"hour", "day", "week"}) {
    EXPECT_EQ(d[std::string("read_gib_last_") + span], 72.0) << span;
    EXPECT_EQ(d[std::string("written_gib_last_") + span], 36.0) << span;
  }
  int reads = 0;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) reads += line.find(" 2F / ") != std::string::npos;
  // Each page once, the support check's page 0 among them, and the log
  // directory.
  EXPECT_EQ(reads, 19);
}

}  // namespace
}  // namespace orvane::cli_test
