#include <gtest/gtest.h>

#include <thread>

#include "tests/ncs/support.h"

namespace ncstest {
namespace {

constexpr int kThreads = 8;

struct Outcome {
    NCSError compressed = -1, whole = -1, scaled = -1;
    Image wholeView, scaledView;
};

// One thread's work: its own crop of the photo, compressed, then read whole and scaled.
void compressAndView(int n, const std::string& path, Outcome& out) {
    Image part = crop(tiledPhoto(), uint32_t(10 * n), uint32_t(50 * n), 1030, 150);
    out.compressed = compress(part, path, 8);
    out.whole = readWhole(path, out.wholeView);
    out.scaled = readView(path, {{0, 1, 2}, 10, 10, 1009, 139, 250, 33}, out.scaledView);
}

// Compressions and views on eight threads at once give what each gives alone.
TEST(Threads, EightAtOnceMatchOneAtATime) {
    TempDir dir;
    std::vector<Outcome> alone(kThreads), together(kThreads);
    for (int n = 0; n < kThreads; ++n)
        compressAndView(n, dir.file("alone" + std::to_string(n) + ".ecw"), alone[n]);
    std::vector<std::thread> threads;
    for (int n = 0; n < kThreads; ++n)
        threads.emplace_back(compressAndView, n, dir.file("together" + std::to_string(n) + ".ecw"),
                             std::ref(together[n]));
    for (std::thread& t : threads) t.join();
    for (int n = 0; n < kThreads; ++n) {
        ASSERT_EQ(together[n].compressed, NCS_SUCCESS) << n;
        ASSERT_EQ(together[n].whole, NCS_SUCCESS) << n;
        ASSERT_EQ(together[n].scaled, NCS_SUCCESS) << n;
        EXPECT_EQ(together[n].wholeView.pixels, alone[n].wholeView.pixels) << n;
        EXPECT_EQ(together[n].scaledView.pixels, alone[n].scaledView.pixels) << n;
        EXPECT_EQ(readFile(dir.file("together" + std::to_string(n) + ".ecw")),
                  readFile(dir.file("alone" + std::to_string(n) + ".ecw")))
            << n;
    }
}

}  // namespace
}  // namespace ncstest
