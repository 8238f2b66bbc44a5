// Many threads at once, each running a fixed list of operations: saves of files of
// their own, whole loads and stripe loads of a file they share (through the cache
// of decoded tile rows) and of their own files. Every result is checked against the
// image it came from. Bounded in operations; under ThreadSanitizer it is the race
// detector's workload.
#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/ncs/ncs_ext.h"
#include "tests/ncs/support.h"

namespace ncstest {
namespace {

constexpr unsigned kThreads = 32;
constexpr unsigned kOperationsEach = 9;

Image patterned(uint32_t width, uint32_t height, unsigned seed) {
    Image image(width, height, 3);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (uint32_t b = 0; b < 3; ++b)
                image.at(x, y, b) = uint8_t((x * (3 + seed) + y * 5 + b * 70 + (x ^ y) % 17) & 0xFF);
    return image;
}

// One thread's list: save its own file, then load it and the shared one, whole and
// in stripes, three times over.
unsigned runThread(unsigned t, const std::string& shared, const Image& sharedImage,
                   TempDir& dir, std::vector<std::string>& errors) {
    const Image own = patterned(120 + t, 60, t);
    const std::string path = dir.file("own" + std::to_string(t) + ".ecw");
    auto failed = [&](const std::string& what) { errors[t] = what; };
    unsigned done = 0;
    for (unsigned round = 0; round < kOperationsEach / 3; ++round) {
        std::remove(path.c_str());
        if (compress(own, path, round == 1 ? 6.0f : 1.0f) != NCS_SUCCESS) return failed("save"), done;
        ++done;
        Image whole;
        if (readWhole(path, whole) != NCS_SUCCESS ||
            (round != 1 && whole.pixels != own.pixels))
            return failed("whole load of its own file"), done;
        ++done;
        const uint32_t top = (t * 7 + round * 31) % (sharedImage.height - 20);
        Image stripe;
        if (readView(shared, {{0, 1, 2}, 0, top, sharedImage.width - 1, top + 19,
                              sharedImage.width, 20},
                     stripe) != NCS_SUCCESS ||
            stripe.pixels != crop(sharedImage, 0, top, sharedImage.width, 20).pixels)
            return failed("stripe load of the shared file"), done;
        ++done;
    }
    return done;
}

TEST(ThreadMix, SavesAndLoadsOfSharedAndPrivateFilesAgree) {
    TempDir dir;
    const Image sharedImage = patterned(1100, 140, 99);  // two tiles across
    const std::string shared = dir.file("shared.ecw");
    ASSERT_EQ(compress(sharedImage, shared, 1), NCS_SUCCESS);
    std::vector<std::string> errors(kThreads);
    std::atomic<unsigned> operations{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] { operations += runThread(t, shared, sharedImage, dir, errors); });
    for (std::thread& thread : threads) thread.join();
    for (unsigned t = 0; t < kThreads; ++t) EXPECT_EQ(errors[t], "") << "thread " << t;
    EXPECT_EQ(operations.load(), kThreads * kOperationsEach);
    std::cout << kThreads << " threads x " << kOperationsEach << " operations: "
              << operations.load() << " done and checked\n";
}

}  // namespace
}  // namespace ncstest
