// The small blocks a thread keeps for OpenJPEG (Windows builds): the wrapped
// allocator of platform/ncs/opj_allocator.cpp serves this program's own malloc and
// free too, so the calls below go through it as OpenJPEG's do.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include <malloc.h>
#include <windows.h>

#include "platform/ncs/opj_account.h"
#include "platform/ncs/opj_fault_injection.h"
#include "platform/ncs/opj_small_blocks.h"

namespace {

// Whether the runtime's heap holds p as a block in use.
bool heapHoldsInUse(uintptr_t p) {
    HANDLE heap = reinterpret_cast<HANDLE>(_get_heap_handle());
    PROCESS_HEAP_ENTRY entry{};
    bool inUse = false;
    HeapLock(heap);
    while (HeapWalk(heap, &entry)) {
        if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0 && reinterpret_cast<uintptr_t>(entry.lpData) == p) inUse = true;
    }
    HeapUnlock(heap);
    return inUse;
}

class SmallBlocks : public ::testing::Test {
protected:
    void SetUp() override { ncs::releaseSmallBlocks(); }
    void TearDown() override { ncs::releaseSmallBlocks(); }
};

TEST_F(SmallBlocks, RequestsRoundUpToTheirClass) {
    struct Case {
        size_t asked, given;
    };
    for (Case c : {Case{0, 16}, Case{1, 16}, Case{16, 16}, Case{17, 24}, Case{24, 24},
                   Case{25, 32}, Case{33, 48}, Case{100, 128}, Case{4097, 6144},
                   Case{32768, 32768}, Case{32769, 0}}) {
        EXPECT_EQ(ncs::smallBlockClass(c.asked), c.given) << c.asked << " bytes";
        void* p = std::malloc(c.asked);
        ASSERT_NE(p, nullptr);
        if (c.given != 0) {
            EXPECT_EQ(_msize(p), c.given) << c.asked << " bytes";
        }
        std::free(p);
    }
}

// A freed block serves the thread's next request of its class, calloc's zeroed, and
// stays an ordinary block of the runtime's: it reallocates (between kept blocks while
// small), and goes back when the thread's kept blocks are released.
TEST_F(SmallBlocks, AFreedBlockServesTheNextRequestOfItsClass) {
    void* first = std::malloc(40);
    std::memset(first, 0xAB, 40);
    const auto firstAt = reinterpret_cast<uintptr_t>(first);
    std::free(first);
    EXPECT_EQ(ncs::smallBlockBytesKept(), 48u);
    EXPECT_TRUE(heapHoldsInUse(firstAt)) << "kept, not freed";

    void* again = std::calloc(1, 33);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(again), firstAt);
    EXPECT_EQ(ncs::smallBlockBytesKept(), 0u);
    for (size_t i = 0; i < 33; ++i) ASSERT_EQ(static_cast<uint8_t*>(again)[i], 0) << i;

    auto* same = static_cast<uint8_t*>(std::realloc(again, 48));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(same), firstAt) << "within its class a block stays";
    same[47] = 7;
    auto* grown = static_cast<uint8_t*>(std::realloc(same, 5000));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(_msize(grown), 6144u);
    EXPECT_EQ(grown[0], 0);
    EXPECT_EQ(grown[47], 7);
    EXPECT_EQ(ncs::smallBlockBytesKept(), 48u) << "the block it moved from is kept";
    auto* large = static_cast<uint8_t*>(std::realloc(grown, 100000));
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(large[47], 7);
    std::free(large);
    EXPECT_EQ(ncs::smallBlockBytesKept(), 48u) << "a block of no class's size is freed";

    const auto kept = reinterpret_cast<uintptr_t>(std::malloc(100));
    std::free(reinterpret_cast<void*>(kept));
    ASSERT_TRUE(heapHoldsInUse(kept));
    ncs::releaseSmallBlocks();
    EXPECT_EQ(ncs::smallBlockBytesKept(), 0u);
    EXPECT_FALSE(heapHoldsInUse(kept)) << "released blocks go back to the runtime";
}

// OpenJPEG's threads free what another thread allocated: the freeing thread keeps the
// block, and gives it back to the runtime when it ends.
TEST_F(SmallBlocks, AThreadKeepsWhatItFreesAndGivesItBackWhenItEnds) {
    void* p = std::malloc(200);
    const auto at = reinterpret_cast<uintptr_t>(p);
    uint64_t keptThere = 0;
    std::thread other([&] {
        std::free(p);
        keptThere = ncs::smallBlockBytesKept();
    });
    other.join();
    EXPECT_EQ(keptThere, 256u);
    EXPECT_EQ(ncs::smallBlockBytesKept(), 0u) << "not kept by the thread that allocated it";
    EXPECT_FALSE(heapHoldsInUse(at)) << "the ended thread's blocks went back";
}

// Each class keeps a bounded number of blocks; the rest are freed.
TEST_F(SmallBlocks, AClassKeepsABoundedNumber) {
    constexpr int kMany = 1000;
    uintptr_t blocks[kMany];
    for (uintptr_t& p : blocks) p = reinterpret_cast<uintptr_t>(std::malloc(16));
    for (uintptr_t p : blocks) std::free(reinterpret_cast<void*>(p));
    EXPECT_EQ(ncs::smallBlockBytesKept(), 256u * 16);
    EXPECT_TRUE(heapHoldsInUse(blocks[0]));
    EXPECT_FALSE(heapHoldsInUse(blocks[kMany - 1]));
}

// A kept block taken in a codec's account counts against it as a new one would, and
// an injected fault refuses it all the same (a refused small block is handed out
// with the account marked failed).
TEST_F(SmallBlocks, KeptBlocksCountAgainstTheAccount) {
    void* volatile freed = std::malloc(1000);  // not a pair the compiler may drop
    std::free(freed);
    ASSERT_EQ(ncs::smallBlockBytesKept(), 1024u);
    ncs::OpjAccount account(uint64_t{1} << 20);
    {
        ncs::OpjAccountScope scope(account);
        void* volatile taken = std::malloc(1000);
        const uint64_t peak = account.peakBytes(), keptAfter = ncs::smallBlockBytesKept();
        std::free(taken);
        EXPECT_EQ(keptAfter, 0u);
        EXPECT_EQ(peak, 1024u);
        ncs::opjFailNthAllocation(1);
        void* volatile refused = std::malloc(1000);
        ncs::opjFailNthAllocation(0);
        EXPECT_TRUE(account.failed());
        std::free(refused);
    }
}

}  // namespace
