// Blocks of our own for OpenJPEG's allocations of up to 1 MiB (Windows builds only):
// the C runtime's heap has one lock for the process, on which threads under Wine wait
// in the kernel. The blocks come from address space reserved once, in 1 MiB slabs of
// one size class, each slab a thread's own; a block's address gives its size, and one
// freed on another thread goes back through a lock-free list. The allocator asks for
// them only within a codec's account (opj_account.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace ncs {

// The size a request of bytes is rounded up to, or 0 when such blocks are not ours.
size_t smallBlockClass(size_t bytes);
// A block of smallBlockClass(bytes) bytes from the calling thread's slabs; null when
// bytes are not of our sizes or no slab can be had (the runtime serves it then).
void* takeSmallBlock(size_t bytes);
// The size of p when it is one of our blocks, else 0.
size_t smallBlockSize(const void* p);
// Frees p and returns true when it is one of our blocks; false, untouched, otherwise.
bool freeSmallBlock(void* p);
// The usable size of any block the wrapped allocator handed out: ours by its class,
// the runtime's by _msize.
size_t anyBlockSize(void* p);

// Slabs in use (owned by a thread or waiting for their blocks) and the bytes
// committed for them, for the whole process.
struct SmallBlockUse {
    uint64_t slabs;
    uint64_t committedBytes;
};
SmallBlockUse smallBlockUse();
// Gives up the calling thread's slabs as its end does, and gives back to the system
// every slab given up earlier whose blocks have all been freed since.
void releaseSmallBlocks();

}  // namespace ncs
