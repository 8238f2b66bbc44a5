/*
 * Drives the kernel's allocation ledger from the host's side: blocks come from hostAlloc and go
 * back through hostFree, and the ledger's query calls and counters then show what was recorded.
 * The ledger, its counters and the armed fault are state that outlives a single test. Exact counts
 * therefore hold because the fixture clears faults and resets counters before each test. The
 * fixture also expects no outstanding block at the end, so a test has to free whatever it was
 * granted.
 */
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "alloc_faults.h"
#include "support.h"

namespace {

// A UTF-16 tag, as the host passes it. The ledger gives tags back in UTF-8, where this one keeps
// the same characters at one byte each.
const HostChar* const kTag = u"Common\\ecw";

struct LedgerRow {
    std::string tag;
    int32_t line;
    uint64_t bytes;
};

// Reads the live block at index, counted from 0. The starting values "unset", -1 and 0 match no
// expected row, so an output the call leaves unwritten shows up as a mismatch.
LedgerRow ledgerRow(uint32_t index) {
    char tag[64] = "unset";
    LedgerRow row{"", -1, 0};
    EXPECT_EQ(kernelLedgerEntry(index, tag, sizeof tag, &row.line, &row.bytes), 1);
    row.tag = tag;
    return row;
}

using LedgerTest = KernelTest;

struct SizeCase {
    uint32_t count;
    uint32_t size;
    bool granted;
};

// The product is taken in 64 bits: a 32-bit product would wrap these refusals into
// small blocks.
TEST_F(LedgerTest, AllocMultipliesInSixtyFourBitsAndKeepsOurLimit) {
    const SizeCase cases[] = {
        {1, 1, true},
        {4, 3, true},
        {3, 4, true},
        {4096, 256, true},
        {0, 7, true},
        {7, 0, true},
        {65536, 65536, false},           // exactly 4 GiB: our limit refuses it
        {0x80000001u, 2, false},         // wraps to 2 in 32 bits
        {0x10001u, 0x10000u, false},     // wraps to 0x10000 in 32 bits
        {0xFFFFFFFFu, 0xFFFFFFFFu, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " x " + std::to_string(c.size));
        void* block = hostAlloc(c.count, c.size, 10, kTag);
        // An assertion, because a block granted against expectation would be far larger than the
        // memset below should touch.
        ASSERT_EQ(block != nullptr, c.granted);
        // A refused request has no ledger entry to find and nothing to free; freeing null would
        // count as a bad free.
        if (!block) continue;
        uint64_t bytes = 0;
        ASSERT_EQ(kernelLedgerFind(block, nullptr, 0, nullptr, &bytes), 1);
        // The count is widened before multiplying, so that the test's own product cannot wrap.
        EXPECT_EQ(bytes, uint64_t{c.count} * c.size);
        std::memset(block, 0xAB, static_cast<size_t>(bytes));  // the whole block is usable
        hostFree(block, 11, kTag);
    }
    // Refused requests count as calls too: all ten cases, not just the six granted.
    EXPECT_EQ(kernelAllocCalls(), std::size(cases));
    EXPECT_EQ(kernelLedgerBadFrees(), 0u);
}

// A request for 0 bytes still gets a non-null address of its own. The ledger finds blocks by
// address, so two empty blocks sharing one could not be told apart when freed.
TEST_F(LedgerTest, EmptyBlocksAreDistinctAndTracked) {
    void* first = hostAlloc(0, 0, 1, kTag);
    void* second = hostAlloc(0, 0, 2, kTag);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(kernelLedgerOutstanding(), 2u);
    hostFree(first, 3, kTag);
    hostFree(second, 4, kTag);
    EXPECT_EQ(kernelLedgerBadFrees(), 0u);
}

TEST_F(LedgerTest, ListsLiveBlocksWithTagLineAndSizeInOrder) {
    void* ascii = hostAlloc(4, 3, 120, kTag);
    // The emoji is a surrogate pair in UTF-16 and must come back as one four-byte UTF-8 sequence,
    // not as two halves.
    void* wide = hostAlloc(1, 5, 121, u"caf\u00e9 \U0001F600");
    // The lone surrogate becomes U+FFFD (EF BF BD), and the z after it must survive.
    void* broken = hostAlloc(2, 1, 122, u"a\xD800z");  // unpaired surrogate
    void* untagged = hostAlloc(1, 1, 123, nullptr);

    ASSERT_EQ(kernelLedgerOutstanding(), 4u);
    const LedgerRow expected[] = {
        {"Common\\ecw", 120, 12},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", 121, 5},
        {"a\xEF\xBF\xBDz", 122, 2},
        {"", 123, 1},
    };
    for (uint32_t i = 0; i < 4; ++i) {
        LedgerRow row = ledgerRow(i);
        EXPECT_EQ(row.tag, expected[i].tag) << i;
        EXPECT_EQ(row.line, expected[i].line) << i;
        EXPECT_EQ(row.bytes, expected[i].bytes) << i;
    }
    // One past the last live block gives 0. Outputs the caller doesn't want may be null.
    EXPECT_EQ(kernelLedgerEntry(4, nullptr, 0, nullptr, nullptr), 0);

    hostFree(wide, 200, kTag);
    EXPECT_EQ(kernelLedgerFind(wide, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(ledgerRow(1).line, 122);  // the others keep their order

    for (void* block : {ascii, broken, untagged}) hostFree(block, 201, kTag);
}

// hostFree's own tag and line are kept with each release, beside the block's size, so
// that a caller's release can be told from its allocation.
TEST_F(LedgerTest, KeepsTheTagAndLineOfEachRelease) {
    void* first = hostAlloc(4, 3, 10, kTag);
    void* second = hostAlloc(1, 5, 11, kTag);
    hostFree(second, 20, u"caf\u00e9");
    hostFree(first, 21, kTag);
    hostFree(first, 22, kTag);  // a bad free is no release

    // Newest release first: first was freed last, so its row leads. The sizes are those given at
    // allocation, 4 x 3 and 1 x 5.
    const LedgerRow expected[] = {{"Common\\ecw", 21, 12}, {"caf\xC3\xA9", 20, 5}};
    for (uint32_t i = 0; i < 2; ++i) {
        char tag[16] = "unset";
        LedgerRow row{"", -1, 0};
        ASSERT_EQ(kernelLedgerRelease(i, tag, sizeof tag, &row.line, &row.bytes), 1) << i;
        EXPECT_EQ(std::string(tag), expected[i].tag) << i;
        EXPECT_EQ(row.line, expected[i].line) << i;
        EXPECT_EQ(row.bytes, expected[i].bytes) << i;
    }
    EXPECT_EQ(kernelLedgerRelease(2, nullptr, 0, nullptr, nullptr), 0);
    // Resetting the counters also empties the list of releases.
    kernelResetCounters();
    EXPECT_EQ(kernelLedgerRelease(0, nullptr, 0, nullptr, nullptr), 0);
}

TEST_F(LedgerTest, KeepsTheLatestReleasesOnly) {
    for (int32_t line = 0; line < 300; ++line) hostFree(hostAlloc(1, 1, line, kTag), line, kTag);
    int32_t line = -1;
    ASSERT_EQ(kernelLedgerRelease(0, nullptr, 0, &line, nullptr), 1);
    EXPECT_EQ(line, 299);
    ASSERT_EQ(kernelLedgerRelease(255, nullptr, 0, &line, nullptr), 1);
    EXPECT_EQ(line, 44);
    EXPECT_EQ(kernelLedgerRelease(256, nullptr, 0, nullptr, nullptr), 0);
}

// With each operator new inside failing in turn, an allocation either succeeds and is
// listed, or gives null and leaves the ledger as it was: no phantom entry, no throw.
TEST_F(LedgerTest, RunsOutOfMemoryWithoutThrowingOrPhantomEntries) {
    void* block = nullptr;
    allocfaults::failEachNewInTurn([&] { block = hostAlloc(8, 1, 30, kTag); },
                                   [&](uint64_t n, bool fired) {
                                       // Null is acceptable only in a round where the injected
                                       // failure really fired.
                                       if (block == nullptr) {
                                           EXPECT_TRUE(fired) << n;
                                           EXPECT_EQ(kernelLedgerOutstanding(), 0u) << n;
                                           return;
                                       }
                                       EXPECT_EQ(kernelLedgerOutstanding(), 1u) << n;
                                       // The release runs under failing allocations as well, and
                                       // must still take the block off the ledger. It has to
                                       // happen here, since the next round overwrites block.
                                       allocfaults::failEachNewInTurn(
                                           [&] { hostFree(block, 31, kTag); },
                                           [&](uint64_t, bool) {});
                                       EXPECT_EQ(kernelLedgerOutstanding(), 0u) << n;
                                   });
    EXPECT_EQ(kernelLedgerBadFrees(), 0u);
}

// The capacity includes the terminator. The text is six bytes in UTF-8, with the accented letter
// taking two: capacity 5 has room for four bytes, but the fourth would be half a letter, so only
// "caf" is kept. Capacity 6 fits the whole letter.
TEST_F(LedgerTest, TagsAreCutAtCharacterBoundaries) {
    void* block = hostAlloc(1, 1, 1, u"caf\u00e9!");
    char tag[8];
    const std::pair<uint32_t, std::string> cases[] = {
        {1, ""}, {4, "caf"}, {5, "caf"}, {6, "caf\xC3\xA9"}, {8, "caf\xC3\xA9!"}};
    for (const auto& [capacity, text] : cases) {
        // Filled with x so that the terminator has to come from the call, not from leftover zeros.
        std::memset(tag, 'x', sizeof tag);
        ASSERT_EQ(kernelLedgerFind(block, tag, capacity, nullptr, nullptr), 1);
        EXPECT_EQ(std::string(tag), text) << capacity;
    }
    hostFree(block, 2, kTag);
}

TEST_F(LedgerTest, BadFreesAreCountedAndFreeNothing) {
    void* kept = hostAlloc(16, 1, 1, kTag);
    void* freed = hostAlloc(16, 1, 2, kTag);
    hostFree(freed, 3, kTag);
    int local = 0;

    hostFree(freed, 4, kTag);                         // twice
    hostFree(&local, 5, kTag);                        // never ours
    hostFree(static_cast<char*>(kept) + 1, 6, kTag);  // inside a live block
    hostFree(nullptr, 7, kTag);

    EXPECT_EQ(kernelLedgerBadFrees(), 4u);
    // Bad frees count as calls: one good release and four bad ones.
    EXPECT_EQ(kernelFreeCalls(), 5u);
    EXPECT_EQ(kernelLedgerFind(kept, nullptr, 0, nullptr, nullptr), 1);
    std::memset(kept, 0, 16);  // still ours to use
    hostFree(kept, 8, kTag);
    EXPECT_EQ(kernelLedgerBadFrees(), 4u);
}

TEST_F(LedgerTest, FailAllocAtPicksTheNthCallOnly) {
    kernelFailAllocAt(3);
    std::vector<void*> blocks;
    for (int i = 0; i < 5; ++i) blocks.push_back(hostAlloc(8, 1, i, kTag));
    EXPECT_NE(blocks[0], nullptr);
    EXPECT_NE(blocks[1], nullptr);
    EXPECT_EQ(blocks[2], nullptr);
    EXPECT_NE(blocks[3], nullptr);
    EXPECT_NE(blocks[4], nullptr);
    EXPECT_EQ(kernelLedgerOutstanding(), 4u);
    // The call that was made to fail is counted like the others.
    EXPECT_EQ(kernelAllocCalls(), 5u);
    for (void* block : blocks)
        if (block) hostFree(block, 0, kTag);

    // A fault armed and then cleared before any allocation must not hit the next one.
    kernelFailAllocAt(1);
    kernelClearFaults();
    void* after = hostAlloc(1, 1, 0, kTag);
    EXPECT_NE(after, nullptr);
    hostFree(after, 0, kTag);
}

// Many threads allocating and freeing at once: the ledger stays exact and the armed
// fault hits exactly one call among all of them.
TEST_F(LedgerTest, ThreadsShareTheLedgerAndTheFaultCount) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 500;
    // 8 x 500 = 4000 calls in all, of which the 2000th fails, whichever thread makes it.
    kernelFailAllocAt(kThreads * kRounds / 2);
    std::atomic<int> nulls{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop changes it while threads run; nulls can be shared by
        // reference because it outlives the joins.
        threads.emplace_back([&nulls, t] {
            for (int i = 0; i < kRounds; ++i) {
                // Sizes run from 0 to 63 x 3 = 189 bytes. Empty blocks are not null, so they don't
                // disturb the count of nulls.
                void* block = hostAlloc(static_cast<uint32_t>(i % 64), 3, t, kTag);
                if (!block) {
                    ++nulls;
                    continue;
                }
                std::memset(block, t, static_cast<size_t>(i % 64) * 3);
                hostFree(block, t, kTag);
            }
        });
    }
    // The totals are exact only once every thread has finished.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(nulls.load(), 1);
    EXPECT_EQ(kernelAllocCalls(), uint64_t{kThreads} * kRounds);
    // One fewer than the allocations, 3999, because the failed call left nothing to free.
    EXPECT_EQ(kernelFreeCalls(), uint64_t{kThreads} * kRounds - 1);
    EXPECT_EQ(kernelLedgerBadFrees(), 0u);
}

TEST_F(LedgerTest, FillMemorySetsEveryByte) {
    // 260 bytes to fill with one guard byte on either side. The 0x5A pattern shows both a byte
    // missed inside and a write outside.
    uint8_t buffer[262];
    std::memset(buffer, 0x5A, sizeof buffer);
    hostFillMemory(buffer + 1, 0, 260);
    EXPECT_EQ(buffer[0], 0x5A);
    EXPECT_EQ(buffer[261], 0x5A);
    for (int i = 1; i <= 260; ++i) ASSERT_EQ(buffer[i], 0) << i;
    EXPECT_EQ(kernelFillCalls(), 1u);
}

}  // namespace
