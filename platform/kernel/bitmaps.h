// Host bitmaps: 24-bit images that own their rows, registered so that the services only
// ever trust the kernel's own copy of their geometry, never the public record.
#pragma once

#include <cstdint>

#include "host/records.h"

namespace kernel {

// Ours: no bitmap that holds its own pixels above 2 GiB of them; larger images go
// through bitmaps whose rows the host supplies, which hold none.
constexpr uint64_t kMaxBitmapBytes = uint64_t{1} << 31;

// Copies min(byteCount, the true row size) bytes of row (in the bitmap's own order), or
// asks the bitmap's source for them; 0 for an unknown bitmap, a row out of range, a
// count of 0 or less, a source that failed, or rows no longer served.
int32_t bitmapRowCopy(BitmapRecord* bitmap, void* destination, int32_t row, int32_t byteCount);

}  // namespace kernel
