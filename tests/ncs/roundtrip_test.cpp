#include <gtest/gtest.h>

#include "tests/ncs/support.h"

namespace ncstest {
namespace {

struct RoundTrip {
    float ratio;
    double minPsnr;  // dB against the original
};

class PhotoRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

// The achieved ratio lands within 10% of the target; the quality stays where the
// ratio puts it; ratio 1 gives back every byte.
TEST_P(PhotoRoundTrip, KeepsRatioAndQuality) {
    const RoundTrip& c = GetParam();
    const Image& original = photo();
    TempDir dir;
    std::string path = dir.file("photo.ecw");
    ASSERT_EQ(compress(original, path, c.ratio), NCS_SUCCESS);
    Image decoded;
    ASSERT_EQ(readWhole(path, decoded), NCS_SUCCESS);
    double achieved = double(original.pixels.size()) / double(fileSize(path));
    double quality = psnr(original, decoded);
    RecordProperty("achieved_ratio", std::to_string(achieved));
    RecordProperty("psnr", std::to_string(quality));
    std::printf("ratio %.0f: achieved %.2f, PSNR %.2f dB\n", c.ratio, achieved, quality);
    if (c.ratio == 1.0f) {
        EXPECT_EQ(decoded.pixels, original.pixels);
    } else {
        EXPECT_NEAR(achieved, c.ratio, 0.1 * c.ratio);
        EXPECT_GE(quality, c.minPsnr);
    }
}

INSTANTIATE_TEST_SUITE_P(Ratios, PhotoRoundTrip,
                         ::testing::Values(RoundTrip{1, 0}, RoundTrip{10, 34}, RoundTrip{50, 24}));

}  // namespace
}  // namespace ncstest
