#include "platform/ncs/opj_small_blocks.h"

#include <atomic>

#include <windows.h>

#include "platform/ncs/opj_wrapped.h"

namespace ncs {
namespace {

// Sizes 16, 24, 32, 48, 64, ... 24 KiB, 32 KiB: two a doubling, so that a block is
// at most a half larger than asked. Larger blocks are few per tile.
constexpr size_t kSmallest = 16;
constexpr size_t kLargest = size_t{32} << 10;
constexpr size_t kClasses = 23;
// Kept per class and thread: at most this many blocks, and this many bytes unless
// that leaves fewer than four blocks. A thread keeps at most about 1.3 MiB.
constexpr uint32_t kMostBlocks = 256;
constexpr size_t kMostBytes = size_t{64} << 10;

int highestBit(size_t n) { return 63 - __builtin_clzll(n); }

// The class of a request of bytes (1 to kLargest) and that class's size.
size_t classIndex(size_t bytes) {
    if (bytes <= kSmallest) return 0;
    const int k = highestBit(bytes - 1);
    const size_t base = size_t{1} << k;
    return 2 * size_t(k - 4) + (bytes <= base + base / 2 ? 1 : 2);
}

size_t classSize(size_t index) {
    if (index == 0) return kSmallest;
    const size_t base = kSmallest << ((index - 1) / 2);
    return index % 2 == 1 ? base + base / 2 : 2 * base;
}

uint32_t classLimit(size_t index) {
    const size_t byBytes = kMostBytes / classSize(index);
    return byBytes >= kMostBlocks ? kMostBlocks : byBytes < 4 ? 4 : uint32_t(byBytes);
}

// One thread's kept blocks, each list linked through the blocks' first word.
struct KeptLists {
    void* head[kClasses];
    uint32_t count[kClasses];
    uint64_t bytes;
};

void WINAPI freeLists(void* data) {
    auto* lists = static_cast<KeptLists*>(data);
    if (lists == nullptr) return;
    for (void* head : lists->head) {
        while (head != nullptr) {
            void* next = *static_cast<void**>(head);
            __real_free(head);
            head = next;
        }
    }
    __real_free(lists);
}

// The fibre slot whose callback gives a thread's blocks back when it ends. Made on
// first use, without a guarded static: the runtime allocates through us before any
// constructor runs. Freed when the library unloads (or the program ends), which gives
// back every thread's blocks, and from then on nothing is kept.
constexpr DWORD kClosed = FLS_OUT_OF_INDEXES - 1;

class ListSlot {
public:
    constexpr ListSlot() = default;
    ~ListSlot() {
        const DWORD slot = slot_.exchange(kClosed, std::memory_order_acq_rel);
        if (slot != FLS_OUT_OF_INDEXES && slot != kClosed) FlsFree(slot);
    }

    // The calling thread's lists, made when make is set; null when closed or none.
    KeptLists* lists(bool make) {
        const DWORD slot = index();
        if (slot == FLS_OUT_OF_INDEXES || slot == kClosed) return nullptr;
        auto* lists = static_cast<KeptLists*>(FlsGetValue(slot));
        if (lists != nullptr || !make) return lists;
        lists = static_cast<KeptLists*>(__real_calloc(1, sizeof(KeptLists)));
        if (lists != nullptr && !FlsSetValue(slot, lists)) {
            __real_free(lists);
            return nullptr;
        }
        return lists;
    }

    // The calling thread's lists, no longer its own.
    KeptLists* detach() {
        KeptLists* lists = this->lists(false);
        if (lists != nullptr) FlsSetValue(index(), nullptr);
        return lists;
    }

private:
    DWORD index() {
        DWORD slot = slot_.load(std::memory_order_acquire);
        if (slot != FLS_OUT_OF_INDEXES) return slot;
        const DWORD fresh = FlsAlloc(freeLists);
        if (fresh == FLS_OUT_OF_INDEXES) return slot;  // asked again next time
        if (slot_.compare_exchange_strong(slot, fresh, std::memory_order_acq_rel)) return fresh;
        FlsFree(fresh);
        return slot;
    }

    std::atomic<DWORD> slot_{FLS_OUT_OF_INDEXES};
};

ListSlot listSlot;

}  // namespace

size_t smallBlockClass(size_t bytes) {
    return bytes <= kLargest ? classSize(classIndex(bytes)) : 0;
}

void* takeSmallBlock(size_t bytes) {
    if (bytes > kLargest) return nullptr;
    const size_t index = classIndex(bytes);
    KeptLists* lists = listSlot.lists(false);
    if (lists != nullptr && lists->head[index] != nullptr) {
        void* p = lists->head[index];
        lists->head[index] = *static_cast<void**>(p);
        --lists->count[index];
        lists->bytes -= classSize(index);
        return p;
    }
    return __real_malloc(classSize(index));
}

bool keepSmallBlock(void* p, size_t size) {
    if (p == nullptr || size > kLargest) return false;
    const size_t index = classIndex(size);
    if (classSize(index) != size) return false;
    KeptLists* lists = listSlot.lists(true);
    if (lists == nullptr || lists->count[index] >= classLimit(index)) return false;
    *static_cast<void**>(p) = lists->head[index];
    lists->head[index] = p;
    ++lists->count[index];
    lists->bytes += size;
    return true;
}

uint64_t smallBlockBytesKept() {
    KeptLists* lists = listSlot.lists(false);
    return lists != nullptr ? lists->bytes : 0;
}

void releaseSmallBlocks() {
    freeLists(listSlot.detach());
}

}  // namespace ncs
