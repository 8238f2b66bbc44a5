#include "platform/ncs/opj_memory.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/ncs/ncs_ext.h"
#include "platform/ncs/status.h"

#ifdef _WIN32
#include <malloc.h>
#include <process.h>
#include <windows.h>
#else
#include <malloc.h>
#include <pthread.h>
#endif

namespace ncs {
namespace {

// The calling thread's account lives in a thread slot of the system's, not in a
// thread_local: MinGW's thread-locals allocate with malloc, which is ours here, and
// on Linux the libraries' own thread-locals then still fit in the static TLS that
// glibc keeps for libraries loaded later, where LeakSanitizer can read them.
#ifdef _WIN32
// Made on first use without a guarded static: the runtime's start-up allocates
// through our malloc before anything else could run, and a guard may allocate too.
std::atomic<DWORD> slotMade{TLS_OUT_OF_INDEXES};
DWORD accountSlot() {
    DWORD slot = slotMade.load(std::memory_order_acquire);
    if (slot != TLS_OUT_OF_INDEXES) return slot;
    DWORD fresh = TlsAlloc();
    if (slotMade.compare_exchange_strong(slot, fresh, std::memory_order_acq_rel)) return fresh;
    TlsFree(fresh);
    return slot;
}
OpjAccount* account() { return static_cast<OpjAccount*>(TlsGetValue(accountSlot())); }
void setAccount(OpjAccount* account) { TlsSetValue(accountSlot(), account); }
#else
pthread_key_t accountKey() {
    static const pthread_key_t key = [] {
        pthread_key_t k;
        pthread_key_create(&k, nullptr);
        return k;
    }();
    return key;
}
OpjAccount* account() { return static_cast<OpjAccount*>(pthread_getspecific(accountKey())); }
void setAccount(OpjAccount* account) { pthread_setspecific(accountKey(), account); }
#endif

// The fault a test asked for: the n-th accounted allocation fails.
std::atomic<uint64_t> allocationsSeen{0};
std::atomic<uint64_t> failingAllocation{0};
// Set by the first call of a test; until then no allocation is counted. One counter
// that every thread's every allocation bumped made views of many small tiles spend
// most of their time passing its cache line from core to core.
std::atomic<bool> counting{false};

bool injectedFault() {
    if (!counting.load(std::memory_order_relaxed)) return false;
    uint64_t n = allocationsSeen.fetch_add(1, std::memory_order_relaxed) + 1;
    return n == failingAllocation.load(std::memory_order_relaxed);
}

// Fixed part of a codec's budget: its structures, the 64 KiB stream buffers, the
// thread pool's and each thread's code-block buffers.
constexpr uint64_t kCodecFixedBytes = uint64_t{16} << 20;
// Bytes OpenJPEG holds per sample of the tile at the level: measured at about 4 for a
// load and 11 for a save of a full tile of a photo (tests/reliability), with headroom.
constexpr uint64_t kDecodeBytesPerSample = 16;
constexpr uint64_t kEncodeBytesPerSample = 24;

std::atomic<uint64_t> largestPeak{0};
std::atomic<uint64_t> largestShare{0};

void raise(std::atomic<uint64_t>& value, uint64_t to) {
    uint64_t now = value.load(std::memory_order_relaxed);
    while (to > now && !value.compare_exchange_weak(now, to, std::memory_order_relaxed)) {
    }
}

}  // namespace

OpjAccount::~OpjAccount() {
    raise(largestPeak, peakBytes());
    if (budget_ > 0) raise(largestShare, peakBytes() * 1000 / budget_);
}

OpjPeaks opjTakePeaks() {
    return {largestPeak.exchange(0, std::memory_order_relaxed),
            largestShare.exchange(0, std::memory_order_relaxed)};
}

bool OpjAccount::reserve(uint64_t bytes) {
    uint64_t live = live_.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    if (live > budget_) {
        live_.fetch_sub(bytes, std::memory_order_relaxed);
        overBudget_.store(true, std::memory_order_relaxed);
        refuse();
        return false;
    }
    raise(peak_, live);
    return true;
}

void OpjAccount::charge(uint64_t bytes) {
    raise(peak_, live_.fetch_add(bytes, std::memory_order_relaxed) + bytes);
}

void OpjAccount::release(uint64_t bytes) {
    uint64_t live = live_.load(std::memory_order_relaxed);
    while (!live_.compare_exchange_weak(live, live > bytes ? live - bytes : 0,
                                        std::memory_order_relaxed)) {
    }
}

NCSError OpjAccount::verdict(NCSError status) const {
    if (!failed()) return status;
    if (overBudget_.load(std::memory_order_relaxed))
        return fail(NCS_ERR_NO_MEMORY, "a tile's codec needed more than its budget of " +
                                           std::to_string(budget_ >> 20) + " MiB");
    return fail(NCS_ERR_NO_MEMORY, "the codec ran out of memory");
}

OpjAccountScope::OpjAccountScope(OpjAccount& account) : outer_(ncs::account()) {
    setAccount(&account);
}

OpjAccountScope::~OpjAccountScope() { setAccount(outer_); }

bool opjAllocationFailed() {
    OpjAccount* current = account();
    return current != nullptr && current->failed();
}

uint64_t tileDecodeBudget(const ContainerHeader& h, uint32_t reduce, uint64_t codestreamBytes) {
    uint64_t side = (uint64_t{h.tileSide} + (uint64_t{1} << reduce) - 1) >> reduce;
    return side * side * h.bandCount * kDecodeBytesPerSample + 2 * codestreamBytes +
           kCodecFixedBytes;
}

uint64_t tileEncodeBudget(const ContainerHeader& h) {
    return uint64_t{h.tileSide} * h.tileSide * h.bandCount * kEncodeBytesPerSample +
           kCodecFixedBytes;
}

uint64_t opjFailNthAllocation(uint64_t n) {
    counting.store(true, std::memory_order_relaxed);
    failingAllocation.store(0, std::memory_order_relaxed);
    uint64_t seen = allocationsSeen.exchange(0, std::memory_order_relaxed);
    failingAllocation.store(n, std::memory_order_relaxed);
    return seen;
}

}  // namespace ncs

