// A malloc that can be made to fail, for a host process to see what the
// library does when memory runs out. It forwards to glibc's allocator, so
// glibc's free, calloc and realloc stay valid for every block. Not built into
// a sanitizer run, whose own allocator replaces malloc.
#include "api/failing_malloc.h"

#include <atomic>
#include <cstddef>

namespace {
std::atomic<long> countdown{-1};  // allocations left before they fail; -1: never
std::atomic<long> failed{0};
std::atomic<bool> only_one{false};  // the allocations after the failed one succeed
}  // namespace

// GCC says so with __SANITIZE_*__, clang with __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORVANE_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ORVANE_SANITIZER_ALLOCATOR 1
#endif
#endif

#if defined(ORVANE_SANITIZER_ALLOCATOR)
namespace orvane::testing {
bool CanFailAllocations() { return false; }
}  // namespace orvane::testing
#else
extern "C" void* __libc_malloc(std::size_t size);

extern "C" void* malloc(std::size_t size) {
  long left = countdown.load(std::memory_order_relaxed);
  while (left >= 0) {
    if (left == 0) {
      if (only_one.load(std::memory_order_relaxed) &&
          !countdown.compare_exchange_weak(left, -1, std::memory_order_relaxed)) {
        continue;
      }
      failed.fetch_add(1, std::memory_order_relaxed);
      return nullptr;
    }
    if (countdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) break;
  }
  return __libc_malloc(size);
}

namespace orvane::testing {
bool CanFailAllocations() { return true; }
}  // namespace orvane::testing
#endif

namespace orvane::testing {

void FailAllocationsAfter(long n) {
  failed.store(0);
  only_one.store(false);
  countdown.store(n);
}

void FailOneAllocationAfter(long n) {
  failed.store(0);
  only_one.store(true);
  countdown.store(n);
}

long StopFailingAllocations() {
  countdown.store(-1);
  return failed.load();
}

}  // namespace orvane::testing
