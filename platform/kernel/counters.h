// Call counters of the services, so that tests can see what the filter asked for.
#pragma once

#include <atomic>
#include <cstdint>

namespace kernel {

struct Counters {
    std::atomic<uint64_t> fills{0};
    std::atomic<uint64_t> seeks{0};
    std::atomic<uint64_t> reads{0};
    std::atomic<uint64_t> allocs{0};
    std::atomic<uint64_t> frees{0};
    std::atomic<uint64_t> badFrees{0};
    std::atomic<uint64_t> rows{0};
    std::atomic<uint64_t> copies{0};
    // The latest hostCopyFile's third argument in the low 32 bits, with bit 32 set;
    // 0 while there was none.
    std::atomic<uint64_t> lastCopy{0};

    void reset();
};

Counters& counters();

inline void bump(std::atomic<uint64_t>& counter) {
    counter.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace kernel