extern "C" void __real_free(void* p);

// The wrapped calls. Each asks the account of the calling thread first; the size of
// a block is the allocator's own (malloc_usable_size, _msize), so nothing is added
// in front of the blocks and OpenJPEG's mixing of aligned and plain calls stays valid.
namespace {

using ncs::account;
using ncs::setAccount;

#ifdef _WIN32
size_t blockSize(void* p) { return p != nullptr ? _msize(p) : 0; }
#else
size_t blockSize(void* p) { return p != nullptr ? malloc_usable_size(p) : 0; }
#endif

// Below this, a refused block is handed out all the same (the account failed):
// OpenJPEG 2.5 goes on after some small allocations fail (an image header's
// components, say) and then trips an assertion or a null pointer. Its large
// allocations, the ones a claim can inflate, it checks.
constexpr size_t kSmallBlock = size_t{64} << 10;

// Whether a block of bytes may be taken. A refusal, for the budget or by a test,
// marks the account failed for good, and from then on every large block is refused.
bool admit(size_t bytes) {
    ncs::OpjAccount* current = account();
    if (current == nullptr) return true;
    const bool large = bytes >= kSmallBlock;
    if (large && current->failed()) return false;
    if (!ncs::injectedFault() && current->reserve(bytes)) return true;
    current->refuse();
    if (large) return false;
    current->charge(bytes);
    return true;
}

// The estimate taken at admission is replaced by the block's true size.
void settle(size_t estimate, size_t actual) {
    ncs::OpjAccount* current = account();
    if (current == nullptr) return;
    if (actual == 0) {
        current->release(estimate);
        current->refuse();
        return;
    }
    if (actual > estimate) {
        current->reserve(actual - estimate);
    } else {
        current->release(estimate - actual);
    }
}

// A block of before bytes became one of after, grow of which were reserved.
void adjust(size_t grow, size_t before, size_t after) {
    ncs::OpjAccount* current = account();
    if (current == nullptr) return;
    const uint64_t now = after, then = uint64_t{before} + grow;
    if (now > then) {
        current->reserve(now - then);
    } else {
        current->release(then - now);
    }
}

void forget(size_t bytes) {
    ncs::OpjAccount* current = account();
    if (current != nullptr) current->release(bytes);
}

// Large blocks a codec frees, kept for the next tile's codec while a view runs.
// Each tile's codec takes and gives back the same few large blocks (the tile's
// samples, the decoded image); from the system each would come as fresh pages,
// faulted in and zeroed one by one, and with eight tiles at once those faults took
// a fifth of a view's time. Blocks move between threads here, which the system
// allocator's per-thread arenas do not do. Saves do without: they hold far more at
// once, and kept blocks raised a large save's peak by a seventh for no time gained.
class BlockCache {
   public:
    static constexpr size_t kMinBlock = size_t{1} << 20;
    static constexpr size_t kSlots = 64;
    static constexpr uint64_t kCapacity = uint64_t{128} << 20;

