/*
 * Keeps the armed faults in atomics: the C functions at the end set them, and the query functions
 * tell whether a call is to fail or be cut short.
 */
#include <atomic>

#include "platform/kernel/faults.h"
#include "platform/kernel/host_side.h"

namespace kernel::faults {
namespace {

// 0 means the fault is off.
std::atomic<uint64_t> failAllocTarget{0};
std::atomic<uint64_t> allocsSinceArmed{0};

std::atomic<bool> shortReadArmed{false};
std::atomic<uint32_t> shortReadMax{0};

std::atomic<bool> shortRowArmed{false};
std::atomic<int32_t> shortRowIndex{0};

std::atomic<bool> failCopy{false};

}  // namespace

bool allocFailsNow() {
    uint64_t target = failAllocTarget.load();
    if (target == 0) return false;
    // Armed with 3, successive calls count 1, 2, 3, 4 and only the third matches. Calls made while
    // the fault is off are not counted.
    return allocsSinceArmed.fetch_add(1) + 1 == target;
}

uint32_t readLimit(uint32_t count) {
    if (!shortReadArmed.load()) return count;
    uint32_t most = shortReadMax.load();
    return count < most ? count : most;
}

bool shortensRow(int32_t row) {
    if (!shortRowArmed.load()) return false;
    int32_t chosen = shortRowIndex.load();
    return chosen == -1 || chosen == row;
}

bool copyFails() { return failCopy.load(); }

void clear() {
    // The limit and row index may keep old values, as they are read only while their flag is set.
    failAllocTarget.store(0);
    shortReadArmed.store(false);
    shortRowArmed.store(false);
    failCopy.store(false);
}

}  // namespace kernel::faults

using namespace kernel;

extern "C" {

void kernelFailAllocAt(uint32_t n) {
    // Zeroed before the target is set, so the new target is not compared with an old count.
    faults::allocsSinceArmed.store(0);
    faults::failAllocTarget.store(n);
}

void kernelShortFileRead(uint32_t maxBytes) {
    // Stored before the flag, so a reader that sees the fault newly armed also sees its limit.
    faults::shortReadMax.store(maxBytes);
    faults::shortReadArmed.store(true);
}

void kernelShortBitmapRow(int32_t row) {
    faults::shortRowIndex.store(row);
    faults::shortRowArmed.store(true);
}

void kernelFailCopy(void) { faults::failCopy.store(true); }

void kernelClearFaults(void) { faults::clear(); }

}  // extern "C"
