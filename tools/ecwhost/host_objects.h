// What the host owns for the filter's calls, from the host driver: file handles and
// 24-bit bitmaps of the kernel, each released when its owner goes. A failure to get
// one ends the program as an I/O failure.
#pragma once

#include <cstdint>
#include <filesystem>

#include "host/records.h"
#include "tools/hostdriver/host_objects.h"

namespace fs = std::filesystem;

using hostdriver::HostBitmap;
using hostdriver::HostFile;
using hostdriver::ImageSize;
using hostdriver::kMaxBitmapBytes;
using hostdriver::kMaxImageSide;

// Bytes of one stored 24-bit row, taken up to a multiple of 4. Throws for an image
// outside the driver's limits (an empty one included).
uint32_t rowStride(ImageSize size);

// A host file handle for reading; throws when the kernel cannot open the file.
HostFile openHostFile(const fs::path& path);

// A zeroed 24-bit bitmap of rowStride bytes per row; throws when it cannot be had.
HostBitmap createBitmap(ImageSize size, int32_t orientation);

// Row in the bitmap's own order; the bitmap is known to the kernel and the row inside it.
using hostdriver::bitmapRow;
