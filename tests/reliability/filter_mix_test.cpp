// The filter end to end from many threads at once, over the real kernel and codec
// stand-ins: each thread saves files of its own, loads them back whole, and loads a
// file all threads share in stripes. Bounded in operations; under ThreadSanitizer
// it is the race detector's workload for the filter.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Common/ecw.h"
#include "platform/kernel/host_side.h"
#include "temp_dir.h"
#include "tools/hostdriver/filter_driver.h"
#include "tools/hostdriver/row_store.h"

namespace {

namespace fs = std::filesystem;

constexpr unsigned kThreads = 32;
constexpr unsigned kRounds = 3;  // each a save, a whole load and a stripe load

const hostdriver::FilterDriver& filter() {
    static const hostdriver::FilterDriver driver(
        {fltInfo, fltLoad, fltSave, fltGetDimension, fltEnumDimensions});
    return driver;
}

uint8_t sample(uint32_t x, uint32_t y, uint32_t b, unsigned seed) {
    return uint8_t((x * (3 + seed) + y * 5 + b * 70 + (x ^ y) % 13) & 0xFF);
}

// A lossless save of an image of its own size and pattern.
int32_t savePattern(const fs::path& path, uint32_t width, uint32_t height, unsigned seed) {
    hostdriver::HostBitmap bitmap = hostdriver::bitmapFromLines(
        {width, height}, ORIENTATION_TOP_DOWN, 3 * width, [&](uint32_t y, uint8_t* line) {
            for (uint32_t x = 0; x < width; ++x)
                for (uint32_t b = 0; b < 3; ++b) line[3 * x + b] = sample(x, y, b, seed);
        });
    return filter().save(path, bitmap.get(), 1);
}

// Loads the file whole or in stripes and says what differs from the pattern, if anything.
std::string loadsAsPattern(const fs::path& path, unsigned seed, uint32_t stripeRows) {
    FileInfoRecord info{};
    if (filter().describe(path, {0, 0}, info) != FILTER_SUCCESS) return "describe failed";
    hostdriver::HostBitmap bitmap =
        hostdriver::makeBitmap({info.width, info.height}, ORIENTATION_TOP_DOWN, 3 * info.width);
    hostdriver::LoadOutcome loaded = hostdriver::loadBitmap(filter(), path, info, bitmap.get(), stripeRows);
    if (loaded.result != FILTER_SUCCESS || !loaded.fault.empty()) return "load failed " + loaded.fault;
    for (uint32_t y = 0; y < info.height; ++y) {
        const uint8_t* line = hostdriver::imageLine(bitmap.get(), y);
        for (uint32_t x = 0; x < info.width; ++x)
            for (uint32_t b = 0; b < 3; ++b)
                if (line[3 * x + b] != sample(x, y, b, seed)) return "other pixels at row " + std::to_string(y);
    }
    return "";
}

TEST(FilterThreadMix, SavesAndLoadsFromManyThreadsAgree) {
    scratch::TempDir dir, temp;
    std::optional<scratch::TempFolderOverride> useTemp(std::in_place, temp.path());
    const fs::path shared = dir / "shared.ecw";
    ASSERT_EQ(savePattern(shared, 1100, 136, 99), FILTER_SUCCESS);
    std::vector<std::string> errors(kThreads);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const fs::path own = dir / ("own" + std::to_string(t) + ".ecw");
            for (unsigned round = 0; round < kRounds && errors[t].empty(); ++round) {
                fs::remove(own);
                if (savePattern(own, 130 + t, 128, t) != FILTER_SUCCESS) errors[t] = "save failed";
                if (errors[t].empty()) errors[t] = loadsAsPattern(own, t, 0);
                if (errors[t].empty()) errors[t] = loadsAsPattern(shared, 99, 16 + t % 5 * 8);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    useTemp.reset();
    for (unsigned t = 0; t < kThreads; ++t) EXPECT_EQ(errors[t], "") << "thread " << t;
    EXPECT_EQ(kernelLedgerOutstanding(), 0u);
    EXPECT_TRUE(fs::is_empty(temp.path()));
    std::cout << kThreads << " threads x " << kRounds * 3 << " filter operations\n";
}

}  // namespace
