// Our own blocks for OpenJPEG (Windows builds): the wrapped allocator of
// platform/ncs/openjpeg/opj_allocator.cpp serves this program's own malloc and free too, so
// the calls below go through it as OpenJPEG's do. Blocks are ours only while a
// codec's account is the thread's, as it is around each tile's codec: each case
// and each thread it starts runs under one.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <malloc.h>
#include <windows.h>

#include "codec/ncs.h"
#include "platform/ncs/openjpeg/opj_account.h"
#include "platform/ncs/openjpeg/opj_fault_injection.h"
#include "platform/ncs/openjpeg/opj_small_blocks.h"

namespace {

HANDLE runtimeHeap() { return reinterpret_cast<HANDLE>(_get_heap_handle()); }

// Whether the runtime's heap holds p as a block in use.
bool heapHoldsInUse(const void* p) {
    HANDLE heap = runtimeHeap();
    PROCESS_HEAP_ENTRY entry{};
    bool inUse = false;
    HeapLock(heap);
    while (HeapWalk(heap, &entry)) {
        if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0 && entry.lpData == p) inUse = true;
    }
    HeapUnlock(heap);
    return inUse;
}

// An account no case fills, for the threads that stand for a tile's codec.
ncs::OpjAccount& codecAccount() {
    static ncs::OpjAccount account(uint64_t{1} << 40);
    return account;
}

// Whether the page of p is committed memory.
bool committed(const void* p) {
    MEMORY_BASIC_INFORMATION info{};
    return VirtualQuery(p, &info, sizeof(info)) == sizeof(info) && info.State == MEM_COMMIT;
}

// A system thread: joining it waits until it has ended, its fibre slots' callbacks
// run (std::thread's join may return before).
class SystemThread {
public:
    explicit SystemThread(std::function<void()> body) : body_(std::move(body)) {
        handle_ = CreateThread(nullptr, 0, &SystemThread::run, this, 0, nullptr);
    }
    ~SystemThread() { join(); }
    void join() {
        if (handle_ == nullptr) return;
        WaitForSingleObject(handle_, INFINITE);
        CloseHandle(handle_);
        handle_ = nullptr;
    }

private:
    static DWORD WINAPI run(void* self) {
        ncs::OpjAccountScope scope(codecAccount());
        static_cast<SystemThread*>(self)->body_();
        return 0;
    }
    std::function<void()> body_;
    HANDLE handle_;
};

class SmallBlocks : public ::testing::Test {
protected:
    void SetUp() override {
        ncs::releaseSmallBlocks();
        scope_ = std::make_unique<ncs::OpjAccountScope>(codecAccount());
    }
    void TearDown() override {
        scope_.reset();
        ncs::releaseSmallBlocks();
    }

private:
    std::unique_ptr<ncs::OpjAccountScope> scope_;
};

// Every block of our sizes is ours, of its class's size and aligned as malloc's;
// beyond them the runtime's.
TEST_F(SmallBlocks, RequestsRoundUpToTheirClass) {
    struct Case {
        size_t asked, given;
    };
    for (Case c : {Case{0, 16}, Case{1, 16}, Case{16, 16}, Case{17, 32}, Case{32, 32}, Case{33, 48},
                   Case{49, 64}, Case{100, 128}, Case{4097, 6144}, Case{32769, 49152},
                   Case{786433, 1048576}, Case{1048576, 1048576}, Case{1048577, 0}}) {
        EXPECT_EQ(ncs::smallBlockClass(c.asked), c.given) << c.asked << " bytes";
        void* p = std::malloc(c.asked);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(ncs::smallBlockSize(p), c.given) << c.asked << " bytes";
        EXPECT_EQ(ncs::anyBlockSize(p), c.given != 0 ? c.given : _msize(p)) << c.asked << " bytes";
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t), 0u) << c.asked << " bytes";
        EXPECT_EQ(heapHoldsInUse(p), c.given == 0) << c.asked << " bytes";
        std::memset(p, 0x5A, c.asked);
        std::free(p);
    }
}

