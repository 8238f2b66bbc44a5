#include "platform/ncs/openjpeg/opj_small_blocks.h"

#include <atomic>
#include <initializer_list>

#include <malloc.h>
#include <windows.h>

#include "platform/ncs/openjpeg/opj_wrapped.h"

namespace ncs {
namespace {

// Sizes 16, 32, 48, 64, 96, 128, ... 768 KiB, 1 MiB: two a doubling, so that a block
// is at most a half larger than asked, and each a multiple of 16 so that every block
// is aligned as malloc's are.
constexpr size_t kLargest = size_t{1} << 20;
constexpr size_t kClasses = 32;
constexpr int kSlabShift = 20;
constexpr size_t kSlabBytes = size_t{1} << kSlabShift;
// Pages are committed as a slab's blocks are first handed out, this many at a time.
constexpr size_t kCommitStep = size_t{64} << 10;
// Slabs with no block in use that a thread keeps for the next tile's codec: at most
// this many a class, with at most this many bytes committed for all of them.
constexpr uint32_t kEmptyKept = 2;
constexpr size_t kEmptyBytesKept = size_t{4} << 20;
// Address space reserved for slabs, halved until the system grants it.
constexpr size_t kMostReserved = size_t{16} << 30;
constexpr size_t kLeastReserved = size_t{256} << 20;

constexpr int highestBit(size_t n) { return 63 - __builtin_clzll(n); }

// The class of a request of bytes (1 to kLargest) and that class's size.
constexpr size_t classIndex(size_t bytes) {
    if (bytes <= 16) return 0;
    if (bytes <= 32) return 1;
    const int k = highestBit(bytes - 1);  // 2^k < bytes <= 2^(k+1), k >= 5
    const size_t base = size_t{1} << k;
    return 2 * size_t(k - 5) + (bytes <= base + base / 2 ? 2 : 3);
}

constexpr size_t classSize(size_t index) {
    if (index < 2) return size_t{16} << index;
    const size_t base = size_t{32} << ((index - 2) / 2);
    return index % 2 == 0 ? base + base / 2 : 2 * base;
}
static_assert(classIndex(kLargest) == kClasses - 1 && classSize(kClasses - 1) <= kSlabBytes);

struct Heap;

// One slab's state, kept apart from its pages. Other threads read only the class
// and the owner, and push onto remoteFree; the rest is the owner's, or under
// slabLock while no thread owns the slab.
struct Slab {
    Slab* prev;
    Slab* next;
    void* localFree;  // freed blocks, linked through their first word
    uint32_t carved;  // blocks handed out at least once
    uint32_t used;    // blocks in use, counting those on remoteFree
    uint32_t committed;
    bool full;
    uint32_t cls;
    uint32_t capacity;
    std::atomic<Heap*> owner;
    std::atomic<void*> remoteFree;  // blocks freed by other threads
};

// One list of slabs, linked through prev and next.
struct SlabList {
    Slab* head;

