// Faults planted in OpenJPEG's accounted allocations, for tests: every allocation
// point of a save or a load can be made to fail in turn.
#pragma once

#include <cstdint>

namespace ncs {

// Tests only: makes the n-th accounted allocation from now (1 is the next, over all
// threads) fail, or none with 0; returns the accounted allocations since the last call.
uint64_t opjFailNthAllocation(uint64_t n);

// For the allocator: true when the accounted allocation being made is the one to fail.
bool opjInjectedFault();

}  // namespace ncs
