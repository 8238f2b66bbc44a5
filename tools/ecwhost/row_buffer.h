// The rows a buffer between two threads holds (the save's decoder and the filter, the
// filter and a load's encoder), sized in one place.
#pragma once

#include <algorithm>
#include <cstdint>

// As many rows of rowBytes as fit in budgetBytes, within least and most, and no more
// than the image has.
inline uint32_t rowsWithin(uint64_t budgetBytes, uint64_t rowBytes, uint32_t least, uint32_t most, uint32_t height) {
    uint64_t rows = std::clamp<uint64_t>(budgetBytes / rowBytes, least, most);
    return static_cast<uint32_t>(std::min<uint64_t>(rows, height));
}

// Whichever side of such a buffer waits, waits for this many rows (or the room for
// them), so that neither is woken for every row.
constexpr uint32_t kRowsPerWake = 32;