// Outside a codec's account, in the library's own start-up and clean-up, every
// block is the runtime's: what outlives the library holds none of our slabs.
TEST_F(SmallBlocks, OutsideACodecsAccountBlocksAreTheRuntimes) {
    ncs::OpjAccount* account = ncs::currentOpjAccount();
    ncs::setCurrentOpjAccount(nullptr);
    void* volatile p = std::malloc(100);
    ncs::setCurrentOpjAccount(account);
    EXPECT_EQ(ncs::smallBlockSize(p), 0u);
    EXPECT_TRUE(heapHoldsInUse(p));
    std::free(p);
}

// A freed block serves the thread's next request of its class, calloc's zeroed;
// reallocation keeps it within its class, moves it between our classes, and hands it
// to the runtime beyond them and back, its bytes kept each time.
TEST_F(SmallBlocks, AFreedBlockServesTheNextRequestOfItsClass) {
    void* first = std::malloc(40);
    std::memset(first, 0xAB, 40);
    std::free(first);

    auto* again = static_cast<uint8_t*>(std::calloc(1, 33));
    EXPECT_EQ(again, first);
    for (size_t i = 0; i < 33; ++i) ASSERT_EQ(again[i], 0) << i;

    auto* same = static_cast<uint8_t*>(std::realloc(again, 48));
    EXPECT_EQ(same, first) << "within its class a block stays";
    same[47] = 7;
    struct Step {
        size_t size, given;
        bool runtime;
    };
    uint8_t* block = same;
    for (Step step : {Step{5000, 6144, false}, Step{100000, 131072, false}, Step{3000, 3072, false},
                      Step{2u << 20, 0, true}, Step{60, 64, false}}) {
        auto* moved = static_cast<uint8_t*>(std::realloc(block, step.size));
        ASSERT_NE(moved, nullptr) << step.size;
        EXPECT_EQ(ncs::smallBlockSize(moved), step.given) << step.size;
        EXPECT_EQ(heapHoldsInUse(moved), step.runtime) << step.size;
        EXPECT_EQ(moved[0], 0) << step.size;
        EXPECT_EQ(moved[47], 7) << step.size;
        block = moved;
    }
    std::free(block);
    EXPECT_EQ(std::realloc(std::malloc(200), 0), nullptr);
}

// While another thread holds the runtime's heap lock, taking, sizing, reallocating
// and freeing our blocks go on: none of them asks the runtime.
TEST_F(SmallBlocks, NoCallWaitsForTheRuntimesHeapLock) {
    void* volatile warmSmall = std::malloc(100);
    void* volatile warmMedium = std::malloc(200000);  // the thread's slabs exist before the lock is held
    std::free(warmSmall);
    std::free(warmMedium);
    HANDLE locked = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> doneInTime{false};
    std::thread holder([&] {
        HeapLock(runtimeHeap());
        SetEvent(locked);
        doneInTime = WaitForSingleObject(done, 5000) == WAIT_OBJECT_0;
        HeapUnlock(runtimeHeap());
    });
    WaitForSingleObject(locked, INFINITE);
    size_t sizes = 0;
    for (int round = 0; round < 100; ++round) {
        void* small = std::malloc(100);
        void* medium = std::malloc(200000);
        sizes += ncs::anyBlockSize(small) + ncs::anyBlockSize(medium);
        small = std::realloc(small, 120);
        std::free(medium);
        std::free(small);
    }
    SetEvent(done);
    holder.join();
    CloseHandle(locked);
    CloseHandle(done);
    EXPECT_TRUE(doneInTime) << "a call waited for the runtime's heap lock";
    EXPECT_EQ(sizes, 100u * (128 + 262144));
}

// OpenJPEG's threads free what another thread allocated: the block goes back to the
// slab of the thread that took it, which takes it again before carving a new one.
TEST_F(SmallBlocks, ABlockFreedOnAnotherThreadReturnsToItsSlab) {
    void* p = std::malloc(3000);
    std::atomic<bool> go{false};
    SystemThread other([p, &go] {
        while (!go) std::this_thread::yield();
        std::free(p);
    });
    const uint64_t slabs = ncs::smallBlockUse().slabs;
    go = true;
    other.join();
    EXPECT_EQ(std::malloc(3000), p);
    EXPECT_EQ(ncs::smallBlockUse().slabs, slabs);
    std::free(p);
}

