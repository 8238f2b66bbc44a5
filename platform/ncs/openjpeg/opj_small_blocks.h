// Blocks of our own for OpenJPEG's allocations of up to 1 MiB (Windows builds only).
// The C runtime's heap has one lock for the process, and under Wine threads that meet
// on it wait in the kernel: a view of many tiny tiles makes a few hundred small
// allocations per tile, and even asking a block's size (_msize) takes that lock. So
// these blocks come from address space reserved once, cut into 1 MiB slabs of one
// size class each; a block's address gives its slab and so its size, and no call
// here takes the runtime's lock. Each slab belongs to one thread, which takes and
// frees its blocks without a lock; a block freed on another thread goes back to its
// slab through a lock-free list. A slab whose blocks are all free is given back to
// the system beyond the few a thread keeps; when a thread ends its slabs are given
// up (those with blocks still in use wait for them), and when the library unloads
// the whole reservation goes once no block is in use. The allocator asks for these
// blocks only within a codec's account (opj_account.h), so that what the runtime
// and the library keep to their end is the runtime's.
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
