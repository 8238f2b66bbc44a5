#include <gtest/gtest.h>

#include "tests/ncs/support.h"

namespace ncstest {
namespace {

// Whether this build codes lossy tiles with high-throughput block coding (else classic).
#ifdef NCS_HAVE_HT
constexpr bool kHighThroughput = true;
#else
constexpr bool kHighThroughput = false;
#endif
constexpr double kLosslessPsnr = std::numeric_limits<double>::infinity();


struct RoundTrip {
    float ratio;
    double minPsnr;  // dB against the original
    bool grey;
};

class PhotoRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

// The achieved ratio lands within 10% of the target; the quality stays where the
// ratio puts it; ratio 1 gives back every byte.
TEST_P(PhotoRoundTrip, KeepsRatioAndQuality) {
    const RoundTrip& c = GetParam();
    const Image original = c.grey ? toGrey(photo()) : photo();
    TempDir dir;
    std::string path = dir.file("photo.ecw");
    ASSERT_EQ(compress(original, path, c.ratio), NCS_SUCCESS);
    Image decoded;
    ASSERT_EQ(readWhole(path, decoded), NCS_SUCCESS);
    if (c.grey) decoded = toGrey(decoded);
    double achieved = double(original.pixels.size()) / double(fileSize(path));
    double quality = psnr(original, decoded);
    RecordProperty("achieved_ratio", std::to_string(achieved));
    RecordProperty("psnr", std::to_string(quality));
    if (c.ratio == 1.0f) {
        EXPECT_EQ(decoded.pixels, original.pixels);
    } else {
        EXPECT_NEAR(achieved, c.ratio, 0.1 * c.ratio);
        EXPECT_GE(quality, c.minPsnr);
    }
}

INSTANTIATE_TEST_SUITE_P(Ratios, PhotoRoundTrip,
                         ::testing::Values(RoundTrip{1, 0, false}, RoundTrip{10, 40, false},
                                           RoundTrip{50, 35, false}, RoundTrip{1, 0, true},
                                           RoundTrip{20, 38, true}),
                         [](const ::testing::TestParamInfo<RoundTrip>& p) {
                             return testName(std::string(p.param.grey ? "grey" : "rgb") +
                                             " ratio " + std::to_string(int(p.param.ratio)));
                         });

}  // namespace
}  // namespace ncstest

namespace ncstest {
namespace {

struct Shape {
    uint32_t width, height, bands;
};

class ShapeRoundTrip : public ::testing::TestWithParam<Shape> {};

// Lossless files of awkward sizes give back every byte: single rows and columns,
// and edges of partly filled tiles.
TEST_P(ShapeRoundTrip, IsExactWhenLossless) {
    const Shape& s = GetParam();
    Image image(s.width, s.height, s.bands);
    uint32_t state = 12345;
    for (uint8_t& v : image.pixels) v = uint8_t((state = state * 1103515245u + 12345u) >> 24);
    TempDir dir;
    ASSERT_EQ(compress(image, dir.file("shape.ecw"), 1), NCS_SUCCESS);
    Image back;
    ASSERT_EQ(readWhole(dir.file("shape.ecw"), back), NCS_SUCCESS);
    EXPECT_EQ(back.pixels, s.bands == 1 ? greyAsRgb(image).pixels : image.pixels);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ShapeRoundTrip,
                         ::testing::Values(Shape{1, 1, 3}, Shape{1, 70, 3}, Shape{70, 1, 1},
                                           Shape{1025, 3, 3}, Shape{3, 1025, 1},
                                           Shape{129, 131, 1}),
                         [](const ::testing::TestParamInfo<Shape>& p) {
                             const Shape& s = p.param;
                             return testName(std::to_string(s.width) + "x" +
                                             std::to_string(s.height) + " bands " +
                                             std::to_string(s.bands));
                         });

// The lossy path on the smallest images: the rate budget is tiny, the file still sound.
TEST(TinyRoundTrip, SurvivesTheHighestRatio) {
    Image image(3, 2, 3);
    for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = uint8_t(40 * i);
    TempDir dir;
    ASSERT_EQ(compress(image, dir.file("tiny.ecw"), 100), NCS_SUCCESS);
    Image back;
    EXPECT_EQ(readWhole(dir.file("tiny.ecw"), back), NCS_SUCCESS);
}

}  // namespace
}  // namespace ncstest