// When a thread ends its slabs go back to the system; one with a block still in use
// waits for it, and goes back once another thread has freed it.
TEST_F(SmallBlocks, AThreadsSlabsGoBackWhenItEndsAndItsBlocksComeBack) {
    void* handed = nullptr;
    void* freedThere = nullptr;
    std::atomic<int> go{0};
    SystemThread worker([&] {
        while (go < 1) std::this_thread::yield();
        std::vector<void*> blocks(1000);
        for (void*& b : blocks) b = std::malloc(1000);
        handed = std::malloc(300000);
        freedThere = blocks[0];
        for (void* b : blocks) std::free(b);
    });
    SystemThread freer([&] {
        while (go < 2) std::this_thread::yield();
        std::free(handed);
        ncs::releaseSmallBlocks();
    });
    // Both threads exist first: this thread allocates nothing while they run.
    const ncs::SmallBlockUse before = ncs::smallBlockUse();
    go = 1;
    worker.join();
    const ncs::SmallBlockUse ended = ncs::smallBlockUse();
    const bool freedThereCommitted = committed(freedThere), handedCommitted = committed(handed);
    go = 2;
    freer.join();
    const ncs::SmallBlockUse after = ncs::smallBlockUse();
    EXPECT_EQ(ended.slabs, before.slabs + 1) << "the slab whose block is in use waits";
    EXPECT_FALSE(freedThereCommitted) << "the other slab's pages went back";
    EXPECT_TRUE(handedCommitted);
    EXPECT_EQ(after.slabs, before.slabs);
    EXPECT_EQ(after.committedBytes, before.committedBytes);
    EXPECT_FALSE(committed(handed));
}

// Another fibre slot's callback that allocates as the thread ends, in a thread that
// had no heap before or had one: either way the thread's slabs go back (a heap made
// while the thread's fibre slots are being cleared gets no callback under Wine 8),
// and what that callback allocates is served.
TEST_F(SmallBlocks, AThreadsSlabsGoBackBesideAnotherFibreSlot) {
    void* volatile warm = std::malloc(16);  // our fibre slot exists first: its callback runs first
    std::free(warm);
    static std::atomic<int> lateBlocks{0};
    const DWORD slot = FlsAlloc([](void*) {
        // Under an account, as OpenJPEG's threads keep theirs to the end; of a size
        // whose slabs hold one block, so never one given up by another thread.
        ncs::OpjAccountScope scope(codecAccount());
        void* volatile p = std::malloc(700000);
        if (p != nullptr) ++lateBlocks;
        std::free(p);
    });
    ASSERT_NE(slot, FLS_OUT_OF_INDEXES);
    for (bool allocatesFirst : {false, true}) {
        const ncs::SmallBlockUse before = ncs::smallBlockUse();
        SystemThread worker([slot, allocatesFirst] {
            FlsSetValue(slot, reinterpret_cast<void*>(1));
            if (allocatesFirst) {
                void* volatile p = std::malloc(100);
                std::free(p);
            }
        });
        worker.join();
        const ncs::SmallBlockUse after = ncs::smallBlockUse();
        const char* what = allocatesFirst ? "a heap made before" : "a heap made as the thread ends";
        EXPECT_EQ(after.slabs, before.slabs) << what;
        EXPECT_EQ(after.committedBytes, before.committedBytes) << what;
    }
    FlsFree(slot);
    EXPECT_EQ(lateBlocks, 2);
}

