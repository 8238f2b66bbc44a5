// The host's own side of the kernel stand-in: what a host program or a test
// uses to hand the filter files and bitmaps, and to watch what the filter
// obtained from the kernel. The filter itself never sees these.
#pragma once

#include <cstdint>

#include "host/kernel.h"
#include "host/records.h"

extern "C" {

// Host file handles, opened for reading. Null when the file cannot be opened.
HOST_KERNEL_API HostFileHandle kernelOpenFile(const HostChar* name);
HOST_KERNEL_API void kernelCloseFile(HostFileHandle file);
// Current offset of the handle, or -1 for a bad handle.
HOST_KERNEL_API int64_t kernelFileOffset(HostFileHandle file);

// 24-bit bitmaps that own their rows. bytesPerLine must be at least 3 * width.
// Row r of the record is row r in the bitmap's own order, whatever the orientation.
HOST_KERNEL_API BitmapRecord* kernelCreateBitmap(uint32_t width, uint32_t height,
                                                 int32_t orientation, uint32_t bytesPerLine);
HOST_KERNEL_API void kernelDestroyBitmap(BitmapRecord* bitmap);
HOST_KERNEL_API uint8_t* kernelBitmapRow(BitmapRecord* bitmap, uint32_t row);

// Allocation ledger: every live block of hostAlloc, with its tag and line.
HOST_KERNEL_API uint32_t kernelLedgerOutstanding(void);
// Copies the tag (UTF-8, terminated, truncated to tagCapacity) and line of live block index;
// returns 0 when index is past the end.
HOST_KERNEL_API int32_t kernelLedgerEntry(uint32_t index, char* tag, uint32_t tagCapacity,
                                          int32_t* line, uint64_t* bytes);
// Totals since the last reset: calls to hostAlloc (null results included) and hostFree.
HOST_KERNEL_API uint64_t kernelAllocCalls(void);
HOST_KERNEL_API uint64_t kernelFreeCalls(void);
// Calls to hostCopyFile, failed ones included.
HOST_KERNEL_API uint64_t kernelCopyCalls(void);
HOST_KERNEL_API void kernelResetCounters(void);

// Fault injection. Each lasts until kernelClearFaults.
// The n-th hostAlloc from now (1 is the next one) gives null.
HOST_KERNEL_API void kernelFailAllocAt(uint32_t n);
// hostFileRead delivers at most maxBytes per call.
HOST_KERNEL_API void kernelShortFileRead(uint32_t maxBytes);
// hostGetBitmapRow copies one byte less than asked for row (any row when row is -1).
HOST_KERNEL_API void kernelShortBitmapRow(int32_t row);
// hostCopyFile fails without touching the destination.
HOST_KERNEL_API void kernelFailCopy(void);
HOST_KERNEL_API void kernelClearFaults(void);

}  // extern "C"
