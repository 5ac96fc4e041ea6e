// A test's own folder, with virtual drives built in it by orvane-mkdrive
// from descriptions, for the tests of orvane and of orvane-mkdrive; and the
// file and shell helpers of those tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "run_orvane.h"

namespace orvane::cli_test {

namespace fs = std::filesystem;

inline std::string ReadFile(const fs::path& path) { return testing::ReadWholeFile(path); }

inline void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string Quote(const std::string& text) { return testing::ShellQuote(text); }

// dir_: a folder of the test's own, emptied before and removed after it;
// its drives/ holds the virtual drives.
class DriveFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("orvane-cli-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "drives");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Builds a virtual drive in dir_/drives from a description.
  void MakeDrive(const std::string& description) {
    const fs::path file = dir_ / "drive.txt";
    WriteFile(file, description);
    const std::string command = Quote(ORVANE_MKDRIVE) + " " + Quote((dir_ / "drives").string()) +
                                " " + Quote(file.string());
    ASSERT_EQ(std::system(command.c_str()), 0) << description;
  }

  std::string Drives() const { return Quote((dir_ / "drives").string()); }

  fs::path dir_;
};

}  // namespace orvane::cli_test
