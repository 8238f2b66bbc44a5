/*
 * Hands large blocks freed by one thread to later allocations on any thread, through one table
 * guarded by a mutex. A block given to the table belongs to it until take returns it or the last
 * OpjBlockReuse ends; when give returns false, the caller still owns the block and has to free it.
 */
#include "platform/ncs/openjpeg/opj_block_cache.h"

#include <mutex>

#include "platform/ncs/openjpeg/opj_wrapped.h"

namespace ncs {
namespace {

class BlockCache {
   public:
    static constexpr size_t kMinBlock = size_t{1} << 20;
    static constexpr size_t kSlots = 64;
    static constexpr uint64_t kCapacity = uint64_t{128} << 20;

    void* take(size_t size, size_t alignment) {
        if (size < kMinBlock) return nullptr;
        std::lock_guard<std::mutex> lock(mutex_);
        size_t best = count_;
        for (size_t i = 0; i < count_; ++i) {
            const Block& b = blocks_[i];
            // The smallest fitting block wins: a request of 4 MiB accepts up to 5 MiB, and between
            // blocks of 4.5 and 5 takes the 4.5.
            if (b.size >= size && b.size - size <= size / 4 &&
                reinterpret_cast<uintptr_t>(b.p) % alignment == 0 &&
                (best == count_ || b.size < blocks_[best].size))
                best = i;
        }
        if (best == count_) return nullptr;
        void* p = blocks_[best].p;
        bytes_ -= blocks_[best].size;
        // The last entry fills the hole, which keeps the used slots contiguous.
        blocks_[best] = blocks_[--count_];
        return p;
    }

    bool give(void* p, size_t size) {
        if (size < kMinBlock) return false;
        std::lock_guard<std::mutex> lock(mutex_);
        // Without a user, no leave() would be due to free the block.
        if (users_ == 0 || count_ == kSlots || bytes_ + size > kCapacity) return false;
        blocks_[count_++] = {p, size};
        bytes_ += size;
        return true;
    }

    uint64_t bytes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return bytes_;
    }

    void join() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++users_;
    }

    // The last user gone, every kept block goes back to the system.
    void leave() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (--users_ > 0) return;
        // The wrapped free would offer each block to give() again, which locks the mutex already
        // held here.
        for (size_t i = 0; i < count_; ++i) __real_free(blocks_[i].p);
        count_ = 0;
        bytes_ = 0;
    }

   private:
    struct Block {
        void* p;
        size_t size;
    };
    std::mutex mutex_;
    Block blocks_[kSlots] = {};
    size_t count_ = 0;
    uint64_t bytes_ = 0;
    uint64_t users_ = 0;
};

// Constant-initialised: the runtime allocates through us before any constructor runs.
BlockCache blockCache;

}  // namespace

OpjBlockReuse::OpjBlockReuse() { blockCache.join(); }
OpjBlockReuse::~OpjBlockReuse() { blockCache.leave(); }
uint64_t opjKeptBytes() { return blockCache.bytes(); }

void* takeKeptBlock(size_t size, size_t alignment) { return blockCache.take(size, alignment); }
bool keepBlock(void* p, size_t size) { return blockCache.give(p, size); }

}  // namespace ncs
