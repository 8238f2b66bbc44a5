// Resampling along one axis: for each output sample, the input samples of one
// resolution level that make it and their weights. Views apply one table down
// and one across.
#pragma once

#include <cstdint>
#include <vector>

namespace ncs {

struct AxisTaps {
    // Inputs used, [begin, end), at the resolution level.
    uint32_t begin = 0;
    uint32_t end = 0;
    // Output j mixes inputs first[j] .. first[j] + count[j] - 1 (absolute indices) with
    // weights[offset[j]] ...; the weights of one output add up to 1.
    std::vector<uint32_t> first;
    std::vector<uint32_t> count;
    std::vector<uint32_t> offset;
    std::vector<float> weights;
    // Every output is one input, in order: a plain copy.
    bool identity = false;
};

// Taps for file pixels [start, start + length) mapped onto outLength outputs, read
// from the level reduced by 2^reduce, which holds levelLength samples.
// Shrinking averages areas; enlarging (only at full resolution) interpolates linearly.
AxisTaps makeAxisTaps(uint32_t start, uint32_t length, uint32_t outLength, uint32_t reduce,
                      uint32_t levelLength);

}  // namespace ncs
