// Small blocks OpenJPEG frees, kept by the thread that frees them for its next
// allocation of the same size class (Windows builds only). The C runtime's heap has
// one lock for the process, and under Wine threads that meet on it wait in the
// kernel: a view of many tiny tiles makes a few hundred small allocations per tile,
// and on four cores it ran ten times slower than on one. Blocks still come from the
// runtime's heap, so any thread may free or reallocate them, _msize gives their size
// and a block kept on one thread may come from another; only the lock is skipped.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ncs {

// The size a request of bytes is rounded up to, or 0 when such blocks are not kept.
size_t smallBlockClass(size_t bytes);
// A block of smallBlockClass(bytes) bytes, kept by this thread or new from the
// runtime; null when bytes are not of a kept size or the runtime has none.
void* takeSmallBlock(size_t bytes);
// True when the block of size bytes (its _msize) is kept by this thread rather than
// to be freed. Each size class keeps a bounded number, and a thread's kept blocks go
// back to the runtime when it ends, or for every thread when the library unloads.
bool keepSmallBlock(void* p, size_t size);
// Bytes of the blocks the calling thread keeps now.
uint64_t smallBlockBytesKept();
// Gives the calling thread's kept blocks back to the runtime.
void releaseSmallBlocks();

}  // namespace ncs
