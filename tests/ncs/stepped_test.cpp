// Lossy files as the compressor writes them: a quantisation step a row of tiles,
// steered to the size asked for, and tiles stored losslessly where that is no larger,
// so that one file mixes lossy (classic, or high-throughput where asked) and lossless
// classic tiles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "bytes.h"
#include "platform/ncs/container/tile_codestream.h"
#include "tests/ncs/support.h"

namespace ncstest {
namespace {

using testbytes::get16be;

// What a tile's codestream says of its coding: high-throughput blocks (SIZ's
// capabilities), and the wavelet (COD's last byte: 1 for 5/3).
struct TileKind {
    bool highThroughput;
    bool lossless;
};

TileKind kindOf(const std::vector<uint8_t>& file, uint64_t tile) {
    size_t p = size_t(tileOffset(file, tile)) + 2;  // past SOC
    const bool ht = get16be(file, p + 4) == 0x4000;
    p += 2 + get16be(file, p + 2);                        // SIZ
    if (get16be(file, p) == 0xFF50) p += 2 + get16be(file, p + 2);  // CAP
    EXPECT_EQ(get16be(file, p), 0xFF52u);
    return {ht, file.at(p + 13) == 1};
}

// Smooth shading under fine texture, different in each band: a photo's mix of
// flat and busy parts, the same on every run.
Image synthetic(uint32_t width, uint32_t height) {
    Image image(width, height, 3);
    uint32_t noise = 12345;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (uint32_t b = 0; b < 3; ++b) {
                noise = noise * 1664525u + 1013904223u;
                double shade = 128 + 90 * std::sin(x / (37.0 + 11 * b)) * std::cos(y / 53.0);
                double texture = (x / 64 + y / 64) % 2 ? double(noise >> 28) : 0.0;
                image.pixels[(size_t{y} * width + x) * 3 + b] =
                    uint8_t(std::lround(std::fmin(255.0, shade + texture)));
            }
    return image;
}

struct RateCase {
    uint32_t width, height;  // at least one tile across and one down more than 1024
    float ratio;
    bool classic;  // lossy tiles coded with classic blocks
};

class SteppedRate : public ::testing::TestWithParam<RateCase> {};

// The file lands within 1% of the raw size divided by the factor, on one row of tiles
// (the last row steered alone) and on two.
TEST_P(SteppedRate, LandsWithinOnePercent) {
    const RateCase& c = GetParam();
    Image image = synthetic(c.width, c.height);
    TempDir dir;
    {
        CoderChoice coder(!c.classic);
        ASSERT_EQ(compress(image, dir.file("rate.ecw"), c.ratio), NCS_SUCCESS);
    }
    const double wanted = double(image.pixels.size()) / c.ratio;
    EXPECT_NEAR(double(fileSize(dir.file("rate.ecw"))) / wanted, 1.0, 0.01);
    Image back;
    EXPECT_EQ(readWhole(dir.file("rate.ecw"), back), NCS_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(
    Factors, SteppedRate,
    ::testing::Values(RateCase{700, 500, 8, false}, RateCase{700, 500, 30, false},
                      RateCase{1100, 1100, 5, false}, RateCase{1100, 1100, 15, false},
                      RateCase{1100, 1100, 60, false}, RateCase{700, 500, 8, true},
                      RateCase{700, 500, 30, true}, RateCase{1100, 1100, 5, true},
                      RateCase{1100, 1100, 15, true}, RateCase{1100, 1100, 60, true}),
    [](const ::testing::TestParamInfo<RateCase>& p) {
        return testName(std::string(p.param.classic ? "classic " : "") +
                        std::to_string(p.param.width) + "x" + std::to_string(p.param.height) +
                        " factor " + std::to_string(int(p.param.ratio)));
    });

// An image of five rows of tiles, whose third row is coded while the second is still
// being coded and checked against lossless coding: the file lands within
// 1%, decodes to the image, and comes out byte for byte the same on every save, however
// the workers took the rows' tasks (on both lossy paths).
TEST(SteppedTiles, ConcurrentRowsGiveTheSameFileEveryTime) {
    const Image image = synthetic(640, 4200);
    for (bool classic : {false, true}) {
        TempDir dir;
        {
            CoderChoice coder(!classic);
            ASSERT_EQ(compress(image, dir.file("a.ecw"), 12), NCS_SUCCESS);
            ASSERT_EQ(compress(image, dir.file("b.ecw"), 12), NCS_SUCCESS);
        }
        const double wanted = double(image.pixels.size()) / 12;
        EXPECT_NEAR(double(fileSize(dir.file("a.ecw"))) / wanted, 1.0, 0.01) << classic;
        EXPECT_EQ(readFile(dir.file("a.ecw")), readFile(dir.file("b.ecw"))) << classic;
        Image back;
        ASSERT_EQ(readWhole(dir.file("a.ecw"), back), NCS_SUCCESS);
        EXPECT_GT(psnr(back, image), 30.0) << classic;
    }
}

// The steps in a lossy classic tile's QCD, LL first.
std::vector<uint16_t> classicSteps(const std::vector<uint8_t>& file, uint64_t tile) {
    size_t p = size_t(tileOffset(file, tile)) + 2;  // past SOC
    p += 2 + get16be(file, p + 2);                  // SIZ
    p += 2 + get16be(file, p + 2);                  // COD
    EXPECT_EQ(get16be(file, p), 0xFF5Cu);
    const size_t end = p + 2 + get16be(file, p + 2);
    std::vector<uint16_t> steps;
    for (size_t s = p + 5; s + 1 < end; s += 2) steps.push_back(uint16_t(get16be(file, s)));
    return steps;
}

// Classic lossy tiles are coded at 8 bits and at the file's one step: each sub-band's
// step the base divided by its gain, the base finer on a photo at factor 10 than at 40.
TEST(ClassicTiles, ShareOneStepAcrossTheFile) {
    const Image& image = tiledPhoto();
    TempDir dir;
    {
        CoderChoice coder(false);
        ASSERT_EQ(compress(image, dir.file("10.ecw"), 10), NCS_SUCCESS);
        ASSERT_EQ(compress(image, dir.file("40.ecw"), 40), NCS_SUCCESS);
    }
    const std::vector<uint8_t> fine = readFile(dir.file("10.ecw"));
    const std::vector<uint8_t> coarse = readFile(dir.file("40.ecw"));
    EXPECT_EQ(fine.at(22), 8u);  // the header's coded precision
    const TileKind kind = kindOf(fine, 0);
    EXPECT_FALSE(kind.highThroughput);
    EXPECT_FALSE(kind.lossless);
    const std::vector<uint16_t> first = classicSteps(fine, 0), second = classicSteps(fine, 1);
    const unsigned levels = fine.at(20);
    ASSERT_EQ(first.size(), 3u * levels + 1);
    EXPECT_TRUE(ncs::stepsFollowOneBase(levels, first.data()));
    EXPECT_EQ(first, second);  // one row of tiles, one step
    // A larger exponent is a finer step.
    EXPECT_GT(first.front() >> 11, classicSteps(coarse, 0).front() >> 11);
    Image back;
    ASSERT_EQ(readWhole(dir.file("10.ecw"), back), NCS_SUCCESS);
    EXPECT_GT(psnr(back, image), 35.0);
}

// A last row of tiles no more lines high than 2^levels (6 lines here) decodes to the
// photo: high-throughput coding would garble it (15 dB), classic coding at its share
// gives about 30 dB where the rows above have 43.
TEST(SteppedTiles, ShortLastRowIsNotGarbled) {
    const Image image = crop(tiledPhoto(), 0, 0, 1100, 1030);
    TempDir dir;
    ASSERT_EQ(compress(image, dir.file("short.ecw"), 10), NCS_SUCCESS);
    Image back;
    ASSERT_EQ(readWhole(dir.file("short.ecw"), back), NCS_SUCCESS);
    const double above = psnr(crop(back, 0, 0, 1100, 1024), crop(image, 0, 0, 1100, 1024));
    const double last = psnr(crop(back, 0, 1024, 1100, 6), crop(image, 0, 1024, 1100, 6));
    RecordProperty("psnr_above", std::to_string(above));
    EXPECT_GT(last, 28.0);
}

// The tiled photo with its right column of tiles flat: at a low factor the flat
// tiles' lossless codestreams are smaller than any lossy one.
Image photoWithFlatTiles() {
    Image image = tiledPhoto();
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 1024; x < image.width; ++x)
            for (uint32_t b = 0; b < 3; ++b) image.pixels[(size_t{y} * image.width + x) * 3 + b] = uint8_t(60 + 40 * b);
    return image;
}

// A tile whose lossy coding would be larger is stored losslessly and reads back
// bit-exact, next to lossy tiles, whole and reduced.
TEST(LosslessFallback, MixesTilesInOneFile) {
    const Image image = photoWithFlatTiles();
    TempDir dir;
    ASSERT_EQ(compress(image, dir.file("mixed.ecw"), 3), NCS_SUCCESS);
    const std::vector<uint8_t> file = readFile(dir.file("mixed.ecw"));
    const TileKind photoTile = kindOf(file, 0), flatTile = kindOf(file, 1);
    EXPECT_FALSE(photoTile.highThroughput);  // classic unless asked
    EXPECT_FALSE(photoTile.lossless);
    EXPECT_FALSE(flatTile.highThroughput);
    EXPECT_TRUE(flatTile.lossless);

    Image whole;
    ASSERT_EQ(readWhole(dir.file("mixed.ecw"), whole), NCS_SUCCESS);
    const uint32_t flatWidth = image.width - 1024;
    EXPECT_EQ(crop(whole, 1024, 0, flatWidth, image.height).pixels,
              crop(image, 1024, 0, flatWidth, image.height).pixels);
    EXPECT_GT(psnr(crop(whole, 0, 0, 1024, 1024), crop(image, 0, 0, 1024, 1024)), 40.0);

    // Reduced to a quarter, across both kinds of tile: the flat part stays flat.
    Image reduced;
    View quarter{{0, 1, 2}, 0, 0, image.width - 1, image.height - 1, image.width / 4,
                 image.height / 4};
    ASSERT_EQ(readView(dir.file("mixed.ecw"), quarter, reduced), NCS_SUCCESS);
    EXPECT_GT(psnr(reduced, areaAverage(image, reduced.width, reduced.height)), 30.0);
    // A window astride the tiles' border, line by line.
    Image window;
    View astride{{0, 1, 2}, 1000, 500, 1060, 560, 61, 61};
    ASSERT_EQ(readView(dir.file("mixed.ecw"), astride, window), NCS_SUCCESS);
    EXPECT_EQ(crop(window, 24, 0, 37, 61).pixels, crop(image, 1024, 500, 37, 61).pixels);
}

// A factor below what lossless coding reaches gives no more than the lossless file.
TEST(LosslessFallback, LowFactorIsNoLargerThanLossless) {
    const Image& image = tiledPhoto();
    TempDir dir;
    ASSERT_EQ(compress(image, dir.file("lossless.ecw"), 1), NCS_SUCCESS);
    ASSERT_EQ(compress(image, dir.file("low.ecw"), 1.2f), NCS_SUCCESS);
    EXPECT_LE(fileSize(dir.file("low.ecw")), fileSize(dir.file("lossless.ecw")));
    Image back;
    ASSERT_EQ(readWhole(dir.file("low.ecw"), back), NCS_SUCCESS);
    EXPECT_GT(psnr(back, image), 50.0);
}

// Tiles on which a cheap look at lossless coding could misjudge it. The compressor
// estimates a tile's lossless size from a quarter of its lines (a band of 32 from the
// middle of each 128) and quick lossless coding stands for the slower classic one; each
// tile here is one where that stand-in is wrong, at a factor where lossless coding is
// the smaller.
struct ScreenCase {
    const char* what;
    uint32_t side;  // of the square image, one tile
    // The grey level at (x, y) of band b; noise is a fresh random number each call.
    int (*level)(uint32_t x, uint32_t y, uint32_t b, uint32_t noise);
    float ratio;
};

bool inSampledBand(uint32_t y) { return y % 128 >= 48 && y % 128 < 80; }

Image screenImage(const ScreenCase& c) {
    Image image(c.side, c.side, 3);
    uint32_t noise = 777;
    for (uint32_t y = 0; y < c.side; ++y)
        for (uint32_t x = 0; x < c.side; ++x)
            for (uint32_t b = 0; b < 3; ++b) {
                noise = noise * 1664525u + 1013904223u;
                image.pixels[(size_t{y} * c.side + x) * 3 + b] =
                    uint8_t(std::clamp(c.level(x, y, b, noise >> 8), 0, 255));
            }
    return image;
}

class LosslessScreen : public ::testing::TestWithParam<ScreenCase> {};

// Where the tile's classic lossless coding is smaller than its lossy share, the tile
// is stored losslessly, bit-exact, and the file is no larger than the lossless one,
// on both lossy paths.
TEST_P(LosslessScreen, StoresTheTileLosslesslyWhereThatIsSmaller) {
    const ScreenCase& c = GetParam();
    const Image image = screenImage(c);
    for (bool classic : {false, true}) {
        TempDir dir;
        ASSERT_EQ(compress(image, dir.file("lossless.ecw"), 1), NCS_SUCCESS);
        {
            CoderChoice coder(!classic);
            ASSERT_EQ(compress(image, dir.file("lossy.ecw"), c.ratio), NCS_SUCCESS);
        }
        const std::vector<uint8_t> file = readFile(dir.file("lossy.ecw"));
        // Lossless is the smaller: the lossy share is more than the lossless file.
        ASSERT_LT(fileSize(dir.file("lossless.ecw")), double(image.pixels.size()) / c.ratio);
        EXPECT_TRUE(kindOf(file, 0).lossless) << "classic path " << classic;
        EXPECT_LE(file.size(), fileSize(dir.file("lossless.ecw"))) << "classic path " << classic;
        Image back;
        ASSERT_EQ(readWhole(dir.file("lossy.ecw"), back), NCS_SUCCESS);
        EXPECT_EQ(back.pixels, image.pixels) << "classic path " << classic;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Misjudged, LosslessScreen,
    ::testing::Values(
        // The sampled bands hold all the detail: a quarter of the lines stands for
        // four times the tile's lossless bytes.
        ScreenCase{"noise in the sampled bands flat between", 512,
                   [](uint32_t, uint32_t y, uint32_t, uint32_t noise) {
                       return inSampledBand(y) ? 100 + int(noise % 8) : 100;
                   },
                   8},
        // The other way round the estimate falls short, and the whole tile is coded.
        ScreenCase{"flat in the sampled bands noise between", 512,
                   [](uint32_t, uint32_t y, uint32_t, uint32_t noise) {
                       return inSampledBand(y) ? 100 : 100 + int(noise % 2);
                   },
                   10},
        // Classic lossless coding takes a fraction of the quick one here, not 0.8 of it.
        ScreenCase{"a clean gradient", 512,
                   [](uint32_t x, uint32_t y, uint32_t b, uint32_t) {
                       return int(std::lround((b == 0 ? x : b == 1 ? y : (x + y) / 2) / 4.0));
                   },
                   20}),
    [](const ::testing::TestParamInfo<ScreenCase>& p) { return testName(p.param.what); });

// Smooth tiles whose lossless coding is a fraction of what a lossy one takes at these
// factors: the first row's bytes, carried down to a step of one grey level, do not come
// near the ratio, and the quick high-throughput lossless coding is several times the
// classic one; only the tile's content tells.
class SmoothLossless : public ::testing::TestWithParam<ScreenCase> {};

// The file is no larger than the lossless one, on both lossy paths, and bit-exact
// where its tile is stored losslessly.
TEST_P(SmoothLossless, FileIsNoLargerThanLossless) {
    const ScreenCase& c = GetParam();
    const Image image = screenImage(c);
    TempDir dir;
    ASSERT_EQ(compress(image, dir.file("lossless.ecw"), 1), NCS_SUCCESS);
    const uint64_t lossless = fileSize(dir.file("lossless.ecw"));
    for (bool classic : {false, true}) {
        const std::string lossy = dir.file(classic ? "classic.ecw" : "lossy.ecw");
        {
            CoderChoice coder(!classic);
            ASSERT_EQ(compress(image, lossy, c.ratio), NCS_SUCCESS);
        }
        const std::vector<uint8_t> file = readFile(lossy);
        EXPECT_LE(file.size(), lossless) << "classic path " << classic;
        Image back;
        ASSERT_EQ(readWhole(lossy, back), NCS_SUCCESS);
        if (kindOf(file, 0).lossless) {
            EXPECT_EQ(back.pixels, image.pixels) << "classic path " << classic;
        }
    }
}

int diagonalGradient(uint32_t x, uint32_t y, uint32_t b, uint32_t) {
    return int(b == 0 ? x * 255 / 511 : b == 1 ? y * 255 / 511 : (x + y) * 255 / 1022);
}

int halfStepGradient(uint32_t x, uint32_t y, uint32_t b, uint32_t) {
    return int(b == 0 ? x / 2 : b == 1 ? y / 2 : (x + y) / 4);
}

INSTANTIATE_TEST_SUITE_P(
    Gradients, SmoothLossless,
    ::testing::Values(
        ScreenCase{"a diagonal gradient at factor 10", 512, diagonalGradient, 10},
        ScreenCase{"a diagonal gradient at factor 20", 512, diagonalGradient, 20},
        ScreenCase{"a half-step gradient at factor 10", 512, halfStepGradient, 10},
        ScreenCase{"a half-step gradient at factor 30", 512, halfStepGradient, 30},
        ScreenCase{"a half-step gradient at factor 50", 512, halfStepGradient, 50},
        ScreenCase{"a half-step gradient with sparse noise at factor 6", 512,
                   [](uint32_t x, uint32_t y, uint32_t b, uint32_t noise) {
                       return halfStepGradient(x, y, b, noise) + (noise % 16 == 0 ? 1 : 0);
                   },
                   6},
        ScreenCase{"four-level noise between flat bands at factor 7", 512,
                   [](uint32_t, uint32_t y, uint32_t b, uint32_t noise) {
                       return y % 32 < 8 ? 100 + int(noise % 4) : 50 + 30 * int(b);
                   },
                   7}),
    [](const ::testing::TestParamInfo<ScreenCase>& p) { return testName(p.param.what); });

// Files written by each tree, kept in tests/ncs/fixtures so that the other tree reads
// them: the native one codes lossy tiles with high-throughput blocks, the Windows one
// with classic blocks (each its flat tiles losslessly). The image: the synthetic
// pattern, flat right of x = 1024, so that its second tile is flat.
Image fixtureImage() {
    Image image = synthetic(1100, 48);
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 1024; x < image.width; ++x)
            for (uint32_t b = 0; b < 3; ++b)
                image.pixels[(size_t{y} * image.width + x) * 3 + b] = uint8_t(90 + 50 * b);
    return image;
}
constexpr float kFixtureRatio = 3;
const char* const kThisTreesFixture = kHaveHighThroughput ? "high-throughput.ecw" : "classic.ecw";

// Writes this tree's fixture into the folder ECW_WRITE_FIXTURES names, when it does.
TEST(FixtureWriter, WritesThisTreesFileWhenAsked) {
    const char* folder = std::getenv("ECW_WRITE_FIXTURES");
    if (folder == nullptr) GTEST_SKIP() << "ECW_WRITE_FIXTURES names no folder";
    CoderChoice coder(true);
    EXPECT_EQ(compress(fixtureImage(), std::string(folder) + "/" + kThisTreesFixture,
                       kFixtureRatio),
              NCS_SUCCESS);
}

struct FixtureCase {
    const char* name;
    bool highThroughput;
    bool flatTileLossless;  // false in files written before the lossless fallback
};

class TreeFixture : public ::testing::TestWithParam<FixtureCase> {};

// Either tree reads the files of both, and those the classic tree wrote before its
// tiles took one step: whole (the flat tile bit-exact where it is lossless), reduced,
// and a window across both tiles.
TEST_P(TreeFixture, ReadsWholeReducedAndAcrossTiles) {
    const FixtureCase& c = GetParam();
    const std::string path = std::string(NCS_FIXTURE_DIR) + "/" + c.name;
    const Image image = fixtureImage();
    const std::vector<uint8_t> file = readFile(path);
    ASSERT_FALSE(file.empty()) << path;
    EXPECT_EQ(kindOf(file, 0).highThroughput, c.highThroughput);
    EXPECT_EQ(kindOf(file, 1).lossless, c.flatTileLossless);

    Image whole;
    ASSERT_EQ(readWhole(path, whole), NCS_SUCCESS);
    EXPECT_GT(psnr(crop(whole, 0, 0, 1024, 48), crop(image, 0, 0, 1024, 48)), 30.0);
    if (c.flatTileLossless) {
        EXPECT_EQ(crop(whole, 1024, 0, 76, 48).pixels, crop(image, 1024, 0, 76, 48).pixels);
    }

    Image reduced;
    View half{{0, 1, 2}, 0, 0, image.width - 1, image.height - 1, image.width / 2,
              image.height / 2};
    ASSERT_EQ(readView(path, half, reduced), NCS_SUCCESS);
    EXPECT_GT(psnr(reduced, areaAverage(image, reduced.width, reduced.height)), 30.0);
    Image window;
    View astride{{2, 1, 0}, 1000, 8, 1049, 39, 50, 32};
    ASSERT_EQ(readView(path, astride, window), NCS_SUCCESS);
    EXPECT_EQ(window.width, 50u);
}

INSTANTIATE_TEST_SUITE_P(BothTrees, TreeFixture,
                         ::testing::Values(FixtureCase{"high-throughput.ecw", true, true},
                                           FixtureCase{"classic.ecw", false, true},
                                           FixtureCase{"classic-earlier.ecw", false, false}),
                         [](const ::testing::TestParamInfo<FixtureCase>& p) {
                             return testName(p.param.name);
                         });

}  // namespace
}  // namespace ncstest
