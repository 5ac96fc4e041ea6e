// The lifetime sequence through Orvane.dll (LoadLibrary, LifeTimeCalculate by
// name), keys set with the Win32 profile API, for the differential test
// against the POSIX build (lifetime_differential.sh).
#include <windows.h>

#include <cstdio>

#include "history/lifetime_sequence.h"
#include "orvane/orvane.h"

int main(int argc, char** argv) {
  namespace seq = orvane::lifetime_sequence;
  HMODULE dll = LoadLibraryA("Orvane.dll");
  auto calculate = dll == nullptr
                       ? nullptr
                       : reinterpret_cast<decltype(&::LifeTimeCalculate)>(
                             reinterpret_cast<void*>(GetProcAddress(dll, "LifeTimeCalculate")));
  if (calculate == nullptr) {
    std::printf("FAIL lifetime_tool: no LifeTimeCalculate in Orvane.dll\n");
    return 1;
  }
  static_assert(sizeof(seq::Record) == sizeof(OrvaneLifetimeEstimate));
  return seq::Main(
      argc, argv,
      [&](seq::Record* records, const char* section, std::int32_t index, std::uint64_t erase,
          std::int32_t rating, std::uint64_t hours, std::int32_t mode) {
        calculate(reinterpret_cast<OrvaneLifetimeEstimate*>(records), section, index, erase, rating,
                  hours, mode);
      },
      [&](const char* section, const char* key, const char* value) {
        WritePrivateProfileStringA(section, key, value, ".\\Workload.ini");
      });
}
