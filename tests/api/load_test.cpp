// Loading and unloading the shared libraries, as a host does: no device is
// opened and no file is left behind, and the exports resolve by name.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

class LoadTest : public ::testing::TestWithParam<const char*> {};

TEST_P(LoadTest, LoadsAndUnloadsWithoutTouchingAnything) {
  const fs::path dir = fs::temp_directory_path() / ("orvane-load-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path before = fs::current_path();
  fs::current_path(dir);

  void* library = dlopen(GetParam(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  for (const char* name : {"TESTSMARTDLL", "GetDeviceIDTable", "GetDeviceSMART", "GetTotalDevice",
                           "HealthStatusCalculate"}) {
    EXPECT_NE(dlsym(library, name), nullptr) << name;
  }
  EXPECT_EQ(dlsym(library, "DllMain"), nullptr);
  EXPECT_EQ(dlclose(library), 0);

  fs::current_path(before);
  EXPECT_TRUE(fs::is_empty(dir)) << "a file was left in the working directory";
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(SharedLibraries, LoadTest,
                         ::testing::Values(ORVANE_LIBRARY_PATH, ORVANE_SIM_LIBRARY_PATH));

}  // namespace