// A thread keeps at most two slabs of a class with no block in use, and at most
// 4 MiB committed for all of them; the others' pages go back as their last block
// is freed.
TEST_F(SmallBlocks, EmptySlabsKeptAreBounded) {
    SystemThread worker([] {
        std::vector<void*> blocks;
        blocks.reserve(128);
        // The large-block cache's lock is made on first use, in a small block of ours.
        void* volatile warm = std::malloc(2 << 20);
        std::free(warm);
        const ncs::SmallBlockUse before = ncs::smallBlockUse();
        for (size_t size : {size_t{1} << 20, size_t{3} << 18, size_t{1} << 19, size_t{3} << 17})
            for (int i = 0; i < 32; ++i) {
                blocks.push_back(std::malloc(size));
                std::memset(blocks.back(), 1, size);
            }
        const ncs::SmallBlockUse full = ncs::smallBlockUse();
        EXPECT_EQ(full.slabs, before.slabs + 32 + 32 + 16 + 16);
        for (void* b : blocks) std::free(b);
        const ncs::SmallBlockUse after = ncs::smallBlockUse();
        EXPECT_LE(after.slabs, before.slabs + 4);
        EXPECT_GE(after.slabs, before.slabs + 2) << "the first classes' empty slabs are kept";
        EXPECT_LE(after.committedBytes, before.committedBytes + (4u << 20));
    });
    worker.join();
}

// Threads that take blocks of every size and free each other's keep every block's
// bytes, and leave no slab behind when they are done. Each block starts with its
// size; the rest holds a tag of it.
TEST_F(SmallBlocks, BlocksPassedBetweenThreadsKeepTheirBytes) {
    constexpr int kThreads = 6, kRounds = 3000, kBlocks = 8;
    std::vector<std::atomic<void*>> slots(kThreads * kBlocks);
    for (std::atomic<void*>& slot : slots) slot = nullptr;
    std::atomic<int> bad{0};
    auto checkAndFree = [&](void* p) {
        size_t size;
        std::memcpy(&size, p, sizeof(size));
        const auto* bytes = static_cast<const uint8_t*>(p);
        const auto tag = static_cast<uint8_t>(size * 7);
        if (bytes[sizeof(size)] != tag || bytes[size - 1] != tag) ++bad;
        std::free(p);
    };
    const ncs::SmallBlockUse before = ncs::smallBlockUse();
    {
        std::vector<std::unique_ptr<SystemThread>> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.push_back(std::make_unique<SystemThread>([&, t] {
                uint32_t seed = 12345u + t;
                for (int round = 0; round < kRounds; ++round) {
                    seed = seed * 1103515245u + 12345u;
                    const size_t size = 16 + (seed >> 8) % ((seed & 1) != 0 ? 700 : 150000);
                    auto* p = static_cast<uint8_t*>(std::malloc(size));
                    std::memcpy(p, &size, sizeof(size));
                    std::memset(p + sizeof(size), static_cast<uint8_t>(size * 7), size - sizeof(size));
                    const int i = round % kBlocks;
                    if (void* mine = slots[t * kBlocks + i].exchange(nullptr)) checkAndFree(mine);
                    if (void* old = slots[(t + 1) % kThreads * kBlocks + i].exchange(p)) checkAndFree(old);
                }
            }));
        }
    }  // every thread joined, and no block of this thread's left but the slots
    for (std::atomic<void*>& slot : slots)
        if (void* p = slot.exchange(nullptr)) checkAndFree(p);
    ncs::releaseSmallBlocks();
    EXPECT_EQ(bad, 0);
    EXPECT_LE(ncs::smallBlockUse().slabs, before.slabs);
}

// The aligned calls sit on our blocks, sized by their class.
TEST_F(SmallBlocks, AlignedBlocksKeepTheirBytesWhenReallocated) {
    auto* p = static_cast<uint8_t*>(_aligned_malloc(1000, 64));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
    std::memset(p, 0x33, 1000);
    auto* q = static_cast<uint8_t*>(_aligned_realloc(p, 200000, 64));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % 64, 0u);
    EXPECT_EQ(q[0], 0x33);
    EXPECT_EQ(q[999], 0x33);
    _aligned_free(q);
}

