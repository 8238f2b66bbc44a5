// The seven services the filter takes from the host's imaging kernel.
// On Windows they are imported by ordinal (the numbers beside each one);
// elsewhere they come from the kernel's shared library by name.
#pragma once

#include <cstdint>

#include "host/records.h"

#if defined(_WIN32) && defined(HOST_KERNEL_BUILDING)
#define HOST_KERNEL_API __declspec(dllexport)
#elif defined(_WIN32)
#define HOST_KERNEL_API __declspec(dllimport)
#else
#define HOST_KERNEL_API __attribute__((visibility("default")))
#endif

extern "C" {

// 146: fills count bytes at destination with value.
HOST_KERNEL_API void hostFillMemory(void* destination, int32_t value, uint32_t count);

// 187: moves the handle; with 0, 0 the next read starts at the file's first byte.
HOST_KERNEL_API int32_t hostFileSeek(HostFileHandle file, int32_t offset, int32_t origin);

// 185: reads up to count bytes; returns the number read.
HOST_KERNEL_API int32_t hostFileRead(HostFileHandle file, void* destination, uint32_t count);

// 135: a block of at least count * size bytes, or null. The tag names the calling source file.
HOST_KERNEL_API void* hostAlloc(uint32_t count, uint32_t size, int32_t line, const HostChar* tag);

// 137: gives back a block from hostAlloc; never called with null.
HOST_KERNEL_API void hostFree(void* block, int32_t line, const HostChar* tag);

// 79: copies byteCount bytes of the bitmap's row (in its own row order); returns the count copied.
HOST_KERNEL_API int32_t hostGetBitmapRow(BitmapRecord* bitmap, void* destination, int32_t row,
                                         int32_t byteCount);

// 347: copies source to destination; nonzero when the destination holds the copy.
HOST_KERNEL_API int32_t hostCopyFile(const HostChar* source, const HostChar* destination,
                                     int32_t flags);

}  // extern "C"
