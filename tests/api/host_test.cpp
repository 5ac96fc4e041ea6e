// The shared libraries as a host process meets them: loaded with dlopen,
// called through dlsym, over virtual drives that libOrvaneSim.so reads from a
// directory. This program does not link the library code itself.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "vdrive/page_builder.h"

namespace {

namespace fs = std::filesystem;

// Virtual drive 0 of libOrvaneSim.so: 238.47 GB, SMART counters set.
class DriveDirectory : public ::testing::Environment {
 public:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("orvane-host-" + std::to_string(getpid()));
    fs::create_directories(root_ / "0");
    Write("0/identify.bin",
          orvane::vdrive::IdentifyPageBuilder().Model("Host Test SSD").Firmware("SF01").Sectors48(500118192).page());
    orvane::vdrive::SmartPageBuilder smart;
    smart.Attribute(0xA4, 412).Attribute(0xC2, 38).Version('2', '1').PeCycleField(3000);
    Write("0/smart.bin", smart.page());
    setenv("ORVANE_SIM_DRIVES", root_.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(root_); }

 private:
  void Write(const std::string& name, const orvane::vdrive::Page& page) {
    std::ofstream(root_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(page.data()), page.size());
  }
  fs::path root_;
};

const auto* const kDrives = ::testing::AddGlobalTestEnvironment(new DriveDirectory);

using TextExport = const char* (*)(std::int32_t);
using CounterExport = std::uint64_t (*)(std::int32_t);

void* Load(const char* path, int mode) {
  void* library = dlopen(path, mode);
  EXPECT_NE(library, nullptr) << dlerror();
  return library;
}

template <typename F>
F Export(void* library, const char* name) {
  void* symbol = library != nullptr ? dlsym(library, name) : nullptr;
  EXPECT_NE(symbol, nullptr) << name;
  return reinterpret_cast<F>(symbol);
}

// A Python host may load both libraries globally into one process: each
// library's exports must still reach its own drives, not the namesake's.
TEST(Host, BothLibrariesLoadedGloballyKeepTheirOwnCode) {
  void* real = Load(ORVANE_LIBRARY_PATH, RTLD_NOW | RTLD_GLOBAL);
  void* sim = Load(ORVANE_SIM_LIBRARY_PATH, RTLD_NOW | RTLD_GLOBAL);
  ASSERT_TRUE(real != nullptr && sim != nullptr);
  EXPECT_STREQ(Export<TextExport>(sim, "GetDeviceCapacity")(0), "238.47 GB");
  EXPECT_EQ(Export<CounterExport>(sim, "GetDeviceCapacity_Byte")(0), 256060514304ull);
  EXPECT_STREQ(Export<TextExport>(sim, "GetDeviceModelName")(0), "Host Test SSD");
  dlclose(sim);
  dlclose(real);
}

}  // namespace
