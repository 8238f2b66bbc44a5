// Helpers shared by the codec benchmark's jobs.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

[[noreturn]] void fail(const std::string& what);

struct Rgb {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
};

// The photo at 1/scaleDenominator of its size (1, 2, 4 or 8), three bytes a pixel.
Rgb loadJpeg(const char* path, unsigned scaleDenominator = 1);

// An 8-bit binary PPM, whole.
Rgb loadPpm(const char* path);
void savePpm(const Rgb& image, const char* path);

// Coordinate in a source of length n, mirrored at its edges so that copies join smoothly.
uint32_t mirrored(uint64_t i, uint32_t n);

long msSince(Clock::time_point start);

// Sets the block coder of the saves to come from its name on the command line,
// classic or ht; none given (null) leaves the codec's default, classic.
void setBlockCoder(const char* name);

// Number argument, refused unless it is all digits and within [min, max].
uint32_t number(const char* text, uint32_t min, uint32_t max, const char* what);

}  // namespace bench
