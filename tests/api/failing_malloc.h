// Allocation failure for a host test (failing_malloc.cpp).
#pragma once

namespace orvane::testing {

// False in a sanitizer build, where malloc cannot be replaced.
bool CanFailAllocations();
// From now on, the first n allocations succeed and every later one fails.
void FailAllocationsAfter(long n);
// Only the allocation after the next n fails; the later ones succeed.
void FailOneAllocationAfter(long n);
// Allocations succeed again; returns how many failed since FailAllocationsAfter.
long StopFailingAllocations();

}  // namespace orvane::testing
