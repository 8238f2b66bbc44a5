// The rate control on images whose rows of tiles differ, as saved through the
// compressor calls, and its rule row by row on rows whose bytes follow a law.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "bytes.h"
#include "photo.h"
#include "platform/ncs/encoding/rate_control.h"
#include "tests/ncs/support.h"

namespace ncstest {
namespace {

using testbytes::get16be;

constexpr uint32_t kRowLines = 1024;  // the tile side of every image here

// A band of a photo: lines [0, lines) of columns [left, left + width), blurred by a box
// of radius blur (0: as it is) to make it smooth.
struct Band {
    const char* photo;
    uint32_t left;
    uint32_t lines;
    int blur;
};

Image boxBlur(const Image& in, int radius) {
    if (radius == 0) return in;
    Image out = in;
    const auto pass = [&](const Image& from, Image& to, bool across) {
        for (uint32_t y = 0; y < from.height; ++y)
            for (uint32_t x = 0; x < from.width; ++x)
                for (uint32_t b = 0; b < 3; ++b) {
                    int sum = 0, count = 0;
                    for (int d = -radius; d <= radius; ++d) {
                        const int64_t xx = across ? int64_t{x} + d : x;
                        const int64_t yy = across ? y : int64_t{y} + d;
                        if (xx < 0 || yy < 0 || xx >= from.width || yy >= from.height) continue;
                        sum += from.at(uint32_t(xx), uint32_t(yy), b);
                        ++count;
                    }
                    to.at(x, y, b) = uint8_t(sum / count);
                }
    };
    Image half = in;
    pass(in, half, true);
    pass(half, out, false);
    return out;
}

// Bands of one width stacked top to bottom.
Image stacked(uint32_t width, const std::vector<Band>& bands) {
    uint32_t height = 0;
    for (const Band& b : bands) height += b.lines;
    Image image(width, height, 3);
    uint32_t top = 0;
    for (const Band& b : bands) {
        const Image part = boxBlur(
            loadJpegCrop(photo::naturePhoto(b.photo), b.left, 0, width, b.lines), b.blur);
        std::copy(part.pixels.begin(), part.pixels.end(),
                  image.pixels.begin() + ptrdiff_t(size_t{top} * width * 3));
        top += b.lines;
    }
    return image;
}

Band row(const char* photo, uint32_t left, int blur = 0) { return {photo, left, kRowLines, blur}; }

struct RowsCase {
    const char* what;
    std::function<Image()> image;
    // How far the steps of neighbouring rows may lie apart: near one where the rows
    // are alike or alternate; where the rows below are busier than any above, as far
    // as the rows below must move to take up what the rows above, not knowing, spent;
    // a short last row, whose bytes are few, moves further to land the file.
    double neighbourSpread;
};

const std::vector<RowsCase>& rowsCases() {
    static const std::vector<RowsCase> cases = {
        {"ramp of detail", [] {
             return stacked(320, {row("Storm.jpg", 0, 6), row("Storm.jpg", 320, 3),
                                  row("Storm.jpg", 640, 1), row("Storm.jpg", 960)});
         }, 2.5},
        {"smooth above busy", [] {
             return stacked(320, {row("Aqua.jpg", 0, 8), row("Aqua.jpg", 320, 8),
                                  row("RainDrops.jpg", 0)});
         }, 8.0},
        {"busy above smooth", [] {
             return stacked(320, {row("RainDrops.jpg", 0), row("Aqua.jpg", 0, 8),
                                  row("Aqua.jpg", 320, 8)});
         }, 4.0},
        {"short last row", [] {
             return stacked(320, {row("GreenMeadow.jpg", 0), row("GreenMeadow.jpg", 320),
                                  {"RainDrops.jpg", 0, 60, 0}});
         }, 2.0},
        {"many rows", [] {
             std::vector<Band> bands;
             for (uint32_t r = 0; r < 6; ++r)
                 bands.push_back(row("Garden.jpg", 200 * r, int(r % 2) * 2));
             return stacked(256, bands);
         }, 1.3},
        {"one row of many tiles", [] {
             return loadJpegCrop("/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg", 0,
                                 1200, 4800, 700);
         }, 1.0},
    };
    return cases;
}

// The base step a tile was coded at: its QCD's first (LL) step, whose sub-band gain
// is one in every tile, high-throughput or classic.
double baseStep(const std::vector<uint8_t>& file, uint64_t tile) {
    size_t p = size_t(tileOffset(file, tile)) + 2;                  // past SOC
    p += 2 + get16be(file, p + 2);                                  // SIZ
    if (get16be(file, p) == 0xFF50) p += 2 + get16be(file, p + 2);  // CAP
    p += 2 + get16be(file, p + 2);                                  // COD
    EXPECT_EQ(get16be(file, p), 0xFF5Cu);
    const unsigned packed = get16be(file, p + 5);
    return std::ldexp(1.0 + (packed & 0x7FF) / 2048.0, -int(packed >> 11));
}

// Whether a tile was stored losslessly: COD's last byte, the wavelet, is 1 for 5/3.
bool isLossless(const std::vector<uint8_t>& file, uint64_t tile) {
    size_t p = size_t(tileOffset(file, tile)) + 2;                  // past SOC
    p += 2 + get16be(file, p + 2);                                  // SIZ
    if (get16be(file, p) == 0xFF50) p += 2 + get16be(file, p + 2);  // CAP
    EXPECT_EQ(get16be(file, p), 0xFF52u);
    return file.at(p + 13) == 1;
}

struct RateCase {
    size_t image;  // in rowsCases()
    float factor;
    bool highThroughput;
};

class RowsThatDiffer : public ::testing::TestWithParam<RateCase> {};

// Whatever its rows hold, the file lands within 1.5% of the raw size over the factor,
// each row of tiles at one step, neighbours' steps no further apart than the image's
// rows differ, and it reads back, whole and as a window across two rows.
TEST_P(RowsThatDiffer, LandOnTheFactorAtStepsThatMoveWithTheRows) {
    const RateCase& c = GetParam();
    const RowsCase& rows = rowsCases()[c.image];
    const Image image = rows.image();
    ASSERT_FALSE(image.pixels.empty());
    TempDir dir;
    {
        CoderChoice coder(c.highThroughput);
        ASSERT_EQ(compress(image, dir.file("rows.ecw"), c.factor), NCS_SUCCESS);
    }
    const std::vector<uint8_t> file = readFile(dir.file("rows.ecw"));
    EXPECT_NEAR(double(file.size()) * c.factor / double(image.pixels.size()), 1.0, 0.015);

    const uint32_t across = (image.width + kRowLines - 1) / kRowLines;
    const uint32_t down = (image.height + kRowLines - 1) / kRowLines;
    // Each row's step, where it has a lossy tile.
    std::vector<double> steps;
    for (uint32_t r = 0; r < down; ++r) {
        double step = 0;
        for (uint32_t t = 0; t < across; ++t) {
            const uint64_t tile = uint64_t{r} * across + t;
            if (isLossless(file, tile)) continue;
            if (step == 0) step = baseStep(file, tile);
            EXPECT_EQ(baseStep(file, tile), step) << "row " << r;
        }
        steps.push_back(step);
    }
    double widest = 1.0;
    for (size_t r = 1; r < steps.size(); ++r)
        if (steps[r] > 0 && steps[r - 1] > 0)
            widest = std::max({widest, steps[r] / steps[r - 1], steps[r - 1] / steps[r]});
    RecordProperty("widest_neighbour_ratio", std::to_string(widest));
    EXPECT_LE(widest, rows.neighbourSpread);

    Image back;
    ASSERT_EQ(readWhole(dir.file("rows.ecw"), back), NCS_SUCCESS);
    EXPECT_GT(psnr(back, image), 25.0);
    if (down > 1) {
        Image window;
        const View astride{{0, 1, 2}, 0, kRowLines - 20, 63, kRowLines + 19, 64, 40};
        ASSERT_EQ(readView(dir.file("rows.ecw"), astride, window), NCS_SUCCESS);
        EXPECT_GT(psnr(window, crop(image, 0, kRowLines - 20, 64, 40)), 22.0);
    }
}

std::vector<RateCase> rateCases() {
    std::vector<RateCase> cases;
    for (size_t i = 0; i < rowsCases().size(); ++i)
        for (float factor : {8.0f, 20.0f, 50.0f})
            for (bool ht : {false, true}) cases.push_back({i, factor, ht});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Images, RowsThatDiffer, ::testing::ValuesIn(rateCases()),
                         [](const ::testing::TestParamInfo<RateCase>& p) {
                             return testName(std::string(rowsCases()[p.param.image].what) +
                                             " factor " + std::to_string(int(p.param.factor)) +
                                             (p.param.highThroughput ? " fast" : " classic"));
                         });

// Rows whose bytes a pixel go exactly as busyness × step^-slope, each probed
// truly: the rule, row by row, without a coder.
struct LawRow {
    uint64_t pixels;
    double busyness;
};

struct Saved {
    double bytes = 0;
    std::vector<float> steps;  // each row's kept step
    std::vector<unsigned> codings;
};

Saved saveByLaw(const std::vector<LawRow>& rows, double slope, double target,
                double probeError = 1.0) {
    uint64_t pixels = 0;
    for (const LawRow& r : rows) pixels += r.pixels;
    ncs::RateControl rate(target, pixels, 20.0f, 1.0);
    const auto perPixel = [&](const LawRow& r, float step) {
        return r.busyness * std::pow(double(step), -slope);
    };
    Saved saved;
    for (size_t i = 0; i < rows.size(); ++i) {
        const float probeStep = rate.probeStep();
        const ncs::Coding probe{probeStep, perPixel(rows[i], probeStep) * probeError};
        ncs::RowPlan plan = rate.plan(rows[i].pixels, i + 1 == rows.size(), probe);
        rate.started(plan);
        double bytes = perPixel(rows[i], plan.step) * double(rows[i].pixels);
        unsigned codings = 1;
        while (std::optional<float> again = rate.recodeStep(plan, bytes)) {
            bytes = perPixel(rows[i], *again) * double(rows[i].pixels);
            ++codings;
        }
        rate.kept(plan, bytes, bytes);
        saved.bytes += bytes;
        saved.steps.push_back(plan.step);
        saved.codings.push_back(codings);
    }
    return saved;
}

// Rows alike, probed truly: the rows after the first at one step, the first as near
// it as a row's miss may move a step, and the file on its target.
TEST(RateControl, GivesRowsAlikeOneStep) {
    const std::vector<LawRow> rows(5, LawRow{1 << 20, 2e-3});
    const double target = 0.05 * 5 * (1 << 20);
    for (double slope : {0.8, 1.0, 1.4}) {
        const Saved saved = saveByLaw(rows, slope, target);
        for (size_t r = 1; r < saved.steps.size(); ++r)
            EXPECT_NEAR(saved.steps[r] / saved.steps.back(), 1.0, 1e-3) << slope;
        EXPECT_TRUE(ncs::RateControl::closeEnough(saved.steps.front(), saved.steps.back()));
        EXPECT_NEAR(saved.bytes / target, 1.0, 0.008) << slope;
    }
}

// A probe that misleads by a factor costs codings, never the file's target, and the
// steps end where the rows want them.
TEST(RateControl, LandsTheFileWhateverTheProbesSay) {
    std::vector<LawRow> rows;
    for (int r = 0; r < 6; ++r) rows.push_back({1 << 20, 1e-3 * (1 + r % 3)});
    rows.push_back({40 << 10, 6e-3});  // a short, busy last row
    const double target = 0.04 * 6 * (1 << 20);
    for (double error : {0.5, 1.0, 2.0}) {
        const Saved saved = saveByLaw(rows, 1.2, target, error);
        EXPECT_NEAR(saved.bytes / target, 1.0, 0.008) << error;
        for (float step : saved.steps) {
            EXPECT_GE(step, ncs::kFinestStep);
            EXPECT_LE(step, ncs::kCoarsestStep);
        }
    }
}

// A row is coded again only when what it took moves the one step for it and the
// rows after it far from its own: a miss of 2% of the first of five rows stands, a
// miss of a half does not; on the last row a miss that leaves the file 2% off does
// not stand, and 0.5% does.
TEST(RateControl, CodesARowAgainOnlyWhereItsMissMovesItsStepFar) {
    ncs::RateControl rate(5e5, 5 << 20, 20.0f, 1.0);
    const ncs::RowPlan first = rate.plan(1 << 20, false, {0.01f, 0.1});
    rate.started(first);
    ncs::RowPlan near = first, far = first;
    EXPECT_FALSE(rate.recodeStep(near, first.bytes * 1.02).has_value());
    const std::optional<float> coarser = rate.recodeStep(far, first.bytes * 1.5);
    ASSERT_TRUE(coarser.has_value());
    EXPECT_GT(*coarser, first.step);

    ncs::RateControl whole(1e5, 1 << 20, 20.0f, 1.0);
    const ncs::RowPlan only = whole.plan(1 << 20, true, {0.01f, 0.1});
    whole.started(only);
    ncs::RowPlan landed = only, off = only;
    EXPECT_FALSE(whole.recodeStep(landed, 1e5 * 1.005).has_value());
    const std::optional<float> finer = whole.recodeStep(off, 1e5 * 0.98);
    ASSERT_TRUE(finer.has_value());
    EXPECT_LT(*finer, only.step);
}

// Steps stay within the range whatever is asked: a file far too small for its rows
// codes them at the coarsest step, one far too large at the finest.
TEST(RateControl, KeepsItsStepsWithinTheRange) {
    ncs::RateControl tiny(1.0, 1 << 20, 100.0f, 1.0);
    EXPECT_EQ(tiny.plan(1 << 20, true, {0.01f, 0.5}).step, ncs::kCoarsestStep);
    ncs::RateControl huge(1e12, 1 << 20, 1.5f, 1.0);
    EXPECT_EQ(huge.plan(1 << 20, true, {0.01f, 0.5}).step, ncs::kFinestStep);
}

}  // namespace
}  // namespace ncstest
