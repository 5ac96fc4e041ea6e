// A test whose exports and logic run over in-memory virtual drives.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/sim/sim_platform.h"
#include "vdrive/page_builder.h"

namespace orvane::testing {

using platform::sim::SimDrive;
using platform::sim::SimPlatform;
using vdrive::IdentifyPageBuilder;
using vdrive::Page;
using vdrive::SmartPageBuilder;

inline std::vector<std::uint8_t> Bytes(const Page& page) {
  return std::vector<std::uint8_t>(page.begin(), page.end());
}

// Parses fault rules, failing the test on a line it cannot read.
inline std::vector<platform::sim::FaultRule> Faults(const std::string& text) {
  std::vector<std::string> errors;
  auto rules = platform::sim::ParseFaults(text, &errors);
  for (const auto& e : errors) ADD_FAILURE() << "faults: " << e;
  return rules;
}

class SimTest : public ::testing::Test {
 protected:
  SimDrive& AddDrive(int index, const Page& identify) {
    SimDrive drive;
    drive.pages["identify"] = Bytes(identify);
    sim_.SetDrive(index, drive);
    drives_[index] = drive;
    return drives_[index];
  }

  // Sets page `name` of drive `index` (adding the drive when needed).
  void SetPage(int index, const std::string& name, std::vector<std::uint8_t> bytes) {
    drives_[index].pages[name] = std::move(bytes);
    sim_.SetDrive(index, drives_[index]);
  }
  void SetPage(int index, const std::string& name, const Page& page) {
    SetPage(index, name, Bytes(page));
  }
  void SetFaults(int index, const std::string& text) {
    drives_[index].faults = Faults(text);
    sim_.SetDrive(index, drives_[index]);
  }

  SimPlatform sim_;
  platform::ScopedPlatform scope_{sim_};

 private:
  std::map<int, SimDrive> drives_;
};

}  // namespace orvane::testing
