/*
 * Replaces the program's global operator new and delete with malloc and free, and counts calls to
 * new while a fault is armed. The counters are process-wide, so arming a second FailNthNew
 * restarts the count of the first.
 */
#include "alloc_faults.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace allocfaults {
namespace {

// 0 while no stretch is armed.
std::atomic<uint64_t> target{0};
std::atomic<uint64_t> calls{0};
std::atomic<bool> hasFired{false};

bool failsNow() {
    const uint64_t chosen = target.load(std::memory_order_relaxed);
    if (chosen == 0) return false;
    // fetch_add returns the old count: with chosen 1 the first call gives 0 + 1 and fails. One
    // call alone can match.
    if (calls.fetch_add(1) + 1 != chosen) return false;
    hasFired.store(true);
    return true;
}

void* allocate(std::size_t bytes) {
    if (failsNow()) throw std::bad_alloc();
    void* block = std::malloc(bytes == 0 ? 1 : bytes);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

}  // namespace

FailNthNew::FailNthNew(uint64_t n) {
    calls.store(0);
    hasFired.store(false);
    // Stored last, since a nonzero target starts the counting.
    target.store(n);
}

FailNthNew::~FailNthNew() { target.store(0); }

bool FailNthNew::fired() const { return hasFired.load(); }

}  // namespace allocfaults

void* operator new(std::size_t bytes) { return allocfaults::allocate(bytes); }
void* operator new[](std::size_t bytes) { return allocfaults::allocate(bytes); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
