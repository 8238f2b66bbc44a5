// The host's own side of the kernel stand-in: what a host program or a test
// uses to hand the filter files and bitmaps, and to watch what the filter
// obtained from the kernel. The filter itself never sees these.
#pragma once

#include <cstdint>

#include "host/kernel.h"
#include "host/records.h"

extern "C" {

// Host file handles, opened for reading. Null when the file cannot be opened (missing,
// a directory, or a name this system cannot carry). A closed handle stays bad for good.
HOST_KERNEL_API HostFileHandle kernelOpenFile(const HostChar* name);
HOST_KERNEL_API void kernelCloseFile(HostFileHandle file);
// Current offset of the handle, or -1 for a bad handle.
HOST_KERNEL_API int64_t kernelFileOffset(HostFileHandle file);
// Handles open now.
HOST_KERNEL_API uint32_t kernelOpenFileCount(void);

// 24-bit bitmaps that own their zeroed rows. bytesPerLine must be at least 3 * width, and
// the pixels at most 2 GiB; null otherwise. The record's host areas hold the byte 0xB5.
// Row r of the record is row r in the bitmap's own order, whatever the orientation.
// The kernel keeps its own copy of the geometry: changing the record's fields later
// changes what a caller asks for, never where the kernel reads.
HOST_KERNEL_API BitmapRecord* kernelCreateBitmap(uint32_t width, uint32_t height,
                                                 int32_t orientation, uint32_t bytesPerLine);
HOST_KERNEL_API void kernelDestroyBitmap(BitmapRecord* bitmap);
// Bitmaps whose rows the host supplies on demand: hostGetBitmapRow on one asks source
// for the row (in the bitmap's own order) with context, and fails when source returns 0.
// source fills the row's pixels, min(byte count asked, 3 * width) bytes; the kernel
// zeroes the rest of what was asked, up to bytesPerLine. A null source makes a bitmap
// whose rows cannot be had, for a load, whose rows go to the row callback. The record
// is as kernelCreateBitmap's, with no limit on its size but bytesPerLine's.
typedef int32_t (*KernelRowSource)(void* context, uint32_t row, uint8_t* destination,
                                   uint32_t byteCount);
HOST_KERNEL_API BitmapRecord* kernelCreateRowSourceBitmap(uint32_t width, uint32_t height,
                                                          int32_t orientation,
                                                          uint32_t bytesPerLine,
                                                          KernelRowSource source, void* context);
// Start of a row (bytesPerLine bytes as created); null for an unknown bitmap, a row past
// the end, or a bitmap whose rows come from a source.
HOST_KERNEL_API uint8_t* kernelBitmapRow(BitmapRecord* bitmap, uint32_t row);
// Bitmaps alive now.
HOST_KERNEL_API uint32_t kernelBitmapCount(void);

// Allocation ledger: every live block of hostAlloc, with its tag and line, in the order
// of allocation.
HOST_KERNEL_API uint32_t kernelLedgerOutstanding(void);
// Copies the tag (UTF-8, terminated, cut at a character boundary to fit tagCapacity), line
// and size of live block index; any output may be null. Returns 0 when index is past the end.
HOST_KERNEL_API int32_t kernelLedgerEntry(uint32_t index, char* tag, uint32_t tagCapacity,
                                          int32_t* line, uint64_t* bytes);
// The same for one block; returns 0 when block is not live in the ledger.
HOST_KERNEL_API int32_t kernelLedgerFind(const void* block, char* tag, uint32_t tagCapacity,
                                         int32_t* line, uint64_t* bytes);

// The latest releases through hostFree, 0 the most recent; up to 256 since the last
// kernelResetCounters. Copies the tag and line that hostFree was given and the size of
// the block; returns 0 when index is past the end.
HOST_KERNEL_API int32_t kernelLedgerRelease(uint32_t index, char* tag, uint32_t tagCapacity,
                                            int32_t* line, uint64_t* bytes);

// Totals since the last reset: calls to hostAlloc (null results included) and hostFree
// (bad ones included).
HOST_KERNEL_API uint64_t kernelAllocCalls(void);
HOST_KERNEL_API uint64_t kernelFreeCalls(void);
// hostFree calls with a block the ledger did not hold (null, freed twice, foreign): they
// were counted and nothing was freed.
HOST_KERNEL_API uint64_t kernelLedgerBadFrees(void);
// Calls to hostCopyFile, failed ones included.
HOST_KERNEL_API uint64_t kernelCopyCalls(void);
// The third argument of the latest hostCopyFile since the last reset into flags; returns
// 0 when there was none.
HOST_KERNEL_API int32_t kernelLastCopyFlags(int32_t* flags);
// Calls to hostFillMemory, hostFileSeek, hostFileRead and hostGetBitmapRow.
HOST_KERNEL_API uint64_t kernelFillCalls(void);
HOST_KERNEL_API uint64_t kernelSeekCalls(void);
HOST_KERNEL_API uint64_t kernelReadCalls(void);
HOST_KERNEL_API uint64_t kernelBitmapRowCalls(void);
// Sets every counter above to 0 and forgets the releases; the live blocks stay listed.
HOST_KERNEL_API void kernelResetCounters(void);

// From kernelStopServingRows on, hostGetBitmapRow fails for every bitmap (the host was
// told to give up), until kernelResumeServingRows. Safe in a signal handler; not a
// fault, so kernelClearFaults leaves it as it is.
HOST_KERNEL_API void kernelStopServingRows(void);
HOST_KERNEL_API void kernelResumeServingRows(void);

// Fault injection. Each lasts until kernelClearFaults.
// The n-th hostAlloc from now (1 is the next one), counted over all threads, gives null;
// the calls after it succeed again. 0 switches the fault off.
HOST_KERNEL_API void kernelFailAllocAt(uint32_t n);
// hostFileRead delivers at most maxBytes per call.
HOST_KERNEL_API void kernelShortFileRead(uint32_t maxBytes);
// hostGetBitmapRow copies one byte less than asked for row (any row when row is -1).
HOST_KERNEL_API void kernelShortBitmapRow(int32_t row);
// hostCopyFile writes its temporary copy, then drops it and fails: the destination is
// untouched and nothing is left beside it.
HOST_KERNEL_API void kernelFailCopy(void);
HOST_KERNEL_API void kernelClearFaults(void);

}  // extern "C"