// The address space the process holds (reserved or committed), in bytes.
uint64_t addressSpaceHeld() {
    uint64_t held = 0;
    MEMORY_BASIC_INFORMATION info{};
    for (auto* at = static_cast<uint8_t*>(nullptr);
         VirtualQuery(at, &info, sizeof(info)) == sizeof(info); at += info.RegionSize) {
        if (info.State != MEM_FREE) held += info.RegionSize;
        if (at + info.RegionSize < at) break;
    }
    return held;
}

template <typename Call>
Call entry(HMODULE module, const char* name) {
    return reinterpret_cast<Call>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The reader library, loaded, made to read a whole file with its own allocator, and
// unloaded: its reservation goes with it, each time.
TEST_F(SmallBlocks, TheLibrarysSlabsGoWhenItUnloads) {
    void* volatile warm = std::malloc(16);  // this program's own reservation exists first
    std::free(warm);
    const uint64_t before = addressSpaceHeld();
    for (int round = 0; round < 2; ++round) {
        HMODULE reader = LoadLibraryA("NCSEcwx.dll");
        ASSERT_NE(reader, nullptr);
        auto open = entry<decltype(&NCScbmOpenFileView)>(reader, "NCScbmOpenFileView");
        auto info = entry<decltype(&NCScbmGetViewFileInfo)>(reader, "NCScbmGetViewFileInfo");
        auto set = entry<decltype(&NCScbmSetFileView)>(reader, "NCScbmSetFileView");
        auto read = entry<decltype(&NCScbmReadViewLineBGR)>(reader, "NCScbmReadViewLineBGR");
        auto close = entry<decltype(&NCScbmCloseFileViewEx)>(reader, "NCScbmCloseFileViewEx");
        ASSERT_TRUE(open && info && set && read && close);
        NCSFileView* view = nullptr;
        ASSERT_EQ(open(NCS_FIXTURE_DIR "/classic.ecw", &view, nullptr), NCS_SUCCESS);
        NCSFileViewFileInfo* file = nullptr;
        ASSERT_EQ(info(view, &file), NCS_SUCCESS);
        uint32_t bands[] = {0, 1, 2};
        ASSERT_EQ(set(view, 3, bands, 0, 0, file->width - 1, file->height - 1, file->width, file->height),
                  NCS_SUCCESS);
        std::vector<uint8_t> line(3 * size_t{file->width});
        for (uint32_t y = 0; y < file->height; ++y) ASSERT_EQ(read(view, line.data()), 0) << y;
        EXPECT_EQ(close(view, NCS_TRUE), NCS_SUCCESS);
        ASSERT_GT(addressSpaceHeld(), before + (uint64_t{1} << 30)) << "the library reserved its slabs";
        ASSERT_TRUE(FreeLibrary(reader));
        EXPECT_LT(addressSpaceHeld(), before + (uint64_t{256} << 20)) << "round " << round;
    }
}

// A block taken in a codec's account counts against it by its class's size, and an
// injected fault refuses it all the same (a refused small block is handed out with
// the account marked failed).
TEST_F(SmallBlocks, BlocksCountAgainstTheAccount) {
    void* volatile freed = std::malloc(1000);  // not a pair the compiler may drop
    std::free(freed);
    ncs::OpjAccount account(uint64_t{1} << 20);
    {
        ncs::OpjAccountScope scope(account);
        void* volatile taken = std::malloc(1000);
        void* volatile medium = std::malloc(100000);
        EXPECT_EQ(account.peakBytes(), 1024u + 131072u);
        std::free(medium);
        std::free(taken);
        void* volatile again = std::malloc(100000);
        EXPECT_EQ(account.peakBytes(), 1024u + 131072u) << "the freed blocks were released";
        std::free(again);
        ncs::opjFailNthAllocation(1);
        void* volatile refused = std::malloc(1000);
        ncs::opjFailNthAllocation(0);
        EXPECT_TRUE(account.failed());
        std::free(refused);
        ncs::opjFailNthAllocation(1);
        void* volatile large = std::malloc(100000);
        ncs::opjFailNthAllocation(0);
        EXPECT_EQ(large, nullptr) << "a refused block of 64 KiB or more is refused";
    }
}

}  // namespace
