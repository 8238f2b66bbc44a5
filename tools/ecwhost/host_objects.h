// What the host owns for the filter's calls: file handles and 24-bit bitmaps of the
// kernel, each released when its owner goes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "host/records.h"

namespace fs = std::filesystem;

// Ours: the longest side an image may have here. Keeps 24 × width + 31 inside 32 bits,
// the arithmetic of the filter's row lengths.
constexpr uint32_t kMaxImageSide = 1u << 24;
// Ours: the kernel stand-in holds no bitmap larger than this.
constexpr uint64_t kMaxBitmapBytes = uint64_t{1} << 31;

struct ImageSize {
    uint32_t width = 0;
    uint32_t height = 0;
};

// Bytes of one stored 24-bit row, taken up to a multiple of 4. Throws for an image
// outside the limits above (an empty one included); the one place rows are sized.
uint32_t rowStride(ImageSize size);

struct HostFileCloser {
    void operator()(void* file) const;
};
using HostFile = std::unique_ptr<void, HostFileCloser>;

// A host file handle for reading; throws when the kernel cannot open the file.
HostFile openHostFile(const fs::path& path);

struct BitmapDestroyer {
    void operator()(BitmapRecord* bitmap) const;
};
using HostBitmap = std::unique_ptr<BitmapRecord, BitmapDestroyer>;

// A zeroed 24-bit bitmap of rowStride bytes per row; throws when it cannot be had.
HostBitmap createBitmap(ImageSize size, int32_t orientation);

// Row in the bitmap's own order; the bitmap is known to the kernel and the row inside it.
uint8_t* bitmapRow(BitmapRecord* bitmap, uint32_t row);
