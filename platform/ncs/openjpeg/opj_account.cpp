#include "platform/ncs/openjpeg/opj_account.h"

#include <string>

#include "platform/ncs/ncs_ext.h"
#include "platform/ncs/runtime/status.h"

#ifdef _WIN32
#include <windows.h>
#else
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
#else
pthread_key_t accountKey() {
    static const pthread_key_t key = [] {
        pthread_key_t k;
        pthread_key_create(&k, nullptr);
        return k;
    }();
    return key;
}
#endif

// Fixed part of a codec's budget: its structures, the 64 KiB stream buffers, the
// thread pool's and each thread's code-block buffers.
constexpr uint64_t kCodecFixedBytes = uint64_t{16} << 20;
// Bytes OpenJPEG holds per sample of the tile at the level: a decode its 32-bit
// coefficient and little more, a save also the coded blocks and the passes' records
// (about 4 and 11), with headroom.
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

#ifdef _WIN32
OpjAccount* currentOpjAccount() { return static_cast<OpjAccount*>(TlsGetValue(accountSlot())); }
void setCurrentOpjAccount(OpjAccount* account) { TlsSetValue(accountSlot(), account); }
#else
OpjAccount* currentOpjAccount() {
    return static_cast<OpjAccount*>(pthread_getspecific(accountKey()));
}
void setCurrentOpjAccount(OpjAccount* account) { pthread_setspecific(accountKey(), account); }
#endif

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
    return fail(NCS_ERR_NO_MEMORY, "an allocation of OpenJPEG for a tile failed");
}

OpjAccountScope::OpjAccountScope(OpjAccount& account) : outer_(currentOpjAccount()) {
    setCurrentOpjAccount(&account);
}

OpjAccountScope::~OpjAccountScope() { setCurrentOpjAccount(outer_); }

bool opjAllocationFailed() {
    OpjAccount* current = currentOpjAccount();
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

}  // namespace ncs
