// The fixture of the tests that run the orvane executable as a user does,
// on the example drives and on virtual drives with faults: what it prints
// and its exit status.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "drive_folder.h"
#include "run_orvane.h"

namespace orvane::cli_test {

using nlohmann::json;
using testing::Outcome;

// Exit status of orvane, a bitmask (man/orvane.1); 32, the library, no longer
// occurs: orvane carries it.
inline constexpr int kGood = 0, kUsage = 1, kDriveFailed = 2, kWarning = 4, kBad = 8, kNoDrive = 16,
                     kOutput = 64, kHistoryFailed = 128;
// The example drives: one worn (warning), one in protect mode 7 (bad).
inline constexpr int kExamples = kWarning | kBad;

class CliTest : public DriveFolderTest {
 protected:
  // Runs `orvane ARGS` with the environment settings `env` ("NAME=value"),
  // and without any ORVANE_ variable of the caller's.
  Outcome Orvane(const std::string& args, const std::vector<std::string>& env = {}) {
    // The history file goes into the test's own folder unless a test says.
    std::string settings;
    for (const auto& e : env) settings += " " + Quote(e);
    return testing::RunShell(
        testing::OrvaneCommand(ORVANE_CLI, dir_ / "state", settings) + " " + args, dir_ / "stderr");
  }

  // The example drive described in examples/drives/NAME.txt, built afresh.
  void MakeExample(const std::string& name) {
    MakeDrive(ReadFile(fs::path(ORVANE_EXAMPLE_DESCRIPTIONS) / (name + ".txt")));
  }

  // Commands per drive in an ORVANE_SIM_LOG file.
  static std::map<int, int> CommandsPerDrive(const fs::path& log) {
    std::map<int, int> counts;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) ++counts[std::stoi(line)];
    return counts;
  }
};

inline json ParseJson(const std::string& text) {
  json doc = json::parse(text, nullptr, false);
  EXPECT_FALSE(doc.is_discarded()) << text;
  return doc;
}

// The ATA drive of index `device` in a report's "drives".
inline const json& Drive(const json& doc, int device) {
  static const json none;
  for (const json& d : doc["drives"]) {
    if (d["protocol"] == "ATA" && d["index"] == device) return d;
  }
  ADD_FAILURE() << "no drive " << device << " in " << doc.dump();
  return none;
}

}  // namespace orvane::cli_test
