#include "platform/ncs/openjpeg/opj_fault_injection.h"

#include <atomic>

namespace ncs {
namespace {

std::atomic<uint64_t> allocationsSeen{0};
std::atomic<uint64_t> failingAllocation{0};
// Set by the first call of a test; until then no allocation is counted. One counter
// that every thread's every allocation bumped made views of many small tiles spend
// most of their time passing its cache line from core to core.
std::atomic<bool> counting{false};

}  // namespace

bool opjInjectedFault() {
    if (!counting.load(std::memory_order_relaxed)) return false;
    uint64_t n = allocationsSeen.fetch_add(1, std::memory_order_relaxed) + 1;
    return n == failingAllocation.load(std::memory_order_relaxed);
}

uint64_t opjFailNthAllocation(uint64_t n) {
    counting.store(true, std::memory_order_relaxed);
    failingAllocation.store(0, std::memory_order_relaxed);
    uint64_t seen = allocationsSeen.exchange(0, std::memory_order_relaxed);
    failingAllocation.store(n, std::memory_order_relaxed);
    return seen;
}

}  // namespace ncs
