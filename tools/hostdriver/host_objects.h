// What a host owns for the filter's calls: file handles and 24-bit bitmaps of the
// kernel stand-in, each released when its owner goes. Failures are thrown as
// DriverError with a sentence saying why; nothing here prints.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "host/records.h"

namespace hostdriver {

namespace fs = std::filesystem;

class DriverError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Ours: the longest side an image may have in a host here, far past the images the tools
// and tests make; it keeps 3 × width, a row's bytes, well inside the record's 32 bits.
constexpr uint32_t kMaxImageSide = 1u << 24;
// Ours: the kernel stand-in holds no bitmap larger than this.
constexpr uint64_t kMaxBitmapBytes = uint64_t{1} << 31;

struct ImageSize {
    uint32_t width = 0;
    uint32_t height = 0;
};

// Bytes of one stored 24-bit row, taken up to a multiple of 4. Throws for an image
// outside the limits above (an empty one included); the one place rows are sized.
uint32_t strideOf(ImageSize size);

struct HostFileCloser {
    void operator()(void* file) const;
};
using HostFile = std::unique_ptr<void, HostFileCloser>;

// A host file handle for reading; throws when the kernel cannot open the file.
HostFile openFile(const fs::path& path);

struct BitmapDestroyer {
    void operator()(BitmapRecord* bitmap) const;
};
using HostBitmap = std::unique_ptr<BitmapRecord, BitmapDestroyer>;

// A zeroed 24-bit bitmap; bytesPerLine 0 takes strideOf. Throws when it cannot be had.
HostBitmap makeBitmap(ImageSize size, int32_t orientation, uint32_t bytesPerLine = 0);

// Row in the bitmap's own order; null for a bitmap the kernel does not know or a row past it.
uint8_t* bitmapRow(BitmapRecord* bitmap, uint32_t row);
// Image line y, counted from the top: row y, or row height - 1 - y of a bottom-up bitmap.
uint8_t* imageLine(BitmapRecord* bitmap, uint32_t y);

// A bitmap whose image lines fill writes, top line first, 3 × width bytes each.
HostBitmap bitmapFromLines(ImageSize size, int32_t orientation, uint32_t bytesPerLine,
                           const std::function<void(uint32_t y, uint8_t* line)>& fill);

}  // namespace hostdriver
