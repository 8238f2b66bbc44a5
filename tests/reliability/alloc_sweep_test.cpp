// Every allocation OpenJPEG and OpenJPH make in a small save or load fails in turn, through
// the codec's wrapped allocator: each run either succeeds with the bytes of the
// run without a fault, or fails with NCS_ERR_NO_MEMORY and leaves no file behind.
// Never a success with other bytes, never a crash.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <iostream>
#include <string>

#include <openjpeg.h>

#include "platform/ncs/ncs_ext.h"
#include "platform/ncs/openjpeg/opj_account.h"
#include "platform/ncs/openjpeg/opj_block_cache.h"
#include "platform/ncs/openjpeg/opj_fault_injection.h"
#include "test_names.h"
#include "tests/ncs/support.h"

namespace ncstest {
namespace {

// Small, so that a sweep of every point stays quick; not flat, so that the coder works.
Image pattern(uint32_t width, uint32_t height, uint32_t bands) {
    Image image(width, height, bands);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (uint32_t b = 0; b < bands; ++b)
                image.at(x, y, b) = uint8_t((x * 7 + y * 3 + b * 50 + (x * y) % 23) & 0xFF);
    return image;
}

// One operation and what it produced: the file written, or the pixels read.
struct Outcome {
    NCSError status = NCS_SUCCESS;
    std::vector<uint8_t> bytes;
};

struct SweepCase {
    std::string what;
    std::function<Outcome(TempDir&)> run;
};

Outcome save(TempDir& dir, const Image& image, float ratio) {
    const std::string path = dir.file("saved.ecw");
    std::remove(path.c_str());
    Outcome out;
    out.status = compress(image, path, ratio);
    if (fileExists(path)) out.bytes = readFile(path);
    return out;
}

Outcome load(TempDir& dir, const Image& image, const View* view) {
    const std::string path = dir.file("source.ecw");
    if (!fileExists(path)) {
        EXPECT_EQ(compress(image, path, 1), NCS_SUCCESS);
    }
    Image read;
    Outcome out;
    out.status = view ? readView(path, *view, read) : readWhole(path, read);
    out.bytes = read.pixels;
    return out;
}

const Image& rgb() {
    static const Image image = pattern(90, 70, 3);
    return image;
}
const Image& grey() {
    static const Image image = pattern(70, 50, 1);
    return image;
}
const View kHalf{{0, 1, 2}, 0, 0, 89, 69, 45, 35};

std::vector<SweepCase> cases() {
    return {
        {"lossless save", [](TempDir& d) { return save(d, rgb(), 1); }},
        {"lossy save", [](TempDir& d) { return save(d, rgb(), 8); }},
#ifdef NCS_HAVE_HT
        // OpenJPH's allocations as well as OpenJPEG's (for the lossless tiles).
        {"high-throughput lossy save",
         [](TempDir& d) {
             CoderChoice highThroughput(true);
             return save(d, rgb(), 8);
         }},
#endif
        {"grey lossless save", [](TempDir& d) { return save(d, grey(), 1); }},
        {"whole load", [](TempDir& d) { return load(d, rgb(), nullptr); }},
        {"reduced load", [](TempDir& d) { return load(d, rgb(), &kHalf); }},
        {"grey whole load", [](TempDir& d) { return load(d, grey(), nullptr); }},
    };
}

class AllocationSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(AllocationSweep, FailsCleanlyOrGivesTheRightBytes) {
    TempDir dir;
    const SweepCase& c = GetParam();
    c.run(dir);  // a load's source file is made here
    ncs::opjFailNthAllocation(0);
    const Outcome reference = c.run(dir);
    ASSERT_EQ(reference.status, NCS_SUCCESS);
    ASSERT_FALSE(reference.bytes.empty());
    const uint64_t points = ncs::opjFailNthAllocation(0);
    ASSERT_GT(points, 0u) << "the codecs' allocations do not reach the account";