    void push(Slab* s) {
        s->prev = nullptr;
        s->next = head;
        if (head != nullptr) head->prev = s;
        head = s;
    }
    void unlink(Slab* s) {
        if (s->prev != nullptr) s->prev->next = s->next;
        else head = s->next;
        if (s->next != nullptr) s->next->prev = s->prev;
        s->prev = s->next = nullptr;
    }
};

// A thread's slabs of each class: those that may have a free block, those that had
// none when last asked, and how many of the former have no block in use.
struct ClassSlabs {
    SlabList avail;
    SlabList full;
    uint32_t empties;
};
struct Heap {
    ClassSlabs classes[kClasses];
    size_t emptyBytes;  // committed for the slabs with no block in use
};

// The reservation: written once, before regionBytes is published.
uint8_t* regionBase;
Slab* slabTable;
std::atomic<size_t> regionBytes{0};
INIT_ONCE regionOnce = INIT_ONCE_STATIC_INIT;

// The slabs no thread owns, under slabLock: given up with blocks in use, and given
// back (decommitted) for reuse; and the count of slabs in use.
SRWLOCK slabLock = SRWLOCK_INIT;
SlabList abandoned;
SlabList retired;
size_t freshSlabs;
bool closed;
std::atomic<bool> closing{false};  // closed, for the calls that take no lock
std::atomic<uint64_t> slabsInUse{0};
std::atomic<uint64_t> committedBytes{0};

BOOL CALLBACK reserveRegion(INIT_ONCE*, void*, void**) {
    for (size_t bytes = kMostReserved; bytes >= kLeastReserved; bytes /= 2) {
        const size_t slabs = bytes >> kSlabShift;
        void* base = VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS);
        if (base == nullptr) continue;
        // The table's pages cost memory only once touched.
        void* table = VirtualAlloc(nullptr, slabs * sizeof(Slab), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        if (table == nullptr) {
            VirtualFree(base, 0, MEM_RELEASE);
            continue;
        }
        regionBase = static_cast<uint8_t*>(base);
        slabTable = static_cast<Slab*>(table);
        regionBytes.store(bytes, std::memory_order_release);
        return TRUE;
    }
    return TRUE;  // no reservation: every block is the runtime's
}

// The slab of p, or null when p is not in the reservation.
Slab* slabOf(const void* p) {
    const size_t bytes = regionBytes.load(std::memory_order_acquire);
    const uintptr_t offset = reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(regionBase);
    if (offset >= bytes) return nullptr;
    return &slabTable[offset >> kSlabShift];
}

uint8_t* slabPages(const Slab* s) { return regionBase + (size_t(s - slabTable) << kSlabShift); }

void decommit(Slab* s) {
    if (s->committed == 0) return;
    VirtualFree(slabPages(s), s->committed, MEM_DECOMMIT);
    committedBytes.fetch_sub(s->committed, std::memory_order_relaxed);
    s->committed = 0;
}

// A slab no block of which is in use goes back to the system; under slabLock.
void retireLocked(Slab* s) {
    decommit(s);
    s->owner.store(nullptr, std::memory_order_relaxed);
    s->localFree = nullptr;
    s->carved = 0;
    retired.push(s);
    slabsInUse.fetch_sub(1, std::memory_order_relaxed);
}

void retire(Slab* s) {
    decommit(s);  // the owner's to do, outside the lock
    AcquireSRWLockExclusive(&slabLock);
    retireLocked(s);
    ReleaseSRWLockExclusive(&slabLock);
}

// Moves the blocks other threads freed onto the slab's own list; their count.
uint32_t collectRemote(Slab* s) {
    void* first = s->remoteFree.exchange(nullptr, std::memory_order_acquire);
    if (first == nullptr) return 0;
    uint32_t count = 1;
    void* last = first;
    while (*static_cast<void**>(last) != nullptr) {
        last = *static_cast<void**>(last);
        ++count;
    }
    *static_cast<void**>(last) = s->localFree;
    s->localFree = first;
    s->used -= count;
    return count;
}

bool hasRoom(const Slab* s) { return s->localFree != nullptr || s->carved < s->capacity; }

// A block never handed out before, its pages committed first; null when the slab has
// none left (full is set) or the system refuses the pages.
void* carve(Slab* s, bool& full) {
    full = s->carved == s->capacity;
    if (full) return nullptr;
    const size_t size = classSize(s->cls);
    const size_t end = size_t(s->carved + 1) * size;
    if (end > s->committed) {
        size_t to = (end + kCommitStep - 1) / kCommitStep * kCommitStep;
        if (to > kSlabBytes) to = kSlabBytes;
        if (VirtualAlloc(slabPages(s) + s->committed, to - s->committed, MEM_COMMIT, PAGE_READWRITE) == nullptr)
            return nullptr;
        committedBytes.fetch_add(to - s->committed, std::memory_order_relaxed);
        s->committed = uint32_t(to);
    }
    return slabPages(s) + size_t(s->carved++) * size;
}

// A slab of class index for heap: one given up with room and blocks of that class,
// else a new one. On the way, given-up slabs whose blocks have all come back are
// given back to the system.
Slab* acquireSlab(Heap* heap, size_t index) {
    AcquireSRWLockExclusive(&slabLock);
    Slab* found = nullptr;
    for (Slab* s = closed ? nullptr : abandoned.head; s != nullptr;) {
        Slab* next = s->next;
        collectRemote(s);
        if (s->used == 0) {
            abandoned.unlink(s);
            retireLocked(s);
        } else if (found == nullptr && s->cls == index && hasRoom(s)) {
            abandoned.unlink(s);
            found = s;
        }
        s = next;
    }
    if (found == nullptr && !closed) {
        const size_t total = regionBytes.load(std::memory_order_relaxed) >> kSlabShift;
        if (retired.head != nullptr) {
            found = retired.head;
            retired.unlink(found);
        } else if (freshSlabs < total) {
            found = &slabTable[freshSlabs++];
        }
        if (found != nullptr) {
            found->localFree = nullptr;
            found->remoteFree.store(nullptr, std::memory_order_relaxed);
            found->carved = found->used = found->committed = 0;
            found->cls = uint32_t(index);
            found->capacity = uint32_t(kSlabBytes / classSize(index));
            slabsInUse.fetch_add(1, std::memory_order_relaxed);
        }
    }
    if (found != nullptr) {
        found->full = false;
        found->owner.store(heap, std::memory_order_relaxed);
    }
    ReleaseSRWLockExclusive(&slabLock);
    return found;
}

// A slab whose blocks have all come back, kept for the next ones or given back.
void keepOrRetire(Heap* heap, ClassSlabs& slabs, Slab* s) {
    if (slabs.empties < kEmptyKept && heap->emptyBytes + s->committed <= kEmptyBytesKept) {
        ++slabs.empties;
        heap->emptyBytes += s->committed;
        return;
    }
    slabs.avail.unlink(s);
    retire(s);
}

// Slabs marked full that other threads have freed blocks of go back to the
// available ones; true when any did.
bool refillFromFull(Heap* heap, ClassSlabs& slabs) {
    bool any = false;
    for (Slab* s = slabs.full.head; s != nullptr;) {
        Slab* next = s->next;
        if (collectRemote(s) > 0) {
            slabs.full.unlink(s);
            s->full = false;
            slabs.avail.push(s);
            if (s->used == 0) keepOrRetire(heap, slabs, s);
            any = true;
        }
        s = next;
    }
    return any;
}

// A block from the first available slab of the class; slabs found full move aside,
// and when none is left, one is acquired.
void* takeFrom(Heap* heap, size_t index) {
    ClassSlabs& slabs = heap->classes[index];
    for (;;) {
        while (Slab* s = slabs.avail.head) {
            const bool kept = s->used == 0;  // counted among the empty ones
            const uint32_t keptBytes = s->committed;
            void* p = s->localFree;
            if (p == nullptr && collectRemote(s) > 0) p = s->localFree;
            bool full = false;
            if (p != nullptr) {
                s->localFree = *static_cast<void**>(p);
            } else if ((p = carve(s, full)) == nullptr) {
                if (!full) return nullptr;
                slabs.avail.unlink(s);
                s->full = true;
                slabs.full.push(s);
                continue;
            }
            if (kept) {
                --slabs.empties;
                heap->emptyBytes -= keptBytes;
            }
            ++s->used;
            return p;
        }
        if (refillFromFull(heap, slabs)) continue;
        Slab* s = acquireSlab(heap, index);
        if (s == nullptr) return nullptr;
        slabs.avail.push(s);
        if (s->used == 0) {
            ++slabs.empties;
            heap->emptyBytes += s->committed;
        }
    }
}

// A block the owning thread frees: back on its slab's list, at once.
void freeOwn(Heap* heap, Slab* s, void* p) {
    ClassSlabs& slabs = heap->classes[s->cls];
    *static_cast<void**>(p) = s->localFree;
    s->localFree = p;
    if (s->full) {
        slabs.full.unlink(s);
        s->full = false;
        slabs.avail.push(s);
    }
    if (--s->used == 0) keepOrRetire(heap, slabs, s);
}

void freeRemote(Slab* s, void* p) {
    void* head = s->remoteFree.load(std::memory_order_relaxed);
    do {
        *static_cast<void**>(p) = head;
    } while (!s->remoteFree.compare_exchange_weak(head, p, std::memory_order_release, std::memory_order_relaxed));
}

// A thread's slabs, given up: those with no block in use go back to the system,
// the others wait for their blocks with no owner.
void abandonHeap(Heap* heap) {
    for (ClassSlabs& slabs : heap->classes) {
        for (SlabList* list : {&slabs.avail, &slabs.full}) {
            while (Slab* s = list->head) {
                list->unlink(s);
                collectRemote(s);
                AcquireSRWLockExclusive(&slabLock);
                if (s->used == 0) {
                    retireLocked(s);
                } else {
                    s->owner.store(nullptr, std::memory_order_relaxed);
                    s->full = false;
                    abandoned.push(s);
                }
                ReleaseSRWLockExclusive(&slabLock);
            }
        }
    }
}

// Given-up slabs whose blocks have all come back go back to the system.
void reclaimAbandoned() {
    AcquireSRWLockExclusive(&slabLock);
    for (Slab* s = abandoned.head; s != nullptr;) {
        Slab* next = s->next;
        collectRemote(s);
        if (s->used == 0) {
            abandoned.unlink(s);
            retireLocked(s);
        }
        s = next;
    }
    ReleaseSRWLockExclusive(&slabLock);
}

// The reservation goes back once no slab is in use; under slabLock, once closed.
void releaseRegionIfUnused() {
    if (regionBytes.load(std::memory_order_relaxed) == 0 || slabsInUse.load(std::memory_order_relaxed) != 0)
        return;
    regionBytes.store(0, std::memory_order_release);
    VirtualFree(regionBase, 0, MEM_RELEASE);
    VirtualFree(slabTable, 0, MEM_RELEASE);
}

// When the library unloads: no slab is handed out again, and the reservation goes
// as soon as no block is in use, now or when what the library's last clean-up
// holds has been freed.
void closeRegion() {
    reclaimAbandoned();
    AcquireSRWLockExclusive(&slabLock);
    closed = true;
    closing.store(true, std::memory_order_release);
    releaseRegionIfUnused();
    ReleaseSRWLockExclusive(&slabLock);
}

// A block freed once the library is closing: its slab, given up by then, goes
// back when it was the slab's last, and the reservation with the last slab.
void freeWhileClosing(Slab* s) {
    AcquireSRWLockExclusive(&slabLock);
    collectRemote(s);
    if (--s->used == 0 && s->owner.load(std::memory_order_relaxed) == nullptr) {
        abandoned.unlink(s);
        retireLocked(s);
        releaseRegionIfUnused();
    }
    ReleaseSRWLockExclusive(&slabLock);
}

void freeHeap(Heap* heap) {
    abandonHeap(heap);
    __real_free(heap);
}

// The slots that hold each thread's heap: a thread slot, read on every call, and a
// fibre slot whose callback gives up a thread's slabs when it ends and, when the
// slot is freed, those of every thread. A heap made while a thread's fibre slots
// are being cleared (another slot's callback allocating) gets no callback under
// Wine 8, so a thread-detach callback of the module gives up the heap too,
// whichever comes first. Once given up at a thread's
// end, the thread slot says so, and what the thread's last clean-up allocates comes
// from the runtime rather than from a heap no one would give up. Made on first use,
// without a guarded static: the runtime allocates through us before any constructor
// runs. Freed when the library unloads (or the program ends), and from then on
// every block is the runtime's.
class HeapSlot {
public:
    constexpr HeapSlot() = default;
    ~HeapSlot() {
        const uint64_t slots = slots_.exchange(kClosed, std::memory_order_acq_rel);
        if (slots != kNone && slots != kClosed) {
            FlsFree(flsOf(slots));
            TlsFree(tlsOf(slots));
        }
        closeRegion();
    }

