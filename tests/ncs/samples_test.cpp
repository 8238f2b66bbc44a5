// Float samples to bytes, as a save converts every line: the line-wide conversion
// goes sixteen samples a step and the rest one by one, so each edge value is put at
// every position of lines whose widths end inside, at and past a step.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/ncs/container/samples.h"

namespace ncstest {
namespace {

struct Edge {
    float value;
    uint8_t expected;
};

// Rounded to the nearest byte (halves up), limited to 0..255; NaN gives 0.
const Edge kEdges[] = {
    {0.0f, 0},
    {255.0f, 255},
    {0.49f, 0},
    {0.5f, 1},
    {127.5f, 128},
    {254.49f, 254},
    {254.5f, 255},
    {-0.5f, 0},
    {-1.0f, 0},
    {-1e30f, 0},
    {255.5f, 255},
    {300.0f, 255},
    {1e30f, 255},
    {std::numeric_limits<float>::infinity(), 255},
    {-std::numeric_limits<float>::infinity(), 0},
    {std::numeric_limits<float>::quiet_NaN(), 0},
    {-std::numeric_limits<float>::quiet_NaN(), 0},
};

class LineToBytes : public ::testing::TestWithParam<size_t> {};

TEST_P(LineToBytes, EveryEdgeValueAtEveryPosition) {
    const size_t width = GetParam();
    // A ramp around the edges, so that a lane taken from the wrong place shows.
    std::vector<float> line(width);
    std::vector<uint8_t> expected(width);
    for (size_t i = 0; i < width; ++i) {
        line[i] = float(i % 200) + 0.25f;
        expected[i] = uint8_t(i % 200);
    }
    for (const Edge& edge : kEdges) {
        for (size_t at = 0; at < width; ++at) {
            std::vector<float> in = line;
            std::vector<uint8_t> want = expected;
            in[at] = edge.value;
            want[at] = edge.expected;
            std::vector<uint8_t> out(width + 1, 0xA5);  // one past the end stays
            ncs::toBytes(in.data(), out.data(), width);
            ASSERT_EQ(out[width], 0xA5) << "wrote past the line";
            out.pop_back();
            ASSERT_EQ(out, want) << "value " << edge.value << " at " << at;
            ASSERT_EQ(ncs::toByte(edge.value), edge.expected) << "value " << edge.value;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, LineToBytes, ::testing::Values(1, 15, 16, 17, 31, 32, 33, 100),
                         [](const ::testing::TestParamInfo<size_t>& p) {
                             return "Width" + std::to_string(p.param);
                         });

}  // namespace
}  // namespace ncstest
