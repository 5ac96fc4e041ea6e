// A host that links against the import library Orvane.lib instead of calling
// LoadLibrary: the undecorated cdecl names of the header must reach the DLL's
// exports, and the caller must be the one that removes the arguments.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "checks.h"
#include "orvane/orvane.h"

int main() {
  using orvane::wintest::Check;
  int32_t value = -1;
  std::uint8_t bytes[5] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  std::fflush(stdout);
  TESTSMARTDLL(&value, bytes);
  const std::uint8_t expected[5] = {1, 2, 3, 4, 5};
  Check(value == 2 && std::memcmp(bytes, expected, 5) == 0, "TESTSMARTDLL through Orvane.lib");

  // Many calls in a row: a callee that also removed its arguments would walk
  // the stack pointer away, and main would not return.
  std::uint8_t page[512];
  for (int i = 0; i < 100; ++i) {
    Check(GetDeviceIDTable(1, page) == 0, "GetDeviceIDTable(1) succeeded");
    Check(HealthStatusCalculate(nullptr, "SFD", "1.0", 0, 0, 7, 3000) == 2,
          "HealthStatusCalculate with protect mode 7 is not 2");
  }
  return orvane::wintest::Finish("import_host");
}