    // The calling thread's heap, made when make is set; null when closed, ended or none.
    Heap* heap(bool make) {
        const uint64_t slots = this->slots(make);
        if (slots == kNone || slots == kClosed) return nullptr;
        auto* heap = static_cast<Heap*>(TlsGetValue(tlsOf(slots)));
        if (heap == ended()) return nullptr;
        if (heap != nullptr || !make) return heap;
        heap = static_cast<Heap*>(__real_calloc(1, sizeof(Heap)));
        if (heap == nullptr) return nullptr;
        if (!FlsSetValue(flsOf(slots), heap) || !TlsSetValue(tlsOf(slots), heap)) {
            FlsSetValue(flsOf(slots), nullptr);
            __real_free(heap);
            return nullptr;
        }
        return heap;
    }

    // The calling thread is ending: its heap goes, unless its fibre slot's callback
    // has given it up already.
    void threadDetached() {
        const uint64_t slots = slots_.load(std::memory_order_acquire);
        if (slots == kNone || slots == kClosed) return;
        auto* heap = static_cast<Heap*>(TlsGetValue(tlsOf(slots)));
        if (heap == nullptr || heap == ended()) return;
        FlsSetValue(flsOf(slots), nullptr);
        TlsSetValue(tlsOf(slots), ended());
        freeHeap(heap);
    }

