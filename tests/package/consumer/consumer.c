/* A host program outside the project, built against an installed Orvane
 * (find_package or pkg-config) and linked with libOrvane.so or
 * libOrvaneSim.so, or Orvane.dll: the smoke test, then each supported drive's
 * identity and verdict, one line each, and a closing PASS line. */
#include <orvane/orvane.h>
#include <stdio.h>

int main(void) {
  int32_t value = -1;
  uint8_t bytes[5] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  TESTSMARTDLL(&value, bytes);
  fflush(stdout);
  if (value != 2 || bytes[0] != 1 || bytes[4] != 5) {
    printf("smoke test failed: %d\n", (int)value);
    return 1;
  }
  int32_t drives[10];
  const int32_t count = GetTotalDevice(drives);
  printf("drives: %d\n", (int)count);
  for (int32_t i = 0; i < count; ++i) {
    const int32_t n = drives[i];
    printf("drive %d: model \"%s\" serial \"%s\" capacity %s status %d\n", (int)n,
           GetDeviceModelName(n), GetDeviceSerialNumber(n), GetDeviceCapacity(n),
           (int)GetDeviceStatus(n));
  }
  printf("PASS consumer: %d drives\n", (int)count);
  return 0;
}
