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

class DriverError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The records' limits: rows are numbered, and a row's bytes counted, in signed 32 bits
// (hostGetBitmapRow, the row callback), so a stored row holds at most this many bytes
// and an image at most this many rows.
constexpr uint32_t kMaxRowBytes = 0x7FFFFFFFu;
constexpr uint32_t kMaxImageHeight = 0x7FFFFFFFu;
// The widest image whose stored row (3 bytes a pixel, taken up to a multiple of 4)
// keeps within kMaxRowBytes.
constexpr uint32_t kMaxImageWidth = (kMaxRowBytes - 3) / 3;

struct ImageSize {
    uint32_t width = 0;
    uint32_t height = 0;
};

// Bytes of one stored 24-bit row, taken up to a multiple of 4. Throws, naming the limit
// and the size, for an image outside the limits above (an empty one included); the one
// place rows are sized.
uint32_t strideOf(ImageSize size);

struct HostFileCloser {
    void operator()(void* file) const;
};
using HostFile = std::unique_ptr<void, HostFileCloser>;

// A host file handle for reading; throws when the kernel cannot open the file.
HostFile openFile(const std::filesystem::path& path);

struct BitmapDestroyer {
    void operator()(BitmapRecord* bitmap) const;
};
using HostBitmap = std::unique_ptr<BitmapRecord, BitmapDestroyer>;

// A zeroed 24-bit bitmap; bytesPerLine 0 takes strideOf. Throws when it cannot be had.
HostBitmap makeBitmap(ImageSize size, int32_t orientation, uint32_t bytesPerLine = 0);

// Fills destination with byteCount bytes of the bitmap's row (in the bitmap's own
// order); false when the row cannot be had. Called on the filter's thread, may wait.
using RowSupplier = std::function<bool(uint32_t row, uint8_t* destination, uint32_t byteCount)>;

// A 24-bit bitmap of strideOf bytes per row whose rows supplier gives when the filter
// asks for them; it holds no pixels. supplier must outlive the bitmap; null makes a
// bitmap whose rows cannot be had (a load's, whose rows go to the row callback).
HostBitmap makeSuppliedBitmap(ImageSize size, int32_t orientation, const RowSupplier* supplier);

// Row in the bitmap's own order; null for a bitmap the kernel does not know or a row past it.
uint8_t* bitmapRow(BitmapRecord* bitmap, uint32_t row);
// Image line y, counted from the top: row y, or row height - 1 - y of a bottom-up bitmap.
uint8_t* imageLine(BitmapRecord* bitmap, uint32_t y);

// A bitmap whose image lines fill writes, top line first, 3 × width bytes each.
HostBitmap bitmapFromLines(ImageSize size, int32_t orientation, uint32_t bytesPerLine,
                           const std::function<void(uint32_t y, uint8_t* line)>& fill);

}  // namespace hostdriver