    // The calling thread's heap, no longer its own.
    Heap* detach() {
        Heap* heap = this->heap(false);
        if (heap == nullptr) return nullptr;
        const uint64_t slots = this->slots(false);
        FlsSetValue(flsOf(slots), nullptr);
        TlsSetValue(tlsOf(slots), nullptr);
        return heap;
    }

private:
    static constexpr uint64_t kNone = ~uint64_t{0};
    static constexpr uint64_t kClosed = kNone - 1;
    static DWORD flsOf(uint64_t slots) { return DWORD(slots >> 32); }
    static DWORD tlsOf(uint64_t slots) { return DWORD(slots); }
    static Heap* ended() { return reinterpret_cast<Heap*>(alignof(Heap)); }

    static void WINAPI threadEnds(void* data);

    uint64_t slots(bool make) {
        uint64_t slots = slots_.load(std::memory_order_acquire);
        if (slots != kNone || !make) return slots;
        const DWORD tls = TlsAlloc();
        if (tls == TLS_OUT_OF_INDEXES) return slots;  // asked again next time
        const DWORD fls = FlsAlloc(threadEnds);
        if (fls == FLS_OUT_OF_INDEXES) {
            TlsFree(tls);
            return slots;
        }
        const uint64_t fresh = uint64_t{fls} << 32 | tls;
        if (slots_.compare_exchange_strong(slots, fresh, std::memory_order_acq_rel)) return fresh;
        FlsFree(fls);
        TlsFree(tls);
        return slots;
    }