    uint64_t failed = 0, succeeded = 0, n = 1;
    for (;; ++n) {
        ncs::opjFailNthAllocation(n);
        const Outcome out = c.run(dir);
        const bool fired = ncs::opjFailNthAllocation(0) >= n;
        if (!fired) break;
        if (out.status == NCS_SUCCESS) {
            ++succeeded;
            ASSERT_EQ(out.bytes, reference.bytes) << c.what << ": success with other bytes at " << n;
        } else {
            ++failed;
            ASSERT_EQ(out.status, NCS_ERR_NO_MEMORY) << c.what << " at " << n;
            if (c.what.find("save") != std::string::npos) {
                ASSERT_TRUE(out.bytes.empty()) << c.what << ": a failed save left a file at " << n;
            }
        }
    }
    EXPECT_EQ(failed + succeeded, n - 1);
    EXPECT_GT(failed, 0u);
    std::cout << c.what << ": " << n - 1 << " allocation points (" << points
              << " in the run without a fault), " << failed << " failed with a status, "
              << succeeded << " succeeded with the right bytes\n";
}

INSTANTIATE_TEST_SUITE_P(Operations, AllocationSweep, ::testing::ValuesIn(cases()),
                         testnames::ByWhat());

// A tile's codec holds well under its budget on real photo tiles, so the budget
// refuses only what no file of ours needs.
TEST(AllocationBudget, RealTilesStayWellInside) {
    TempDir dir;
    const std::string path = dir.file("photo.ecw");
    ncs::opjTakePeaks();
    for (float ratio : {1.0f, 10.0f}) {
        ASSERT_EQ(compress(tiledPhoto(), path, ratio), NCS_SUCCESS);
        const ncs::OpjPeaks saved = ncs::opjTakePeaks();
        Image whole, reduced;
        ASSERT_EQ(readWhole(path, whole), NCS_SUCCESS);
        ASSERT_EQ(readView(path, {{0, 1, 2}, 0, 0, 1099, 1059, 275, 265}, reduced), NCS_SUCCESS);
        const ncs::OpjPeaks loaded = ncs::opjTakePeaks();
        std::cout << "ratio " << ratio << ": a tile's save peaks at " << (saved.bytes >> 20)
                  << " MiB (" << double(saved.perMille) / 10 << "% of its budget), its load at "
                  << (loaded.bytes >> 20) << " MiB (" << double(loaded.perMille) / 10 << "%)\n";
        EXPECT_LT(saved.perMille, 700u);
        EXPECT_LT(loaded.perMille, 700u);
        std::remove(path.c_str());
    }
}

// While a view runs, a large block a codec frees goes to the next codec that asks for
// one of its size; when the last view ends, the kept blocks go back.
TEST(BlockReuse, HandsLargeBlocksOnAndGivesThemBackAtTheEnd) {
    opj_image_cmptparm_t component{};
    component.dx = component.dy = 1;
    component.w = component.h = 1024;  // 4 MiB of samples
    component.prec = 8;
    auto samplesOfNewImage = [&] {
        opj_image_t* image = opj_image_create(1, &component, OPJ_CLRSPC_GRAY);
        EXPECT_NE(image, nullptr);
        void* samples = image ? image->comps[0].data : nullptr;
        opj_image_destroy(image);
        return samples;
    };
    ASSERT_EQ(ncs::opjKeptBytes(), 0u);
    {
        ncs::OpjBlockReuse outer;
        void* first = samplesOfNewImage();
        EXPECT_GE(ncs::opjKeptBytes(), uint64_t{4} << 20);
        {
            ncs::OpjBlockReuse inner;  // a second view, say
            EXPECT_EQ(samplesOfNewImage(), first);
        }
        EXPECT_GE(ncs::opjKeptBytes(), uint64_t{4} << 20) << "one user is left";
    }
    EXPECT_EQ(ncs::opjKeptBytes(), 0u);
    samplesOfNewImage();
    EXPECT_EQ(ncs::opjKeptBytes(), 0u) << "no user, nothing kept";
}

// What a claim asks for beyond the budget is refused, and the account says why;
// outside the account OpenJPEG allocates as before.
TEST(AllocationBudget, RefusesWhatGoesBeyondIt) {
    opj_image_cmptparm_t component{};
    component.dx = component.dy = 1;
    component.w = component.h = 4096;  // 64 MiB of samples
    component.prec = 8;
    ncs::OpjAccount account(uint64_t{16} << 20);
    opj_image_t* image = nullptr;
    {
        ncs::OpjAccountScope scope(account);
        image = opj_image_create(1, &component, OPJ_CLRSPC_GRAY);
        EXPECT_TRUE(ncs::opjAllocationFailed());
    }
    EXPECT_EQ(image, nullptr);
    EXPECT_FALSE(ncs::opjAllocationFailed()) << "the scope is over";
    EXPECT_LE(account.peakBytes(), account.budgetBytes());
    EXPECT_EQ(account.verdict(NCS_SUCCESS), NCS_ERR_NO_MEMORY);
    image = opj_image_create(1, &component, OPJ_CLRSPC_GRAY);
    EXPECT_NE(image, nullptr);
    opj_image_destroy(image);
}

}  // namespace
}  // namespace ncstest
