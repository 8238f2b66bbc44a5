// Lossy files as the compressor writes them: one quantisation step for the whole
// file, steered to the size asked for, and tiles stored losslessly where that is no
// larger, so that one file mixes lossy (high-throughput natively, else classic) and
// lossless classic tiles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "bytes.h"
#include "platform/ncs/step_steering.h"
#include "platform/ncs/tile_codestream.h"
#include "tests/ncs/support.h"

namespace ncstest {
namespace {

using testbytes::get16be;

#ifdef NCS_HAVE_HT
constexpr bool kHighThroughput = true;
#else
constexpr bool kHighThroughput = false;
#endif

// While it lives, lossy tiles are coded with classic blocks in every tree.
class ClassicTiles {
   public:
    explicit ClassicTiles(bool on) : on_(on) {
        if (on_) set("1");
    }
    ~ClassicTiles() {
        if (on_) set("");
    }

   private:
    static void set(const char* value) {
#ifdef _WIN32
        _putenv_s("NCS_CLASSIC_TILES", value);
#else
        setenv("NCS_CLASSIC_TILES", value, 1);
#endif
    }
    bool on_;
};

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
        ClassicTiles classic(c.classic);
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
            ClassicTiles tiles(classic);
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

// Rows of tiles whose bytes go as step^-slope, each row busier or flatter than the
// one before by up to drift, as a photo's rows are: the steering codes each row once
// but the first (probed) and the last (coded again only when the file would miss).
struct SteeringCase {
    double slope;
    double drift;
    unsigned rows;
};

class SteeringCodings : public ::testing::TestWithParam<SteeringCase> {};

TEST_P(SteeringCodings, CodeEachRowOnceInTheUsualCase) {
    const SteeringCase& c = GetParam();
    const uint64_t rowPixels = 1024 * 4096;
    const double ratio = 20, target = 3.0 * rowPixels * c.rows / ratio;
    ncs::StepSteering steering(target, rowPixels * c.rows, float(ratio));
    float step = steering.firstStep();
    unsigned codings = 0, firstRow = 0;
    double spent = 0, busyness = 1.0;
    for (unsigned r = 0; r < c.rows; ++r) {
        busyness *= r % 2 ? 1 + c.drift : 1 / (1 + c.drift * 0.7);
        const auto bytesAt = [&](float s) {
            return busyness * 1.5e-3 * double(rowPixels) * std::pow(double(s), -c.slope);
        };
        const bool last = r + 1 == c.rows;
        float again = 0;
        double bytes = bytesAt(step);
        ++codings;
        while (steering.again(rowPixels, bytes, step, last, again)) {
            step = again;
            bytes = bytesAt(step);
            ++codings;
        }
        if (r == 0) firstRow = codings;
        spent += bytes;
        step = steering.accept(rowPixels, bytes, step);
    }
    RecordProperty("codings", int(codings));
    EXPECT_LE(firstRow, 4u);
    // After the first row: once a row, and the last row at most twice more.
    EXPECT_LE(codings - firstRow, c.rows - 1 + 2);
    EXPECT_NEAR(spent / target, 1.0, 0.01);
}

INSTANTIATE_TEST_SUITE_P(Photos, SteeringCodings,
                         ::testing::Values(SteeringCase{1.2, 0.0, 8}, SteeringCase{1.5, 0.1, 8},
                                           SteeringCase{1.9, 0.2, 8}, SteeringCase{1.9, 0.05, 30},
                                           SteeringCase{1.2, 0.1, 2}, SteeringCase{1.5, 0.05, 2},
                                           SteeringCase{1.9, 0.1, 2}),
                         [](const ::testing::TestParamInfo<SteeringCase>& p) {
                             return testName("slope " + std::to_string(int(p.param.slope * 10)) +
                                             " tenths drift " +
                                             std::to_string(int(p.param.drift * 100)) +
                                             " percent " + std::to_string(p.param.rows) +
                                             " rows");
                         });

// Two rows of rowPixels each, coded as the compressor codes them from the steering's
// first step: each row again while the steering asks, then kept. bytesAt(row, step)
// tells what a row takes.
struct TwoRows {
    unsigned codings[2] = {0, 0};
    double spent = 0;
};

template <typename BytesAt>
TwoRows steerTwoRows(ncs::StepSteering& steering, uint64_t rowPixels, const BytesAt& bytesAt) {
    TwoRows run;
    float step = steering.firstStep();
    for (unsigned r = 0; r < 2; ++r) {
        float again = 0;
        double bytes = bytesAt(r, step);
        ++run.codings[r];
        while (steering.again(rowPixels, bytes, step, r == 1, again)) {
            step = again;
            bytes = bytesAt(r, step);
            ++run.codings[r];
        }
        run.spent += bytes;
        step = steering.accept(rowPixels, bytes, step);
    }
    return run;
}

// An image of two rows of tiles as the compressor steers it: the first row probed
// (the probe's bytes a pixel off the row's by a tenth, as the compressor's bands are
// after their correction) and the last told how like the first it is (as probes of
// both at the probe's step tell it, to 5%), on rows whose bytes go with the step as
// photos' do at factor 20: their share at a step of 0.005 to 0.02, slopes of 1.0 to 1.46,
// the second row's not the first's. The first row is coded at most twice where its
// slope is at most 1.25 (from the guess alone, three times), three times at most where
// it is steeper, and the last three times at most.
struct ProbedCase {
    double shareStep;  // where the first row takes its share
    double slope, lastSlope;
    double lastLikeness;   // the last row's bytes at the share's step against the first's
    double probeError;     // the probe's bytes a pixel against the first row's
    double likenessError;  // what the probes tell of the likeness against the truth
};

class ProbedSteering : public ::testing::TestWithParam<ProbedCase> {};

TEST_P(ProbedSteering, CodesTheFirstRowTwiceAtMostOnPhotosSlopes) {
    const ProbedCase& c = GetParam();
    const uint64_t rowPixels = 1024 * 2560;
    const double ratio = 20, target = 3.0 * rowPixels * 2 / ratio;
    const double busyness[2] = {1.0, c.lastLikeness}, slope[2] = {c.slope, c.lastSlope};
    const auto bytesAt = [&](unsigned row, float s) {
        return busyness[row] * 0.15 * double(rowPixels) *
               std::pow(double(s) / c.shareStep, -slope[row]);
    };
    ncs::StepSteering steering(target, rowPixels * 2, float(ratio));
    const float guess = steering.firstStep();
    steering.expectRest(bytesAt(1, guess) / bytesAt(0, guess) * c.likenessError);
    steering.probed(bytesAt(0, guess) / double(rowPixels) * c.probeError, guess, rowPixels);
    const TwoRows run = steerTwoRows(steering, rowPixels, bytesAt);
    const unsigned* codings = run.codings;
    const double spent = run.spent;
    RecordProperty("first", int(codings[0]));
    RecordProperty("last", int(codings[1]));
    EXPECT_LE(codings[0], c.slope <= 1.25 ? 2u : 3u);
    EXPECT_LE(codings[1], 3u);
    EXPECT_NEAR(spent / target, 1.0, 0.01);
}

INSTANTIATE_TEST_SUITE_P(
    Photos, ProbedSteering,
    ::testing::Values(ProbedCase{0.005, 1.05, 1.4, 0.64, 1.1, 1.05},
                      ProbedCase{0.02, 1.05, 1.2, 1.3, 0.9, 0.95},
                      ProbedCase{0.005, 1.25, 1.4, 0.64, 0.9, 1.05},
                      ProbedCase{0.02, 1.25, 1.1, 1.3, 1.1, 0.95},
                      ProbedCase{0.005, 1.45, 1.2, 0.64, 1.1, 0.95},
                      ProbedCase{0.02, 1.45, 1.45, 1.3, 0.9, 1.05}),
    [](const ::testing::TestParamInfo<ProbedCase>& p) {
        const auto percent = [](double v) { return std::to_string(int(std::lround(v * 100))); };
        return testName("share at " + std::to_string(int(std::lround(p.param.shareStep * 1000))) +
                        " thousandths slopes " + percent(p.param.slope) + " and " +
                        percent(p.param.lastSlope) +
                        " hundredths last row " + percent(p.param.lastLikeness) +
                        " percent probe " + percent(p.param.probeError) + " likeness " +
                        percent(p.param.likenessError));
    });

// Rows after the first told to be some times as busy as it: the first row's share is
// what it takes at the step that gives the file its size, and the next row starts at
// the step that gives it what is left, as the slope believed has bytes go with the step.
// A likeness beyond 0.2 to 5 is believed as the nearer of them (a probe met a flat
// or a noise band), and one that is no number (a probe of nothing) not at all.
TEST(StepSteering, SharesTheFileAsLikeAsTold) {
    const uint64_t rowPixels = 1024 * 2560;
    const double target = 3.0 * rowPixels * 2 / 20;
    struct Told {
        double told, likeness;  // what the probes tell, what the steering believes
    };
    for (const Told& t : {Told{0.5, 0.5}, Told{1.0, 1.0}, Told{1.6, 1.6}, Told{0.05, 0.2},
                          Told{50, 5}, Told{std::nan(""), 1.0}}) {
        const double likeness = t.likeness;
        ncs::StepSteering steering(target, rowPixels * 2, 20.0f);
        steering.expectRest(t.told);
        // A probe that takes the file's share a pixel at 0.01 gives the first row
        // more of it where the rest is less busy.
        steering.probed(target / double(2 * rowPixels), 0.01f, rowPixels);
        const double share = target / (1 + likeness);
        // (bytes go as step^-1.1 from one probe until a second measures it)
        const double firstBytes = target / 2 * std::pow(steering.firstStep() / 0.01, -1.1);
        EXPECT_NEAR(firstBytes / share, 1.0, 1e-4) << "told " << t.told;
        const float step = 0.008f;
        const double bytes = 0.9 * share;  // the first row took 90% of its share
        const float next = steering.accept(rowPixels, bytes, step);
        const double expected = likeness * bytes * std::pow(double(next) / step, -steering.slope());
        EXPECT_NEAR(expected / (target - bytes), 1.0, 1e-4) << "told " << t.told;
    }
}

// Steps stay between the finest and the coarsest, however far a guess or a coding
// points past them.
TEST(StepSteering, KeepsItsStepsBetweenTheFinestAndTheCoarsest) {
    EXPECT_EQ(ncs::StepSteering(1e6, 1 << 20, 1000.0f).firstStep(), ncs::kCoarsestStep);
    EXPECT_EQ(ncs::StepSteering(1e6, 1 << 20, 0.001f).firstStep(), ncs::kFinestStep);
    const uint64_t rowPixels = 1 << 20;
    const double target = 1e6;  // the first of two rows: its share is half
    struct Coded {
        double timesItsShare;
        float step, expected;
    };
    for (const Coded& c : {Coded{1000, 0.1f, ncs::kCoarsestStep}, Coded{0.001, 0.001f, ncs::kFinestStep}}) {
        ncs::StepSteering steering(target, 2 * rowPixels, 20.0f);
        float next = 0;
        EXPECT_TRUE(steering.again(rowPixels, c.timesItsShare * target / 2, c.step, false, next));
        EXPECT_EQ(next, c.expected) << c.timesItsShare << " times its share";
    }
}

// A row whose bytes hardly follow the step is coded six times at most, as the first
// of two rows, as the last, and beside a short last row: the save then goes on with
// what it has.
TEST(StepSteering, GivesUpOnARowAfterSixCodings) {
    const uint64_t rowPixels = 1 << 20;
    const double target = 1e6, share = target / 2;  // each of two rows'
    for (bool last : {false, true}) {
        ncs::StepSteering steering(target, 2 * rowPixels, 2.0f);
        float step = steering.firstStep(), next = 0;
        // The first row kept at its share, after codings of its own.
        if (last) {
            steering.again(rowPixels, 2 * share, step, false, next);
            step = steering.accept(rowPixels, share, next);
        }
        unsigned codings = 1;
        // Bounded, so that a steering that never gives up fails here rather than hangs.
        while (codings < 20 && steering.again(rowPixels, 1.5 * share * std::pow(double(step), -0.01),
                                              step, last, next)) {
            step = next;
            ++codings;
        }
        EXPECT_EQ(codings, 6u) << (last ? "the last row" : "the first row");
        EXPECT_LT(step, ncs::kCoarsestStep);  // not stopped by the end of the range
    }
    // And a first row coded beside a short last row, with it.
    ncs::StepSteering steering(target, rowPixels + rowPixels / 16, 2.0f);
    float step = steering.firstStep(), next = 0;
    unsigned codings = 1;
    while (codings < 20 && steering.againWithShortLast(1.5 * target * std::pow(double(step), -0.01),
                                                       1000, step, next)) {
        step = next;
        ++codings;
    }
    EXPECT_EQ(codings, 6u) << "the pair";
}

// A probe or a coding that took no bytes says nothing of the step or the slope: the
// guess, the row's step and the slope believed stand.
TEST(StepSteering, LeavesItsStepOnBytesOfNothing) {
    const uint64_t rowPixels = 1 << 20;
    ncs::StepSteering steering(1e6, 2 * rowPixels, 20.0f);
    const float guess = steering.firstStep();
    steering.probed(0, guess / 2, rowPixels);
    EXPECT_EQ(steering.firstStep(), guess);
    float next = 0;
    EXPECT_FALSE(steering.again(rowPixels, 0, 0.01f, false, next));
    EXPECT_EQ(steering.accept(rowPixels, 0, 0.01f), 0.01f);
    // Nor of the slope: a last row after a row of nothing, and one of nothing after a
    // row of bytes, leave the slope photos measure.
    steering.again(rowPixels, 1e5, 0.01f, true, next);
    EXPECT_EQ(steering.slope(), 1.1);
    ncs::StepSteering after(1e6, 2 * rowPixels, 20.0f);
    after.accept(rowPixels, 5e5, 0.01f);
    after.again(rowPixels, 0, 0.01f, true, next);
    EXPECT_EQ(after.slope(), 1.1);
}

// Two codings of a row at different steps measure how its bytes go with the step,
// believed between 0.8 and 3.
TEST(StepSteering, MeasuresTheSlopeFromTwoCodings) {
    struct Measured {
        double slope, believed;
    };
    for (const Measured& m : {Measured{0.9, 0.9}, Measured{1.4, 1.4}, Measured{2.5, 2.5},
                              Measured{0.3, 0.8}, Measured{4.0, 3.0}}) {
        const uint64_t rowPixels = 1 << 20;
        ncs::StepSteering steering(1e6, 2 * rowPixels, 20.0f);
        const auto bytesAt = [&](float s) { return 2e6 * std::pow(double(s) / 0.01, -m.slope); };
        float next = 0;
        ASSERT_TRUE(steering.again(rowPixels, bytesAt(0.01f), 0.01f, false, next));
        EXPECT_EQ(steering.slope(), 1.1);  // as photos measure, until a row's codings do
        steering.again(rowPixels, bytesAt(next), next, false, next);
        EXPECT_NEAR(steering.slope(), m.believed, 1e-6) << "slope " << m.slope;
    }
}

// Once a row has codings on both sides of its share, the next is between the latest
// of each, as the two measure, not from the last two (here both below the share).
TEST(StepSteering, CodesBetweenTheCodingsEitherSideOfItsShare) {
    const uint64_t rowPixels = 1 << 20;
    // Above, below, below (12% off): between the first and the last, bytes go with the
    // step as a slope of 2, and of 0.75.
    for (const float second : {0.02f, 0.04f}) {
        ncs::StepSteering steering(1000, 2 * rowPixels, 20.0f);  // the first row's share: 500
        const float steps[3] = {0.01f, second, 0.75f * second};
        const double bytes[3] = {1000, 400, 440};
        float next = 0;
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(steering.again(rowPixels, bytes[i], steps[i], false, next));
        const double slope = std::log(bytes[0] / bytes[2]) / std::log(double(steps[2]) / steps[0]);
        EXPECT_NEAR(next / (steps[2] * std::pow(bytes[2] / 500, 1 / slope)), 1.0, 1e-6)
            << "slope " << slope;
    }
}

// The last row is coded again when the file lands more than 0.8% off its target, at
// the step that gives it all that is left (as the slope believed for it has bytes go
// with the step), or where it holds less than an eighth of the image, what leaves the
// file 0.6% off on its side.
TEST(StepSteering, AimsTheLastRowAtWhatIsLeft) {
    struct LastRow {
        const char* what;
        uint64_t pixels;  // of the last row, of 8000
        double bytes;     // its coding, where 400 are left of 1000
        double aim;       // what it should have taken; 0: it is kept
    };
    for (const LastRow& r : {LastRow{"an eighth, over", 1000, 500, 400},
                             LastRow{"an eighth, under", 1000, 300, 400},
                             LastRow{"short, over", 999, 500, 406},
                             LastRow{"short, under", 999, 300, 394},
                             LastRow{"0.9% over", 1000, 409, 400},
                             LastRow{"0.7% over, kept", 1000, 407, 0},
                             LastRow{"0.7% under, kept", 1000, 393, 0}}) {
        ncs::StepSteering steering(1000, 8000, 20.0f);
        const float step = steering.accept(8000 - r.pixels, 600, 0.01f);
        float next = 0;
        ASSERT_EQ(steering.again(r.pixels, r.bytes, step, true, next), r.aim > 0) << r.what;
        if (r.aim > 0) {
            EXPECT_NEAR(next / (step * std::pow(r.bytes / r.aim, 1 / steering.slope())), 1.0, 1e-6)
                << r.what;
        }
        EXPECT_EQ(steering.accept(r.pixels, r.bytes, step), step) << "no row after the last";
    }
}

// A row after the first is believed, until two codings of its own measure it, to
// follow the slope of the row before it times how busy it is against that row at
// one step, to the power -0.5 (between 0.8 and 3): a flatter row's bytes fall faster
// as the step grows. A short last row keeps the slope of the rows above.
TEST(StepSteering, BelievesALaterRowsSlopeFromTheRowBefore) {
    // The row before: 7000 pixels kept at 0.01 in 600 bytes, at the slope of 1.1 that
    // photos measure, so 600 / 7000 bytes a pixel there and 2^-1.1 times that at 0.02.
    const double before = 600.0 / 7000;
    struct Later {
        const char* what;
        uint64_t pixels;  // of the last row, of 8000
        float step;
        double perPixel;  // what its coding took
        double slope;     // believed
    };
    for (const Later& r :
         {Later{"as busy", 1000, 0.01f, before, 1.1},
          Later{"a quarter as busy", 1000, 0.01f, before / 4, 2.2},
          Later{"1.21 times as busy, at twice the step", 1000, 0.02f,
                1.21 * before * std::pow(2.0, -1.1), 1.0},
          Later{"twice as busy: no slope below 0.8", 1000, 0.01f, 2 * before, 0.8},
          Later{"a sixteenth as busy: none above 3", 1000, 0.01f, before / 16, 3.0},
          Later{"short, a quarter as busy", 999, 0.01f, before / 4, 1.1}}) {
        ncs::StepSteering steering(1000, 8000, 20.0f);
        steering.accept(8000 - r.pixels, 600, 0.01f);
        float next = 0;
        steering.again(r.pixels, r.perPixel * double(r.pixels), r.step, true, next);
        EXPECT_NEAR(steering.slope(), r.slope, 1e-6) << r.what;
    }
    // A second coding of the row measures its slope, whatever it is against the row
    // before: here bytes ~ step^-1.6.
    ncs::StepSteering steering(1000, 8000, 20.0f);
    steering.accept(7000, 600, 0.01f);
    float next = 0;
    ASSERT_TRUE(steering.again(1000, 1000 * before / 4, 0.01f, true, next));
    steering.again(1000, 1000 * before / 4 * std::pow(double(next) / 0.01, -1.6), next, true, next);
    EXPECT_NEAR(steering.slope(), 1.6, 1e-6);
}

// The first row coded beside a short last row is believed, after its first coding, to
// follow the slope from its probe to that coding (between 0.8 and 3), and after its
// second, the slope the two codings measure; one never probed, the slope photos measure.
TEST(StepSteering, TakesThePairsSlopeFromItsProbeThenFromItsCodings) {
    const uint64_t pixels = 1 << 20, lastPixels = 1 << 16;  // the last row is short
    // The probe took 0.2 bytes a pixel at 0.01; the first row 1.3 (or 0.5, or 4) times
    // less at twice the step, beside a last row of a thousandth of its bytes.
    struct Probed {
        double slope, believed;
    };
    for (const Probed& p : {Probed{1.3, 1.3}, Probed{0.5, 0.8}, Probed{4.0, 3.0}}) {
        ncs::StepSteering steering(1e5, pixels + lastPixels, 20.0f);
        ASSERT_TRUE(steering.isShort(lastPixels));
        steering.probed(0.2, 0.01f, pixels);
        const double first = 0.2 * pixels * std::pow(2.0, -p.slope);
        float next = 0;
        ASSERT_TRUE(steering.againWithShortLast(first, first / 1000, 0.02f, next));
        EXPECT_NEAR(steering.slope(), p.believed, 1e-6) << "slope " << p.slope;
    }
    ncs::StepSteering steering(1e5, pixels + lastPixels, 20.0f);
    steering.probed(0.2, 0.01f, pixels);
    float next = 0;
    // 1.3 from the probe to the first coding, then 1.6 between the two codings.
    const double first = 0.2 * pixels * std::pow(2.0, -1.3);
    ASSERT_TRUE(steering.againWithShortLast(first, first / 1000, 0.02f, next));
    const double second = first * std::pow(double(next) / 0.02, -1.6);
    steering.againWithShortLast(second, second / 1000, next, next);
    EXPECT_NEAR(steering.slope(), 1.6, 1e-6);
    ncs::StepSteering unprobed(1e5, pixels + lastPixels, 20.0f);
    unprobed.againWithShortLast(first, first / 1000, 0.02f, next);
    EXPECT_EQ(unprobed.slope(), 1.1);
}

// The pair of a first row and a short last row is kept once the file lands within
// 0.8% of its target, or within what the short row can then take up: 0.6% of the
// file and the bytes its step a fifth finer (the file under its target) or coarser
// (over) gives or takes, at the slope believed (here 1.1: nothing probed).
TEST(StepSteering, KeepsThePairWithinWhatTheShortRowCanTakeUp) {
    const uint64_t pixels = 1 << 20, lastPixels = 1 << 16;
    const double target = 1e5;
    struct Pair {
        const char* what;
        double lastBytes, off;  // the short row's bytes, the pair's bytes less the target
        bool kept;
    };
    // A last row of 3000 bytes takes up 3000 * (1 - 1.2^-1.1) = 545 over the target,
    // 3000 * (0.8^-1.1 - 1) = 835 under; one of 100 bytes less than the file's 0.8%.
    for (const Pair& p : {Pair{"over, within 0.6% and a coarser step's", 3000, 1140, true},
                          Pair{"over, beyond", 3000, 1150, false},
                          Pair{"under, within 0.6% and a finer step's", 3000, -1430, true},
                          Pair{"under, beyond", 3000, -1440, false},
                          Pair{"a small last row, over, within 0.8%", 100, 790, true},
                          Pair{"a small last row, over, beyond", 100, 810, false},
                          Pair{"a small last row, under, within 0.8%", 100, -790, true},
                          Pair{"a small last row, under, beyond", 100, -810, false}}) {
        ncs::StepSteering steering(target, pixels + lastPixels, 20.0f);
        float next = 0;
        EXPECT_EQ(steering.againWithShortLast(target + p.off - p.lastBytes, p.lastBytes, 0.01f,
                                              next),
                  !p.kept)
            << p.what;
    }
}

// The last of two rows whose bytes go with the step as photos' rows do, its own slope
// steeper than the first's where it is flatter (Wood's and TwoWings' rows at factors
// 10 to 50: the share's step, both slopes, and the last row's likeness there, told by
// the probes up to a sixth off): the last row is coded twice at most where, believed
// to follow the first row's slope, it took three codings.
struct LastOfTwoCase {
    double shareStep;
    double slope, lastSlope;
    double lastLikeness;   // the last row's bytes a pixel at the share's step against the first's
    double likenessError;  // what the probes tell of it against the truth
};

class LastOfTwo : public ::testing::TestWithParam<LastOfTwoCase> {};

TEST_P(LastOfTwo, CodesAFlatterLastRowTwiceAtMost) {
    const LastOfTwoCase& c = GetParam();
    const uint64_t rowPixels = 1024 * 2560;
    const double target = 3.0 * rowPixels * 2 / 20;
    const double busyness[2] = {1.0, c.lastLikeness}, slope[2] = {c.slope, c.lastSlope};
    const auto bytesAt = [&](unsigned row, float s) {
        return busyness[row] * target / (1 + c.lastLikeness) *
               std::pow(double(s) / c.shareStep, -slope[row]);
    };
    ncs::StepSteering steering(target, rowPixels * 2, 20.0f);
    const float guess = steering.firstStep();
    steering.expectRest(bytesAt(1, guess) / bytesAt(0, guess) * c.likenessError);
    steering.probed(bytesAt(0, guess) / double(rowPixels), guess, rowPixels);
    const TwoRows run = steerTwoRows(steering, rowPixels, bytesAt);
    const unsigned* codings = run.codings;
    const double spent = run.spent;
    RecordProperty("first", int(codings[0]));
    EXPECT_LE(codings[1], 2u);
    EXPECT_NEAR(spent / target, 1.0, 0.008);
}

INSTANTIATE_TEST_SUITE_P(
    Photos, LastOfTwo,
    ::testing::Values(LastOfTwoCase{0.0034, 1.06, 1.26, 0.80, 0.91},
                      LastOfTwoCase{0.0063, 1.06, 1.38, 0.675, 0.95},
                      LastOfTwoCase{0.0050, 1.21, 1.42, 0.81, 0.97},
                      LastOfTwoCase{0.0105, 1.14, 1.46, 0.68, 1.16}),
    [](const ::testing::TestParamInfo<LastOfTwoCase>& p) {
        const auto percent = [](double v) { return std::to_string(int(std::lround(v * 100))); };
        return testName("share at " + std::to_string(int(std::lround(p.param.shareStep * 10000))) +
                        " ten thousandths slopes " + percent(p.param.slope) + " and " +
                        percent(p.param.lastSlope) + " hundredths last row " +
                        percent(p.param.lastLikeness) + " percent likeness " +
                        percent(p.param.likenessError));
    });

// Two rows probed as the compressor probes them: both at the guess, and where the first
// step lies far from it, both again there; each probe's bytes a pixel off its row's by
// the row's own error (what the bands' model misses), the same at both steps. bytesAt
// (row, step) tells what a row takes; errors[row] what its probes miss by.
template <typename BytesAt>
bool probeTwice(ncs::StepSteering& steering, const uint64_t pixels[2], const BytesAt& bytesAt,
                const double errors[2]) {
    const auto probed = [&](unsigned row, float s) {
        return bytesAt(row, s) / double(pixels[row]) * errors[row];
    };
    const float guess = steering.firstStep();
    steering.expectRest(probed(1, guess) / probed(0, guess));
    steering.probed(probed(0, guess), guess, pixels[0]);
    float again = 0;
    if (!steering.probeAgain(again)) return false;
    steering.probedAgain(probed(0, again), probed(0, again), again);
    steering.restProbed(probed(1, guess), probed(1, again), probed(1, again));
    return true;
}

// Two rows whose bytes go with the step as photos' rows do at factors 5 to 50 (their
// shares at steps 0.4 to 1.8 times the guess, slopes of 0.8 to 1.5, the last row's
// not the first's, and as busy as it or a third flatter), probed twice with the
// bands' model off by up to 3% on either row: the first row lands within its
// tolerance at its first coding, the last at its second at most, and the file within
// its 0.8%. From one probe at the guess, believed to go as step^-1.1, the first row
// missed by up to 36% on these; from two at that slope, by up to 10%.
struct TwiceProbedCase {
    double shareTimesGuess;  // where the first row takes its share, against the guess
    double slope, lastSlope;
    double lastLikeness;  // the last row's bytes a pixel at the share's step against the first's
    double firstError, lastError;  // what each row's probes miss its bytes by
};

class TwiceProbed : public ::testing::TestWithParam<TwiceProbedCase> {};

TEST_P(TwiceProbed, CodesTheFirstRowOnceAndTheLastTwiceAtMost) {
    const TwiceProbedCase& c = GetParam();
    const uint64_t pixels[2] = {1024 * 2560, 896 * 2560};
    const double ratio = 20, target = 3.0 * double(pixels[0] + pixels[1]) / ratio;
    ncs::StepSteering steering(target, pixels[0] + pixels[1], float(ratio));
    const double shareStep = c.shareTimesGuess * steering.firstStep();
    const double perPixel = target / (double(pixels[0]) + c.lastLikeness * double(pixels[1]));
    const double busyness[2] = {1.0, c.lastLikeness}, slope[2] = {c.slope, c.lastSlope};
    const auto bytesAt = [&](unsigned row, float s) {
        return busyness[row] * perPixel * double(pixels[row]) *
               std::pow(double(s) / shareStep, -slope[row]);
    };
    const double errors[2] = {c.firstError, c.lastError};
    ASSERT_TRUE(probeTwice(steering, pixels, bytesAt, errors));
    float step = steering.firstStep(), again = 0;
    unsigned codings[2] = {1, 0};
    EXPECT_FALSE(steering.again(pixels[0], bytesAt(0, step), step, false, again));
    // Its share, as busy as the rest is at the share's step, to its probes' errors.
    const double modelError = std::max(std::abs(c.firstError - 1), std::abs(c.lastError - 1));
    EXPECT_NEAR(bytesAt(0, step) / (perPixel * double(pixels[0])), 1.0, 0.025 + 2 * modelError);
    double spent = bytesAt(0, step);
    step = steering.accept(pixels[0], spent, step);
    for (codings[1] = 1; steering.again(pixels[1], bytesAt(1, step), step, true, again);
         ++codings[1])
        step = again;
    spent += bytesAt(1, step);
    // Probes that miss both rows alike miss the last row as the first row's coding
    // showed: it lands at once.
    EXPECT_LE(codings[1], c.firstError == c.lastError ? 1u : 2u);
    EXPECT_NEAR(spent / target, 1.0, 0.008);
}

INSTANTIATE_TEST_SUITE_P(
    Photos, TwiceProbed,
    ::testing::Values(TwiceProbedCase{0.4, 1.4, 1.5, 0.97, 1.0, 1.02},
                      TwiceProbedCase{0.5, 1.1, 1.4, 0.69, 0.98, 1.03},
                      TwiceProbedCase{0.6, 0.95, 1.2, 0.89, 1.03, 0.97},
                      TwiceProbedCase{0.75, 1.05, 1.1, 1.0, 0.97, 0.99},
                      TwiceProbedCase{1.5, 0.8, 0.8, 1.0, 1.02, 1.0},
                      TwiceProbedCase{1.8, 0.95, 1.3, 0.7, 1.0, 0.98},
                      TwiceProbedCase{0.45, 1.45, 1.2, 0.8, 1.0, 1.0},
                      TwiceProbedCase{0.5, 1.2, 1.45, 0.7, 1.03, 1.03},
                      TwiceProbedCase{1.6, 0.8, 1.0, 1.3, 0.97, 0.97}),
    [](const ::testing::TestParamInfo<TwiceProbedCase>& p) {
        const auto percent = [](double v) { return std::to_string(int(std::lround(v * 100))); };
        return testName("share at " + percent(p.param.shareTimesGuess) +
                        " percent of the guess slopes " + percent(p.param.slope) + " and " +
                        percent(p.param.lastSlope) + " hundredths last row " +
                        percent(p.param.lastLikeness) + " percent probes " +
                        percent(p.param.firstError) + " and " + percent(p.param.lastError));
    });

// A first step near the guess is not probed again: the slope from the guess to it
// moves it little.
TEST(StepSteering, ProbesAgainOnlyFarFromTheGuess) {
    const uint64_t rowPixels = 1024 * 2560;
    const double target = 3.0 * rowPixels / 20;
    for (const double times : {0.5, 0.88, 0.95, 1.0, 1.05, 1.12, 2.0}) {
        ncs::StepSteering steering(target, rowPixels, 20.0f);
        const float guess = steering.firstStep();
        // A probe that puts the first step at times the guess.
        steering.probed(target / double(rowPixels) * std::pow(times, 1.1), guess, rowPixels);
        float again = 0;
        const bool far = times < 1 / 1.1 || times > 1.1;
        EXPECT_EQ(steering.probeAgain(again), far) << times;
        if (far) {
            EXPECT_FLOAT_EQ(again, steering.firstStep()) << times;
            // Once probed again, never a third time, however far the second points.
            const double twice = 2 * target / double(rowPixels);
            steering.probedAgain(twice, twice, again);
            ASSERT_GT(steering.firstStep(), again * 1.2f) << times;
        }
        EXPECT_FALSE(steering.probeAgain(again)) << times;
    }
    // Never probed, never probed again.
    float again = 0;
    EXPECT_FALSE(ncs::StepSteering(target, rowPixels, 20.0f).probeAgain(again));
}

// The row after the first is steered by its own probes only where both rows were
// probed twice and the rest's second probe took something; otherwise as before, by
// how like the first it was told to be.
TEST(StepSteering, SteersTheNextRowByItsProbesOnlyWhenProbedTwice) {
    const uint64_t rowPixels = 1024 * 2560;
    const double target = 3.0 * rowPixels * 2 / 20, wanted = target / double(2 * rowPixels);
    const auto nextStep = [&](bool probedTwice, double restAgain, bool restTold) {
        ncs::StepSteering steering(target, 2 * rowPixels, 20.0f);
        const float guess = steering.firstStep();
        steering.expectRest(0.8);
        steering.probed(wanted * 2.0, guess, rowPixels);
        float again = guess / 2;
        if (probedTwice) {
            EXPECT_TRUE(steering.probeAgain(again));
            steering.probedAgain(wanted * 0.9, wanted * 0.9, again);
        }
        if (restTold) steering.restProbed(wanted * 1.2, restAgain, restAgain);
        return steering.accept(rowPixels, target * 0.55, steering.firstStep());
    };
    EXPECT_EQ(nextStep(false, wanted * 0.6, true), nextStep(false, wanted * 0.6, false));
    EXPECT_EQ(nextStep(true, 0.0, true), nextStep(true, 0.0, false));
    EXPECT_NE(nextStep(true, wanted * 0.6, true), nextStep(true, wanted * 0.6, false));
}

// The rest's slope between its probes is believed for the row after the first, through
// its first coding, and no further: the row after that believes the slope of the row
// before it, as without probes. A first row of nothing moves no step.
TEST(StepSteering, BelievesTheRestsSlopeForTheNextRowOnly) {
    const uint64_t rowPixels = 1024 * 2560;
    const double target = 3.0 * rowPixels * 3 / 20, wanted = target / double(3 * rowPixels);
    const auto probedTwice = [&](ncs::StepSteering& steering) {
        const float guess = steering.firstStep();
        steering.probed(wanted * 2.0, guess, rowPixels);
        float again = 0;
        EXPECT_TRUE(steering.probeAgain(again));
        steering.probedAgain(wanted * 0.9, wanted * 0.9, again);
        // The rest's bytes fall as step^-2 between its probes.
        steering.restProbed(wanted, wanted * std::pow(double(again) / guess, -2.0),
                            wanted * std::pow(double(again) / guess, -2.0));
    };
    ncs::StepSteering steering(target, 3 * rowPixels, 20.0f);
    probedTwice(steering);
    const float step = steering.accept(rowPixels, target / 3, steering.firstStep());
    EXPECT_NEAR(steering.slope(), 2.0, 1e-9);
    float next = 0;
    const double bytes = target / 3 * 1.2;
    steering.again(rowPixels, bytes, step, false, next);
    EXPECT_NEAR(steering.slope(), 2.0, 1e-9);
    steering.accept(rowPixels, bytes, step);
    // The last row, four times as busy a pixel at the same step: 2 × 4^-0.5.
    steering.again(rowPixels, 4 * bytes, step, true, next);
    EXPECT_NEAR(steering.slope(), 1.0, 1e-9);

    ncs::StepSteering nothing(target, 3 * rowPixels, 20.0f);
    probedTwice(nothing);
    const float first = nothing.firstStep();
    EXPECT_EQ(nothing.accept(rowPixels, 0.0, first), first);
}

// Two probes measure the slope the first row is believed to follow, between the
// slopes a coding can measure; a second probe of nothing measures nothing, and the
// first step and slope stand.
TEST(StepSteering, BelievesTheSlopeBetweenTwoProbes) {
    const uint64_t rowPixels = 1024 * 2560;
    const double target = 3.0 * rowPixels / 20, wanted = target / double(rowPixels);
    struct Second {
        double slope;     // that the second probe's bytes show, 0 for a probe of nothing
        double believed;  // the slope the steering believes after it
    };
    for (const Second& c : {Second{1.4, 1.4}, Second{0.9, 0.9}, Second{4.0, 3.0},
                            Second{0.5, 0.8}, Second{0, 1.1}}) {
        ncs::StepSteering steering(target, rowPixels, 20.0f);
        const float guess = steering.firstStep();
        // The first probe points to half the guess.
        steering.probed(wanted * std::pow(2.0, 1.1), guess, rowPixels);
        float again = 0;
        ASSERT_TRUE(steering.probeAgain(again));
        const float before = steering.firstStep();
        const double second =
            c.slope > 0 ? wanted * std::pow(2.0, 1.1) * std::pow(double(again) / guess, -c.slope)
                        : 0.0;
        steering.probedAgain(second, second, again);
        EXPECT_NEAR(steering.slope(), c.believed, 1e-9) << c.slope;
        const double expected =
            c.slope > 0 ? again * std::pow(second / wanted, 1.0 / c.believed) : double(before);
        EXPECT_NEAR(steering.firstStep() / expected, 1.0, 1e-5) << c.slope;
    }
}

// The first row of tiles of a photo and its last row of 26 lines, coded side by side
// at one step, as Dune's measure at factors 5 to 50 on both paths: both rows' bytes
// follow the slope of the first, the short row some times as busy, and the probe of the
// first row off its bytes a pixel by up to 4%. The pair's second coding goes by the
// slope from the probe to its first coding (here the rows' own), so that the pair is
// coded twice at most, and the file lands within 0.8%.
struct PairCase {
    float ratio;
    double shareStep, slope;
    double lastLikeness;  // the short row's bytes a pixel against the first row's
    double probeError;    // the probe's bytes a pixel against the first row's
};

class ShortLastPair : public ::testing::TestWithParam<PairCase> {};

TEST_P(ShortLastPair, CodesThePairTwiceAtMost) {
    const PairCase& c = GetParam();
    const uint64_t pixels[2] = {1024 * 1680, 26 * 1680};
    const double target = 3.0 * double(pixels[0] + pixels[1]) / c.ratio;
    // What leaves each row its share, as busy as it is, at the share's step.
    const double perPixel = target / (double(pixels[0]) + c.lastLikeness * double(pixels[1]));
    const auto bytesAt = [&](unsigned row, float s) {
        return (row ? c.lastLikeness : 1.0) * perPixel * double(pixels[row]) *
               std::pow(double(s) / c.shareStep, -c.slope);
    };
    ncs::StepSteering steering(target, pixels[0] + pixels[1], c.ratio);
    ASSERT_TRUE(steering.isShort(pixels[1]));
    const float guess = steering.firstStep();
    steering.probed(bytesAt(0, guess) / double(pixels[0]) * c.probeError, guess, pixels[0]);
    float step = steering.firstStep(), next = 0;
    unsigned codings = 1;
    while (codings < 10 &&
           steering.againWithShortLast(bytesAt(0, step), bytesAt(1, step), step, next)) {
        step = next;
        ++codings;
    }
    EXPECT_LE(codings, 2u);
    double spent = bytesAt(0, step);
    steering.accept(pixels[0], spent, step);
    while (steering.again(pixels[1], bytesAt(1, step), step, true, next)) step = next;
    spent += bytesAt(1, step);
    EXPECT_NEAR(spent / target, 1.0, 0.008);
}

// Probed again where the first step lies far from the guess (the short row has no
// bands to probe), the pair lands at its first coding where the probe misses by at
// most a hundredth, and at its second otherwise; the second coding goes by the
// probes' slope, not by one from the second probe to a coding a few percent away.
TEST_P(ShortLastPair, LandsAtItsFirstCodingWhenProbedTwice) {
    const PairCase& c = GetParam();
    const uint64_t pixels[2] = {1024 * 1680, 26 * 1680};
    const double target = 3.0 * double(pixels[0] + pixels[1]) / c.ratio;
    const double perPixel = target / (double(pixels[0]) + c.lastLikeness * double(pixels[1]));
    const auto bytesAt = [&](unsigned row, float s) {
        return (row ? c.lastLikeness : 1.0) * perPixel * double(pixels[row]) *
               std::pow(double(s) / c.shareStep, -c.slope);
    };
    ncs::StepSteering steering(target, pixels[0] + pixels[1], c.ratio);
    const float guess = steering.firstStep();
    const auto probe = [&](float s) { return bytesAt(0, s) / double(pixels[0]) * c.probeError; };
    steering.probed(probe(guess), guess, pixels[0]);
    float again = 0;
    ASSERT_TRUE(steering.probeAgain(again));
    steering.probedAgain(probe(again), probe(again), again);
    float step = steering.firstStep(), next = 0;
    unsigned codings = 1;
    while (codings < 10 &&
           steering.againWithShortLast(bytesAt(0, step), bytesAt(1, step), step, next)) {
        step = next;
        ++codings;
    }
    EXPECT_LE(codings, std::abs(c.probeError - 1) <= 0.01 ? 1u : 2u);
}

INSTANTIATE_TEST_SUITE_P(Photos, ShortLastPair,
                         ::testing::Values(PairCase{5, 0.0040, 0.80, 1.28, 1.01},
                                           PairCase{10, 0.0093, 0.85, 1.34, 1.01},
                                           PairCase{20, 0.0201, 0.94, 1.41, 1.0},
                                           PairCase{50, 0.0529, 0.96, 1.5, 0.985},
                                           PairCase{5, 0.0036, 0.77, 1.39, 1.015},
                                           PairCase{50, 0.0486, 0.96, 1.63, 0.96}),
                         [](const ::testing::TestParamInfo<PairCase>& p) {
                             const auto percent = [](double v) {
                                 return std::to_string(int(std::lround(v * 100)));
                             };
                             const auto thousandths = [](double v) {
                                 return std::to_string(int(std::lround(v * 1000)));
                             };
                             return testName("factor " + std::to_string(int(p.param.ratio)) +
                                             " slope " + percent(p.param.slope) +
                                             " hundredths last row " +
                                             percent(p.param.lastLikeness) + " percent probe " +
                                             thousandths(p.param.probeError) + " thousandths");
                         });

// A photo whose last row of tiles is a few lines high and busier or flatter than the
// rows above: coded at their step it would take the file past the tolerance, and the
// steering moves its step only as far as the file's ±1% needs, not the whole way
// back to the target.
struct ShortRowCase {
    double slope;
    double busyness;  // of the short row's pixels against the first row's
};

class ShortLastRow : public ::testing::TestWithParam<ShortRowCase> {};

TEST_P(ShortLastRow, KeepsItsStepNearTheRowsAbove) {
    const ShortRowCase& c = GetParam();
    const uint64_t rowPixels[2] = {1024 * 1680, 26 * 1680};
    const double target = 3.0 * double(rowPixels[0] + rowPixels[1]) / 20;
    ncs::StepSteering steering(target, rowPixels[0] + rowPixels[1], 20.0f);
    float step = steering.firstStep(), steps[2] = {};
    double spent = 0;
    for (unsigned r = 0; r < 2; ++r) {
        const auto bytesAt = [&](float s) {
            return (r ? c.busyness : 1.0) * 1.5e-3 * double(rowPixels[r]) *
                   std::pow(double(s), -c.slope);
        };
        float again = 0;
        double bytes = bytesAt(step);
        while (steering.again(rowPixels[r], bytes, step, r == 1, again)) {
            step = again;
            bytes = bytesAt(step);
        }
        steps[r] = step;
        spent += bytes;
        step = steering.accept(rowPixels[r], bytes, step);
    }
    EXPECT_LT(std::max(steps[1] / steps[0], steps[0] / steps[1]), 1.3f);
    EXPECT_NEAR(spent / target, 1.0, 0.01);
}

INSTANTIATE_TEST_SUITE_P(Photos, ShortLastRow,
                         ::testing::Values(ShortRowCase{1.0, 1.5}, ShortRowCase{1.2, 0.6},
                                           ShortRowCase{1.5, 1.7}),
                         [](const ::testing::TestParamInfo<ShortRowCase>& p) {
                             return testName("slope " + std::to_string(int(p.param.slope * 10)) +
                                             " tenths busyness " +
                                             std::to_string(int(p.param.busyness * 10)) +
                                             " tenths");
                         });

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

// A row of tiles over a last row of 26 lines about twice as busy:
// measured at the first row's step, that row takes twice its share by area. Coded
// beside the first row, by what both take together, it keeps the first row's step
// (left to take up the rest of the file, it took a step 1.4 to 1.9 times coarser),
// and the file still lands within 1% of its target.
struct ThinRowCase {
    float ratio;
    bool classic;
};

class ThinLastRow : public ::testing::TestWithParam<ThinRowCase> {};

TEST_P(ThinLastRow, TakesTheFirstRowsStep) {
    const ThinRowCase& c = GetParam();
    Image image = synthetic(1100, 1050);
    uint32_t noise = 777;
    for (size_t i = size_t{1024} * 1100 * 3; i < image.pixels.size(); ++i) {
        noise = noise * 1664525u + 1013904223u;
        image.pixels[i] = uint8_t(std::clamp(int(image.pixels[i]) + int(noise >> 28) - 8, 0, 255));
    }
    TempDir dir;
    {
        ClassicTiles classic(c.classic);
        ASSERT_EQ(compress(image, dir.file("thin.ecw"), c.ratio), NCS_SUCCESS);
    }
    const std::vector<uint8_t> file = readFile(dir.file("thin.ecw"));
    const double first = baseStep(file, 0), last = baseStep(file, 2);
    RecordProperty("last_over_first", std::to_string(last / first));
    EXPECT_LT(std::max(last / first, first / last), 1.25);
    EXPECT_NEAR(double(file.size()) * c.ratio / double(image.pixels.size()), 1.0, 0.01);
}

INSTANTIATE_TEST_SUITE_P(Factors, ThinLastRow,
                         ::testing::Values(ThinRowCase{10, false}, ThinRowCase{20, false},
                                           ThinRowCase{50, false}, ThinRowCase{20, true}),
                         [](const ::testing::TestParamInfo<ThinRowCase>& p) {
                             return testName(std::string(p.param.classic ? "classic " : "") +
                                             "factor " + std::to_string(int(p.param.ratio)));
                         });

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
        ClassicTiles classic(true);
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
    EXPECT_EQ(photoTile.highThroughput, kHighThroughput);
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
            ClassicTiles tiles(classic);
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
            ClassicTiles tiles(classic);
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
const char* const kThisTreesFixture = kHighThroughput ? "high-throughput.ecw" : "classic.ecw";

// Writes this tree's fixture into the folder ECW_WRITE_FIXTURES names, when it does.
TEST(FixtureWriter, WritesThisTreesFileWhenAsked) {
    const char* folder = std::getenv("ECW_WRITE_FIXTURES");
    if (folder == nullptr) GTEST_SKIP() << "ECW_WRITE_FIXTURES names no folder";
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

namespace ncstest {
namespace {

// The synthetic pattern with the lines a probe of the first row codes (the middle
// 32 of every 128) made flat: the probe points to far too fine a step, and the
// first row is coded again.
Image misleadingFirstRow(uint32_t width, uint32_t height) {
    Image image = synthetic(width, height);
    for (uint32_t y = 0; y < 1024; ++y)
        if (y % 128 >= 48 && y % 128 < 80)
            std::fill_n(image.pixels.begin() + ptrdiff_t(size_t{y} * width * 3), width * 3,
                        uint8_t(128));
    return image;
}

// The second of three rows starts before the first has settled, at the first's step:
// where the first keeps that step the second keeps its coding (a photo's first row
// is coded once natively), and where the first is coded again the second is too, at
// the step the first settled at points to, not at the step the probe was misled to.
struct SecondRowCase {
    const char* what;
    bool misleading;
    bool classic;
    bool sameStep;  // the second row at the first's very step
};

void PrintTo(const SecondRowCase& c, std::ostream* os) { *os << c.what; }

class SecondRow : public ::testing::TestWithParam<SecondRowCase> {};

TEST_P(SecondRow, IsCodedAtTheStepTheFirstSettledAt) {
    const SecondRowCase& c = GetParam();
    const Image image = c.misleading ? misleadingFirstRow(640, 3072) : synthetic(640, 3072);
    TempDir dir;
    {
        ClassicTiles tiles(c.classic);
        ASSERT_EQ(compress(image, dir.file("rows.ecw"), 12), NCS_SUCCESS);
    }
    const std::vector<uint8_t> file = readFile(dir.file("rows.ecw"));
    const double first = baseStep(file, 0), second = baseStep(file, 1);
    if (c.sameStep) {
        EXPECT_EQ(second, first);
    } else {
        EXPECT_LT(std::max(second / first, first / second), 1.25);
    }
    EXPECT_NEAR(double(file.size()) * 12 / double(image.pixels.size()), 1.0, 0.01);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SecondRow,
    ::testing::Values(SecondRowCase{"photo-like", false, false, kHighThroughput},
                      SecondRowCase{"misled probe", true, false, false},
                      SecondRowCase{"classic misled probe", true, true, false}),
    [](const ::testing::TestParamInfo<SecondRowCase>& p) { return testName(p.param.what); });

}  // namespace
}  // namespace ncstest