    // A kept block of at least size bytes, at most a quarter more, aligned; or null.
    void* take(size_t size, size_t alignment) {
        if (size < kMinBlock) return nullptr;
        std::lock_guard<std::mutex> lock(mutex_);
        size_t best = count_;
        for (size_t i = 0; i < count_; ++i) {
            const Block& b = blocks_[i];
            if (b.size >= size && b.size - size <= size / 4 &&
                reinterpret_cast<uintptr_t>(b.p) % alignment == 0 &&
                (best == count_ || b.size < blocks_[best].size))
                best = i;
        }
        if (best == count_) return nullptr;
        void* p = blocks_[best].p;
        bytes_ -= blocks_[best].size;
        blocks_[best] = blocks_[--count_];
        return p;
    }

    // True when the block of size bytes is kept rather than to be freed.
    bool give(void* p, size_t size) {
        if (size < kMinBlock) return false;
        std::lock_guard<std::mutex> lock(mutex_);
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

namespace ncs {

OpjBlockReuse::OpjBlockReuse() { blockCache.join(); }
OpjBlockReuse::~OpjBlockReuse() { blockCache.leave(); }
uint64_t opjKeptBytes() { return blockCache.bytes(); }

}  // namespace ncs

extern "C" {

void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* p, size_t size);
void __real_free(void* p);

void* __wrap_malloc(size_t size) {
    if (!admit(size)) return nullptr;
    void* p = blockCache.take(size, alignof(std::max_align_t));
    if (p == nullptr) p = __real_malloc(size);
    settle(size, blockSize(p));
    return p;
}

void* __wrap_calloc(size_t count, size_t size) {
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    if (!admit(count * size)) return nullptr;
    void* p = blockCache.take(count * size, alignof(std::max_align_t));
    if (p != nullptr) {
        std::memset(p, 0, count * size);
    } else {
        p = __real_calloc(count, size);
    }
    settle(count * size, blockSize(p));
    return p;
}

void __wrap_free(void* p) {
    const size_t size = blockSize(p);
    forget(size);
    if (!blockCache.give(p, size)) __real_free(p);
}

void* __wrap_realloc(void* p, size_t size) {
    const size_t before = blockSize(p);
    const size_t grow = size > before ? size - before : 0;
    if (grow > 0 && !admit(grow)) return nullptr;
    void* moved = __real_realloc(p, size);
    if (moved == nullptr && size > 0) {
        settle(grow, 0);
        return nullptr;
    }
    adjust(grow, before, blockSize(moved));
    return moved;
}

#ifndef _WIN32
int __real_posix_memalign(void** out, size_t alignment, size_t size);

int __wrap_posix_memalign(void** out, size_t alignment, size_t size) {
    if (!admit(size)) return ENOMEM;
    if (void* kept = blockCache.take(size, alignment)) {
        *out = kept;
        settle(size, blockSize(kept));
        return 0;
    }
    int result = __real_posix_memalign(out, alignment, size);
    settle(size, result == 0 ? blockSize(*out) : 0);
    return result;
}
#endif

}  // extern "C"

// Threads OpenJPEG starts run under the account of the thread that starts them: the
// code blocks its pool decodes are allocated on one thread and freed on another.
namespace {

struct Start {
    ncs::OpjAccount* account;
#ifdef _WIN32
    unsigned(__stdcall* body)(void*);
#else
    void* (*body)(void*);
#endif
    void* argument;
};

// The record is taken and freed outside any account.
Start* makeStart(const Start& start) {
    auto* record = static_cast<Start*>(__real_malloc(sizeof(Start)));
    if (record != nullptr) *record = start;
    return record;
}

Start takeStart(void* record) {
    Start start = *static_cast<Start*>(record);
    __real_free(record);
    setAccount(start.account);
    return start;
}

}  // namespace

#ifdef _WIN32
// MinGW's OpenJPEG imports these from the C runtime: what the linker wraps is the
// import's address (__imp_NAME), so ours are pointers to functions of ours.
extern "C" {
extern uintptr_t (*__real___imp__beginthreadex)(void*, unsigned, unsigned(__stdcall*)(void*),
                                                void*, unsigned, unsigned*);
}

namespace {

// The aligned calls are ours, over the wrapped malloc: the block from malloc holds
// the aligned one, with its own address just in front of it.
void* alignedMalloc(size_t size, size_t alignment) {
    alignment = std::max(alignment, sizeof(void*));
    if (size > SIZE_MAX - alignment - sizeof(void*)) return nullptr;
    auto* base = static_cast<uint8_t*>(__wrap_malloc(size + alignment + sizeof(void*)));
    if (base == nullptr) return nullptr;
    uintptr_t at = (reinterpret_cast<uintptr_t>(base) + sizeof(void*) + alignment - 1) &
                   ~uintptr_t(alignment - 1);
    void* p = reinterpret_cast<void*>(at);
    static_cast<void**>(p)[-1] = base;
    return p;
}

size_t alignedUsable(void* p) {
    auto* base = static_cast<uint8_t*>(static_cast<void**>(p)[-1]);
    return _msize(base) - size_t(static_cast<uint8_t*>(p) - base);
}

void alignedFree(void* p) {
    if (p != nullptr) __wrap_free(static_cast<void**>(p)[-1]);
}

void* alignedRealloc(void* p, size_t size, size_t alignment) {
    if (p == nullptr) return alignedMalloc(size, alignment);
    if (size == 0) {
        alignedFree(p);
        return nullptr;
    }
    void* moved = alignedMalloc(size, alignment);
    if (moved == nullptr) return nullptr;
    std::memcpy(moved, p, std::min(size, alignedUsable(p)));
    alignedFree(p);
    return moved;
}

unsigned __stdcall startedThread(void* record) {
    Start start = takeStart(record);
    return start.body(start.argument);
}

uintptr_t beginThread(void* security, unsigned stack, unsigned(__stdcall* body)(void*),
                      void* argument, unsigned flags, unsigned* id) {
    Start* record = makeStart({account(), body, argument});
    if (record == nullptr) return 0;
    uintptr_t handle =
        __real___imp__beginthreadex(security, stack, startedThread, record, flags, id);
    if (handle == 0) takeStart(record);
    return handle;
}

}  // namespace

extern "C" {
void* (*__wrap___imp__aligned_malloc)(size_t, size_t) = alignedMalloc;
void* (*__wrap___imp__aligned_realloc)(void*, size_t, size_t) = alignedRealloc;
void (*__wrap___imp__aligned_free)(void*) = alignedFree;
uintptr_t (*__wrap___imp__beginthreadex)(void*, unsigned, unsigned(__stdcall*)(void*), void*,
                                         unsigned, unsigned*) = beginThread;
}
#else
namespace {

void* startedThread(void* record) {
    Start start = takeStart(record);
    return start.body(start.argument);
}

}  // namespace

extern "C" {
int __real_pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                          void* (*body)(void*), void* argument);

int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                          void* (*body)(void*), void* argument) {
    Start* record = makeStart({account(), body, argument});
    if (record == nullptr) return EAGAIN;
    int result = __real_pthread_create(thread, attributes, startedThread, record);
    if (result != 0) takeStart(record);
    return result;
}
}
#endif
