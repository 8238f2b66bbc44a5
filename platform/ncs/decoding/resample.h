// Resampling along one axis: for each output sample, the input samples of one
// resolution level that make it and their weights. Views apply one table down
// and one across.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ncs {

struct AxisTaps {
    // Inputs used, [begin, end), at the resolution level.
    uint32_t begin = 0;
    uint32_t end = 0;
    // Output j mixes inputs first[j] .. first[j] + count[j] - 1 (absolute indices);
    // the weights of one output add up to 1. An output of up to three inputs has a
    // weight each at weights[offset[j]] ...; one of more has three: its first input's,
    // that of every input between (an area average covers them whole, alike), and
    // its last input's, so that a table across a wide file stays small.
    std::vector<uint32_t> first;
    std::vector<uint32_t> count;
    std::vector<uint32_t> offset;
    std::vector<float> weights;

    // The sum of the weighted inputs of output j; in[0] is input first[j].
    template <typename Sample>
    float mix(size_t j, const Sample* in) const {
        const float* w = weights.data() + offset[j];
        const uint32_t n = count[j];
        if (n <= 3) {
            float sum = 0.0f;
            for (uint32_t k = 0; k < n; ++k) sum += w[k] * float(in[k]);
            return sum;
        }
        float between = 0.0f;
        for (uint32_t k = 1; k + 1 < n; ++k) between += float(in[k]);
        return w[0] * float(in[0]) + w[1] * between + w[2] * float(in[n - 1]);
    }
    // The weight of input first[j] + k in output j.
    float weight(size_t j, uint32_t k) const {
        const float* w = weights.data() + offset[j];
        if (count[j] <= 3) return w[k];
        return k == 0 ? w[0] : k + 1 == count[j] ? w[2] : w[1];
    }
    // Every output is one input, in order: a plain copy.
    bool identity = false;

    // Lets the per-output tables go, keeping begin, end and identity: for a plain
    // copy, whose users read no table.
    void dropTables() {
        std::vector<uint32_t>().swap(first);
        std::vector<uint32_t>().swap(count);
        std::vector<uint32_t>().swap(offset);
        std::vector<float>().swap(weights);
    }
};

// Taps for file pixels [start, start + length) mapped onto outLength outputs, read
// from the level reduced by 2^reduce, which holds levelLength samples.
// Shrinking averages areas; enlarging (only at full resolution) interpolates linearly.
AxisTaps makeAxisTaps(uint32_t start, uint32_t length, uint32_t outLength, uint32_t reduce,
                      uint32_t levelLength);

}  // namespace ncs
