// The shared libraries as a host process meets them: loaded with dlopen,
// called through dlsym, over virtual drives that libOrvaneSim.so reads from a
// directory. This program does not link the library code itself.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "api/failing_malloc.h"
#include "orvane/orvane.h"
#include "support/test_locale.h"
#include "vdrive/page_builder.h"

namespace {

namespace fs = std::filesystem;

// Virtual drive 0 of libOrvaneSim.so: 238.47 GB, SMART counters set.
class DriveDirectory : public ::testing::Environment {
 public:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("orvane-host-" + std::to_string(getpid()));
    fs::create_directories(root_ / "0");
    Write("0/identify.bin", orvane::vdrive::IdentifyPageBuilder()
                                .Model("Host Test SSD")
                                .Firmware("SF01")
                                .Sectors48(500118192)
                                .page());
    orvane::vdrive::SmartPageBuilder smart;
    smart.Attribute(0xA4, 412).Attribute(0xC2, 38).Version('2', '1').PeCycleField(3000);
    Write("0/smart.bin", smart.page());
    // A version-2 workload log whose newest hour read 2^30 bytes.
    orvane::vdrive::VantrelLogBuilder log(2, 0);
    log.entry(167).stamp = 1;
    log.entry(167).sectors[0] = 2097152;
    for (const auto& [name, page] : log.Pages()) Write("0/" + name + ".bin", page);
    setenv("ORVANE_SIM_DRIVES", root_.c_str(), 1);
    setenv("ORVANE_SIM_CLOCK", "2026-12-24 12:00:00", 1);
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

// A host that set its own locale (setlocale(LC_ALL, "") under de_DE) still
// gets the library's texts in their one form.
TEST(Host, TextsDoNotFollowTheHostsLocale) {
  orvane::testing::CommaLocale locale;
  ORVANE_REQUIRE_COMMA_LOCALE(locale);
  void* sim = Load(ORVANE_SIM_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(sim, nullptr);
  EXPECT_STREQ(Export<TextExport>(sim, "GetDeviceCapacity")(0), "238.47 GB");
  EXPECT_STREQ(Export<TextExport>(sim, "GetSMARTVersion")(0), "2.1");
  dlclose(sim);
}

// Hosts call the identity and SMART exports from several threads.
TEST(Host, TheSimulatedLibraryBearsCallsFromEightThreads) {
  void* sim = Load(ORVANE_SIM_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(sim, nullptr);
  const auto smart = Export<std::uint8_t (*)(std::int32_t, std::uint8_t*)>(sim, "GetDeviceSMART");
  const auto erase_count = Export<CounterExport>(sim, "GetAverageEraseCount");
  const auto capacity = Export<CounterExport>(sim, "GetDeviceCapacity_Byte");
  std::vector<int> wrong(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        std::uint8_t page[512] = {};
        if (smart(0, page) != 1 || page[2] != 0xA4) ++wrong[t];
        if (erase_count(0) != 412) ++wrong[t];
        if (capacity(0) != 256060514304ull) ++wrong[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(8, 0));
  dlclose(sim);
}

// One call of an export, its result as text.
struct ExportCall {
  const char* name;
  std::function<std::string(void* library, std::int32_t drive)> run;
};

template <typename R, typename... A>
R (*Fn(void* library, const char* name))
(A...) {
  return Export<R (*)(A...)>(library, name);
}

// Allocations fail from the arm_at-th on during the export call itself, and
// only then: the test's own strings are made outside.
long arm_at = -1;  // -1: allocations do not fail
long armed_failures = 0;

template <typename R, typename... P, typename... A>
R Armed(R (*f)(P...), A&&... args) {
  if (arm_at >= 0) orvane::testing::FailAllocationsAfter(arm_at);
  if constexpr (std::is_void_v<R>) {
    f(std::forward<A>(args)...);
    if (arm_at >= 0) armed_failures = orvane::testing::StopFailingAllocations();
  } else {
    R result = f(std::forward<A>(args)...);
    if (arm_at >= 0) armed_failures = orvane::testing::StopFailingAllocations();
    return result;
  }
}

// The workload-log exports: drive 0 keeps a version-2 log in the simulated
// library, so each call reads 1, 18, 96 or 114 pages.
std::vector<ExportCall> WorkloadLogExports() {
  const auto number = [](const char* name) {
    return ExportCall{name, [name](void* l, std::int32_t d) {
                        char text[32];
                        std::snprintf(text, sizeof text, "%g",
                                      Armed(Fn<double, std::int32_t>(l, name), d));
                        return std::string(text);
                      }};
  };
  const auto array = [](const char* name, int floats) {
    return ExportCall{name, [name, floats](void* l, std::int32_t d) {
                        const float* a = Armed(Fn<const float*, std::int32_t>(l, name), d);
                        if (a == nullptr) return std::string("null");
                        double sum = 0;
                        for (int i = 0; i < floats; ++i) sum += a[i];
                        char text[32];
                        std::snprintf(text, sizeof text, "%g", sum);
                        return std::string(text);
                      }};
  };
  return {
      {"IsDeviceSupportVantrel",
       [](void* l, std::int32_t d) {
         return std::to_string(
             Armed(Fn<std::uint8_t, std::int32_t>(l, "IsDeviceSupportVantrel"), d));
       }},
      {"GetDeviceVantrel",
       [](void* l, std::int32_t d) {
         std::uint8_t buffer[512] = {};
         const int ok =
             Armed(Fn<std::uint8_t, std::int32_t, std::int32_t, std::int32_t, std::uint8_t*>(
                       l, "GetDeviceVantrel"),
                   d, 0x80, 0, buffer);
         return std::to_string(ok) + ":" + std::to_string(buffer[0]) + std::to_string(buffer[511]);
       }},
      {"CalculateVantrelWorkload",
       [](void* l, std::int32_t d) {
         VantrelWorkloadRecord record{};
         VantrelWorkloadRecord* pointer = &record;
         const int ok = Armed(
             Fn<std::uint8_t, std::int32_t, VantrelWorkloadRecord**>(l, "CalculateVantrelWorkload"),
             d, &pointer);
         return std::to_string(ok) + ":" + std::to_string(record.version) + ":" +
                std::to_string(record.sectors[0]);
       }},
      {"CalculateVantrelWorkload2",
       [](void* l, std::int32_t d) {
         auto record = std::make_unique<VantrelWorkloadRecord2>();
         const int ok = Armed(
             Fn<std::uint8_t, std::int32_t, std::int32_t, std::int32_t, VantrelWorkloadRecord2*>(
                 l, "CalculateVantrelWorkload2"),
             d, 0, 168, record.get());
         return std::to_string(ok) + ":" + std::to_string(record->sectors[0]);
       }},
      number("GetReadWorkloadByHour"),
      number("GetReadWorkloadByDay"),
      number("GetReadWorkloadByWeek"),
      number("GetWriteWorkloadByHour"),
      number("GetWriteWorkloadByDay"),
      number("GetWriteWorkloadByWeek"),
      array("GetAlignment4KArrayByHour", 8),
      array("GetAlignment4KArrayByDay", 8),
      array("GetAlignment4KArrayByWeek", 8),
      array("GetSeqRandReadWriteArrayByHour", 8),
      array("GetSeqRandReadWriteArrayByDay", 8),
      array("GetSeqRandReadWriteArrayByWeek", 8),
      array("GetReadLenthArrayByHour", 16),
      array("GetReadLenthArrayByDay", 16),
      array("GetReadLenthArrayByWeek", 16),
      array("GetWriteLenthArrayByHour", 16),
      array("GetWriteLenthArrayByDay", 16),
      array("GetWriteLenthArrayByWeek", 16),
  };
}

std::vector<ExportCall> EveryExport() {
  using S = std::string;
  const auto text = [](const char* name) {
    return ExportCall{name, [name](void* l, std::int32_t d) {
                        return S(Armed(Fn<const char*, std::int32_t>(l, name), d));
                      }};
  };
  const auto counter = [](const char* name) {
    return ExportCall{name, [name](void* l, std::int32_t d) {
                        return std::to_string(Armed(Fn<std::uint64_t, std::int32_t>(l, name), d));
                      }};
  };
  const auto int32 = [](const char* name) {
    return ExportCall{name, [name](void* l, std::int32_t d) {
                        return std::to_string(Armed(Fn<std::int32_t, std::int32_t>(l, name), d));
                      }};
  };
  const auto page = [](const char* name) {
    return ExportCall{
        name, [name](void* l, std::int32_t d) {
          std::uint8_t buffer[512] = {};
          const int ok = Armed(Fn<std::uint8_t, std::int32_t, std::uint8_t*>(l, name), d, buffer);
          return std::to_string(ok) + ":" + std::to_string(buffer[0]) + std::to_string(buffer[511]);
        }};
  };
  std::vector<ExportCall> calls = {
      text("GetDeviceModelName"),
      text("GetDeviceSerialNumber"),
      text("GetDeviceFirmwareRevision"),
      text("GetDeviceCapacity"),
      text("GetSMARTVersion"),
      counter("GetDeviceCapacity_Byte"),
      counter("GetAverageEraseCount"),
      counter("GetCurrentTemp"),
      counter("GetSSDProtectMode"),
      counter("GetTotalLaterBadBlockCount"),
      counter("GetUnexpectedPowerLossCount"),
      int32("GetPECycle"),
      int32("GetDeviceStatus"),
      int32("GetDeviceUsedPercentage"),
      counter("GetDeviceUsedCapacity"),
      {"IsDeviceSupportOPAL",
       [](void* l, std::int32_t d) {
         return std::to_string(Armed(Fn<std::uint8_t, std::int32_t>(l, "IsDeviceSupportOPAL"), d));
       }},
      int32("GetEstimatedLifetime"),
      int32("GetEstimatedLifetimeByWorkload"),
      counter("GetUnexpectedDiffPowerLossCountByDay"),
      counter("GetUnexpectedDiffPowerLossCountByHour"),
      counter("GetUnexpectedDiffPowerLossCountByWeek"),
      {"LifeTimeCalculate",
       [](void* l, std::int32_t) {
         std::int32_t records[2][3] = {{-7, -7, -7}, {-7, -7, -7}};
         Armed(Fn<void, void*, const char*, std::int32_t, std::uint64_t, std::int32_t,
                  std::uint64_t, std::int32_t>(l, "LifeTimeCalculate"),
               records, "S1", 1, 412, 3000, 1000, 0);
         return std::to_string(records[1][0]) + ":" + std::to_string(records[1][1]) + ":" +
                std::to_string(records[1][2]) + ":" + std::to_string(records[0][0]);
       }},
      {"GetDevicePartitionLetter",
       [](void* l, std::int32_t d) {
         char letters[10] = {'#', '#', '#', '#', '#', '#', '#', '#', '#', '#'};
         std::int32_t count = -7;
         Armed(Fn<void, std::int32_t, char*, std::int32_t*>(l, "GetDevicePartitionLetter"), d,
               letters, &count);
         return std::to_string(count) + ":" + std::string(letters, 10);
       }},
      {"GetFreeUseSpace",
       [](void* l, std::int32_t) {
         std::uint64_t total = 7, free = 7;
         Armed(Fn<void, char, std::uint64_t*, std::uint64_t*>(l, "GetFreeUseSpace"), 'C', &total,
               &free);
         return std::to_string(total) + ":" + std::to_string(free);
       }},
      {"GetTotalFreeUseSpace",
       [](void* l, std::int32_t d) {
         std::uint64_t total = 7, free = 7;
         Armed(Fn<void, std::int32_t, std::uint64_t*, std::uint64_t*>(l, "GetTotalFreeUseSpace"), d,
               &total, &free);
         return std::to_string(total) + ":" + std::to_string(free);
       }},
      page("GetDeviceIDTable"),
      page("GetDeviceSMART"),
      {"GetTotalDevice",
       [](void* l, std::int32_t) {
         std::int32_t list[10] = {};
         const std::int32_t n = Armed(Fn<std::int32_t, std::int32_t*>(l, "GetTotalDevice"), list);
         return std::to_string(n) + ":" + std::to_string(list[0]);
       }},
      {"HealthStatusCalculate",
       [](void* l, std::int32_t) {
         std::uint8_t smart[512] = {};
         return std::to_string(
             Armed(Fn<std::int32_t, const std::uint8_t*, const char*, const char*, std::uint64_t,
                      std::uint64_t, std::uint64_t, std::int32_t>(l, "HealthStatusCalculate"),
                   smart, "SF01", "2.1", 0, 100, 0, 3000));
       }},
      {"TESTSMARTDLL",
       [](void* l, std::int32_t) {
         std::int32_t value = -1;
         std::uint8_t bytes[5] = {};
         Armed(Fn<void, std::int32_t*, std::uint8_t*>(l, "TESTSMARTDLL"), &value, bytes);
         return std::to_string(value) + ":" + std::to_string(bytes[4]);
       }},
  };
  for (ExportCall& call : WorkloadLogExports()) calls.push_back(std::move(call));
  return calls;
}

// What the workload-log exports give when the log cannot be read (all of
// it, or from some page on): zeros, and for the version-1 aggregation the
// version once page 0 was read.
bool IsWorkloadLogFailure(const std::string& name, const std::string& result) {
  if (name == "IsDeviceSupportVantrel") return result == "0";
  if (name == "GetDeviceVantrel") return result == "0:00";
  if (name == "CalculateVantrelWorkload") {
    return result == "0:0:0.000000" || result == "0:2:0.000000";
  }
  if (name == "CalculateVantrelWorkload2") return result == "0:0.000000";
  return result == "0";
}

// The result of each export when the drive cannot be read: what a failure
// looks like from outside.
std::string FailureOf(const std::string& name, const std::string& success) {
  if (name == "GetDeviceCapacity") return "0.00 MB";
  if (name == "GetDeviceStatus") return "-1";  // or -123, checked below
  if (name == "GetDeviceIDTable" || name == "GetDeviceSMART") return "0:00";
  if (name == "GetTotalDevice") return "0:0";
  if (name == "GetDeviceUsedPercentage") return "-2147483648";
  if (name == "GetDevicePartitionLetter") return "0:" + std::string(10, '\0');
  if (name == "GetFreeUseSpace") return "7:7";  // left as they were
  if (name == "GetTotalFreeUseSpace" || name == "GetDeviceUsedCapacity") {
    return name == "GetDeviceUsedCapacity" ? "0" : "0:0";
  }
  if (name == "IsDeviceSupportOPAL") return "0";
  if (name == "GetEstimatedLifetime" || name == "GetEstimatedLifetimeByWorkload") return "-1";
  if (name.rfind("GetUnexpectedDiffPowerLossCount", 0) == 0) return "18446744073709551615";
  if (name == "LifeTimeCalculate") return "-7:-7:-7:-7";  // the record keeps what it held
  if (name == "HealthStatusCalculate" || name == "TESTSMARTDLL") return success;
  if (name.rfind("GetDevice", 0) == 0 && name != "GetDeviceCapacity_Byte") return "";
  if (name == "GetSMARTVersion") return "";
  return "0";
}

class OutOfMemory : public ::testing::TestWithParam<const char*> {};

// Every export of the header is in the table above (the second name of a
// pair shares its first name's implementation).
TEST(OutOfMemoryTable, HoldsEveryExport) {
  std::ifstream in(ORVANE_EXPORTS_TXT);
  ASSERT_TRUE(in) << ORVANE_EXPORTS_TXT;
  std::vector<std::string> names;
  for (const ExportCall& call : EveryExport()) names.push_back(call.name);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string ordinal, name, target;
    fields >> ordinal >> name >> target;
    if (name.empty() || !target.empty()) continue;
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end())
        << name << " is not in EveryExport(): add the call and its failure value";
  }
}

// When memory runs out at an allocation of a call, every export returns its
// failure value or its true result: no exception reaches the host (which would
// terminate it).
TEST_P(OutOfMemory, EveryExportFailsSoundly) {
  if (!orvane::testing::CanFailAllocations()) GTEST_SKIP() << "malloc is the sanitizer's here";
  void* library = Load(GetParam(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr);
  // Drive 0 is virtual in libOrvaneSim.so; the real library is asked about a
  // drive that no machine has, /dev/sdntq.
  const std::int32_t drive = std::string(GetParam()) == ORVANE_SIM_LIBRARY_PATH ? 0 : 9999;
  // The history exports keep ./Workload.ini: in a folder of this test's own.
  const fs::path before = fs::current_path();
  const fs::path folder = fs::temp_directory_path() / ("orvane-oom-" + std::to_string(getpid()));
  fs::create_directories(folder);
  fs::current_path(folder);
  for (const ExportCall& call : EveryExport()) {
    SCOPED_TRACE(call.name);
    // It would ask the machine's own drives 0 to 9, hundreds of times.
    if (drive == 9999 && std::string(call.name) == "GetTotalDevice") continue;
    const std::string success = call.run(library, drive);
    const std::string failure = FailureOf(call.name, success);
    long failed = 1;
    long n = 0;
    // Every allocation of the first 256, then one in every n / 16 (a call of
    // the real library's volume exports makes thousands).
    for (; failed > 0 && n < 1000000; n += n < 256 ? 1 : n / 16) {
      arm_at = n;
      armed_failures = 0;
      const std::string result = call.run(library, drive);
      arm_at = -1;
      failed = armed_failures;
      const std::string name = call.name;
      const bool smart_failed =
          (name == "GetDeviceStatus" || name.rfind("GetEstimatedLifetime", 0) == 0) &&
          result == "-123";
      // The free space of a real volume may change meanwhile; its total not.
      const bool same_volume =
          name == "GetFreeUseSpace" &&
          result.substr(0, result.find(':')) == success.substr(0, success.find(':'));
      EXPECT_TRUE(result == success || result == failure || smart_failed || same_volume ||
                  IsWorkloadLogFailure(name, result))
          << "after " << n << " allocations: \"" << result << "\"";
    }
    EXPECT_EQ(failed, 0) << "the call never ran to the end";
    // On the virtual drive every call that reads a drive allocates, so
    // the loop failed at least one of its allocations.
    const std::string name = call.name;
    if (drive == 0 && name != "HealthStatusCalculate" && name != "TESTSMARTDLL" &&
        name != "LifeTimeCalculate") {
      EXPECT_GT(n, 1) << "no allocation of the call failed";
    }
  }
  dlclose(library);
  fs::current_path(before);
  fs::remove_all(folder);
}

// Memory running out at any allocation of a history call never costs the
// file a section or a key: it stays as it was, or becomes what the call
// writes when it runs to the end.
TEST(OutOfMemoryHistory, TheStateFileStaysWhole) {
  if (!orvane::testing::CanFailAllocations()) GTEST_SKIP() << "malloc is the sanitizer's here";
  void* library = Load(ORVANE_SIM_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr);
  const fs::path before = fs::current_path();
  const fs::path folder =
      fs::temp_directory_path() / ("orvane-oom-ini-" + std::to_string(getpid()));
  fs::create_directories(folder);
  fs::current_path(folder);
  const auto read_file = [] {
    std::ifstream in("Workload.ini", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  const auto write_file = [](const std::string& text) {
    std::ofstream("Workload.ini", std::ios::binary | std::ios::trunc) << text;
  };
  const auto lifetime = Fn<std::int32_t, std::int32_t>(library, "GetEstimatedLifetimeByWorkload");
  const auto power_loss =
      Fn<std::uint64_t, std::int32_t>(library, "GetUnexpectedDiffPowerLossCountByDay");
  // Each call's result, widened: the failure value of both, -1 and
  // 18446744073709551615, is then all ones.
  const std::uint64_t failure = ~std::uint64_t{0};
  const auto calculate = Fn<void, void*, const char*, std::int32_t, std::uint64_t, std::int32_t,
                            std::uint64_t, std::int32_t>(library, "LifeTimeCalculate");
  const std::vector<std::pair<const char*, std::function<std::uint64_t()>>> calls = {
      {"GetEstimatedLifetimeByWorkload",
       [&] { return static_cast<std::uint64_t>(std::int64_t{lifetime(0)}); }},
      {"GetUnexpectedDiffPowerLossCountByDay", [&] { return power_loss(0); }},
      // The persistent estimate of a section of the file, whose failure
      // leaves the record as it was.
      {"LifeTimeCalculate",
       [&] {
         std::int32_t records[2][3] = {{-7, -7, -7}, {-7, -7, -7}};
         calculate(records, "SECOND-DRIVE", 1, 412, 3000, 1000, 1);
         if (records[1][0] == -7 && records[1][1] == -7 && records[1][2] == -7) return failure;
         return static_cast<std::uint64_t>(records[1][0]) << 32 |
                static_cast<std::uint32_t>(records[1][1]);
       }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    // Drive 0's section among three others, each with keys of its own; its
    // history taken a day before, so that the call processes a new day.
    write_file(
        "[FIRST-DRIVE]\r\nstartTime=1000\r\nlifetime=77\r\n"
        "[SECOND-DRIVE]\r\nstartTime=63049800000\r\niniAvgErs=300\r\nChangeDay=1\r\n");
    setenv("ORVANE_SIM_CLOCK", "2026-12-23 12:00:00", 1);
    call();
    setenv("ORVANE_SIM_CLOCK", "2026-12-24 12:00:00", 1);
    write_file(read_file() + "[LAST-DRIVE]\r\nTotalWorkLoad=5\r\nWorkLoadOfDay0=3\r\n");
    const std::string original = read_file();
    const std::uint64_t figure = call();
    const std::string later = read_file();
    ASSERT_NE(later, original);
    // The allocation fails, and every later one too; or only that one fails.
    for (const bool only_one : {false, true}) {
      SCOPED_TRACE(only_one ? "one allocation fails" : "every later allocation fails");
      long failed = 1;
      long n = 0;
      for (; failed > 0 && n < 100000; ++n) {
        write_file(original);
        if (only_one) {
          orvane::testing::FailOneAllocationAfter(n);
        } else {
          orvane::testing::FailAllocationsAfter(n);
        }
        const std::uint64_t result = call();
        failed = orvane::testing::StopFailingAllocations();
        const std::string text = read_file();
        EXPECT_TRUE(text == original || text == later)
            << "after " << n << " allocations the file holds:\n"
            << text;
        // No figure computed from a history read only in part.
        EXPECT_TRUE(result == figure || result == failure)
            << "after " << n << " allocations: " << result;
      }
      EXPECT_EQ(failed, 0) << "the call never ran to the end";
      EXPECT_GT(n, 1) << "no allocation of the call failed";
    }
  }
  dlclose(library);
  fs::current_path(before);
  fs::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(SharedLibraries, OutOfMemory,
                         ::testing::Values(ORVANE_LIBRARY_PATH, ORVANE_SIM_LIBRARY_PATH));

}  // namespace
