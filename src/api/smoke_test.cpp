// The smoke test with which a host checks that the library loads and that
// arguments pass correctly.
#include <cstdio>

#include "api/export_guard.h"
#include "orvane/orvane.h"

extern "C" void ORVANE_CALL TESTSMARTDLL(int32_t* value, uint8_t* bytes) {
  orvane::api::GuardedCall([&] {
    std::printf("printf from Orvane.dll\n");
    (void)std::fflush(stdout);
    if (value != nullptr) *value = 2;
    if (bytes == nullptr) return;
    for (int i = 0; i < 5; ++i) bytes[i] = static_cast<uint8_t>(i + 1);
  });
}