namespace ncstest {
namespace {

struct RateCase {
    const char* photo;  // under /usr/share/backgrounds/mate/nature
    float ratio;
};

class PhotoRate : public ::testing::TestWithParam<RateCase> {};

// Smooth photos too come near the ratio asked for, down to 5:1 (within 1%), or are
// no larger than their lossless file where that is smaller.
TEST_P(PhotoRate, ComesNearTheRatio) {
    const RateCase& c = GetParam();
    Image image = loadJpegCrop(std::string("/usr/share/backgrounds/mate/nature/") + c.photo, 600,
                               400, 640, 480);
    TempDir dir;
    ASSERT_EQ(compress(image, dir.file("rate.ecw"), c.ratio), NCS_SUCCESS);
    ASSERT_EQ(compress(image, dir.file("lossless.ecw"), 1), NCS_SUCCESS);
    const double bytes = double(fileSize(dir.file("rate.ecw")));
    const double lossless = double(fileSize(dir.file("lossless.ecw")));
    const double wanted = double(image.pixels.size()) / c.ratio;
    if (lossless <= wanted) {
        EXPECT_LE(bytes, lossless);
        return;
    }
    EXPECT_NEAR(bytes / wanted, 1.0, 0.01);
}

INSTANTIATE_TEST_SUITE_P(Photos, PhotoRate,
                         ::testing::Values(RateCase{"Garden.jpg", 5}, RateCase{"Garden.jpg", 20},
                                           RateCase{"Aqua.jpg", 10}, RateCase{"Aqua.jpg", 45},
                                           RateCase{"Storm.jpg", 5}),
                         [](const ::testing::TestParamInfo<RateCase>& p) {
                             return testName(std::string(p.param.photo) + " ratio " +
                                             std::to_string(int(p.param.ratio)));
                         });

struct QualityCase {
    const char* photo;  // under /usr/share/backgrounds/mate
    uint32_t left, top;  // of a 1024 x 1024 crop
    float ratio;
    // At least what the codec's own rate control gave each tile at its finest steps,
    // less 0.1 dB, with classic block coding; what high-throughput coding gives, with
    // it (infinite: the photo's lossless file is smaller than the ratio's share).
    double classicMinPsnr;
    double highThroughputMinPsnr;
};

class PhotoQuality : public ::testing::TestWithParam<QualityCase> {};

// One step for the whole file loses nothing to each tile's own rate control at the
// codec's finest steps, on detailed and smooth photos alike.
TEST_P(PhotoQuality, MatchesTheCodecsOwnSteps) {
    const QualityCase& c = GetParam();
    Image image =
        loadJpegCrop(std::string("/usr/share/backgrounds/mate/") + c.photo, c.left, c.top, 1024, 1024);
    TempDir dir;
    ASSERT_EQ(compress(image, dir.file("quality.ecw"), c.ratio), NCS_SUCCESS);
    Image back;
    ASSERT_EQ(readWhole(dir.file("quality.ecw"), back), NCS_SUCCESS);
    double quality = psnr(image, back);
    RecordProperty("psnr", std::to_string(quality));
    EXPECT_GE(quality, kHighThroughput ? c.highThroughputMinPsnr : c.classicMinPsnr);
}

INSTANTIATE_TEST_SUITE_P(
    Photos, PhotoQuality,
    ::testing::Values(
        QualityCase{"abstract/Elephants_5640x3172.jpg", 1000, 800, 5, 46.97, 46.07},
        QualityCase{"abstract/Elephants_5640x3172.jpg", 1000, 800, 20, 34.34, 33.55},
        QualityCase{"abstract/Elephants_5640x3172.jpg", 1000, 800, 50, 28.82, 28.33},
        QualityCase{"nature/Aqua.jpg", 800, 300, 5, 70.12, kLosslessPsnr},
        QualityCase{"nature/Aqua.jpg", 800, 300, 20, 52.41, 52.67},
        QualityCase{"nature/Aqua.jpg", 800, 300, 50, 49.26, 48.56}),
    [](const ::testing::TestParamInfo<QualityCase>& p) {
        std::string name = p.param.photo;
        name = name.substr(name.find('/') + 1, name.find_first_of("_.") - name.find('/') - 1);
        return testName(name + " ratio " + std::to_string(int(p.param.ratio)));
    });

}  // namespace
}  // namespace ncstest