    std::atomic<uint64_t> slots_{kNone};
};

HeapSlot heapSlot;

void HeapSlot::threadEnds(void* data) {
    if (data == nullptr) return;
    freeHeap(static_cast<Heap*>(data));
    const uint64_t slots = heapSlot.slots_.load(std::memory_order_acquire);
    if (slots != kNone && slots != kClosed) TlsSetValue(tlsOf(slots), ended());
}

void NTAPI onThreadEvent(void*, DWORD reason, void*) {
    if (reason == DLL_THREAD_DETACH) heapSlot.threadDetached();
}


}  // namespace

size_t smallBlockClass(size_t bytes) { return bytes <= kLargest ? classSize(classIndex(bytes)) : 0; }

void* takeSmallBlock(size_t bytes) {
    if (bytes > kLargest) return nullptr;
    InitOnceExecuteOnce(&regionOnce, reserveRegion, nullptr, nullptr);
    if (regionBytes.load(std::memory_order_acquire) == 0) return nullptr;
    Heap* heap = heapSlot.heap(true);
    return heap != nullptr ? takeFrom(heap, classIndex(bytes)) : nullptr;
}

size_t smallBlockSize(const void* p) {
    const Slab* s = slabOf(p);
    return s != nullptr ? classSize(s->cls) : 0;
}

bool freeSmallBlock(void* p) {
    Slab* s = slabOf(p);
    if (s == nullptr) return false;
    if (closing.load(std::memory_order_acquire)) {
        freeWhileClosing(s);
        return true;
    }
    Heap* heap = heapSlot.heap(false);
    if (heap != nullptr && s->owner.load(std::memory_order_relaxed) == heap) {
        freeOwn(heap, s, p);
    } else {
        freeRemote(s, p);
    }
    return true;
}

size_t anyBlockSize(void* p) {
    if (p == nullptr) return 0;
    const size_t own = smallBlockSize(p);
    return own != 0 ? own : _msize(p);
}

SmallBlockUse smallBlockUse() {
    return {slabsInUse.load(std::memory_order_relaxed), committedBytes.load(std::memory_order_relaxed)};
}

void releaseSmallBlocks() {
    if (Heap* heap = heapSlot.detach()) freeHeap(heap);
    reclaimAbandoned();
}

}  // namespace ncs

// The module's thread-detach callback, in the runtime's list of them.
extern "C" {
__attribute__((section(".CRT$XLF"), used)) PIMAGE_TLS_CALLBACK ncsSmallBlocksThreadEvent = ncs::onThreadEvent;
}
