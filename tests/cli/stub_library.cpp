// A library with a few of the exports only, named libOrvane.so, to show that
// orvane reports what the loaded library exports and nothing else: one drive
// (index 4), its model and its IDENTIFY page.
#include <cstdint>
#include <cstring>

#define STUB_EXPORT extern "C" __attribute__((visibility("default")))

STUB_EXPORT std::int32_t GetTotalDevice(std::int32_t* list) {
  list[0] = 4;
  return 1;
}

STUB_EXPORT const char* GetDeviceModelName(std::int32_t drive) {
  return drive == 4 ? "Stub Model" : "";
}

STUB_EXPORT std::uint8_t GetDeviceIDTable(std::int32_t drive, std::uint8_t* page) {
  if (drive != 4) return 0;
  std::memset(page, 0xA5, 512);
  return 1;
}
