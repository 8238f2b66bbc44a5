// How far the lines of a row of tiles have come in while the calling thread still
// takes them, so that a coder that reads them in order (high-throughput coding is
// line by line) works beside the lines instead of after them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace ncs {

class LineGate {
   public:
    // A row whose lines are to come, none of them in.
    void reset() {
        std::lock_guard<std::mutex> lock(mutex_);
        ready_.store(0);
        closed_ = false;
    }
    // Lines [0, count) are in; their bytes are seen by whoever then finds them in.
    void advance(uint32_t count) {
        ready_.store(count, std::memory_order_release);
        std::lock_guard<std::mutex> lock(mutex_);
        changed_.notify_all();
    }
    // No more lines will come: those who wait for one give up.
    void close() {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }
    // Waits until line y is in: false if it never will be.
    bool await(uint32_t y) const {
        if (ready_.load(std::memory_order_acquire) > y) return true;
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return closed_ || ready_.load(std::memory_order_acquire) > y; });
        return ready_.load(std::memory_order_acquire) > y;
    }

   private:
    std::atomic<uint32_t> ready_{0};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool closed_ = false;  // guarded by mutex_
};

}  // namespace ncs
