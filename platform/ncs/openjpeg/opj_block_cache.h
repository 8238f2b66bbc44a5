// Large blocks OpenJPEG's codecs free, kept for the next tile's codec while a view
// runs. Each tile's codec takes and gives back the same few large blocks (the tile's
// samples, the decoded image); from the system each would come as fresh pages,
// faulted in and zeroed one by one, and with eight tiles at once those faults took a
// fifth of a view's time. Blocks move between threads here, which the system
// allocator's per-thread arenas do not do. Saves do without: they hold far more at
// once, and kept blocks raised a large save's peak by a seventh for no time gained.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ncs {

// While one lives (one per view that runs codecs), large blocks the codecs free are
// kept for the next codec rather than given back to the system; when the last
// goes, so do the kept blocks.
class OpjBlockReuse {
public:
    OpjBlockReuse();
    ~OpjBlockReuse();
    OpjBlockReuse(const OpjBlockReuse&) = delete;
    OpjBlockReuse& operator=(const OpjBlockReuse&) = delete;
};
// Bytes of the blocks kept now.
uint64_t opjKeptBytes();

// For the allocator: a kept block of at least size bytes, at most a quarter more,
// aligned to alignment; or null.
void* takeKeptBlock(size_t size, size_t alignment);
// For the allocator: true when the block of size bytes is kept rather than to be freed.
bool keepBlock(void* p, size_t size);

}  // namespace ncs
