// The real drives' sectors copied into tests/fixtures/realdrives (their
// sources are noted in its README), as the tests read them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace orvane::testing {

// The bytes of tests/fixtures/realdrives/NAME; a file that is not there
// fails the test.
inline std::vector<std::uint8_t> RealDriveFixture(const std::string& name) {
  std::ifstream in(std::string(ORVANE_FIXTURES_DIR) + "/realdrives/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace orvane::testing
