/* A C host built with AddressSanitizer: it loads libOrvaneSim.so, calls a few
 * exports, unloads it and exits. LeakSanitizer fails the run (exit 23) when
 * something the library allocated outlives the unload. */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>

int main(int argc, char** argv) {
  if (argc != 2) return 64;
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  const char* (*model)(int32_t) = (const char* (*)(int32_t))dlsym(library, "GetDeviceModelName");
  const char* (*capacity)(int32_t) = (const char* (*)(int32_t))dlsym(library, "GetDeviceCapacity");
  uint8_t (*smart)(int32_t, uint8_t*) =
      (uint8_t(*)(int32_t, uint8_t*))dlsym(library, "GetDeviceSMART");
  if (model == NULL || capacity == NULL || smart == NULL) return 3;
  uint8_t page[512];
  const char* text = model(0);
  printf("model \"%s\", capacity \"%s\"\n", text, capacity(0));
  if (text[0] == '\0' || smart(0, page) != 1) return 5; /* drive 0 must answer */
  return dlclose(library) == 0 ? 0 : 4;
}
