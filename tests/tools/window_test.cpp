// ecwhost load --window: rectangles of a file decoded by the codec's view, each compared
// with the same region of a whole load, and the windows and numbers it refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "host_runs.h"
#include "temp_dir.h"

namespace {

namespace stdfs = std::filesystem;
using host_runs::Outcome;
using host_runs::Ppm;
using host_runs::nameOf;
using host_runs::parsePpm;
using host_runs::readText;
using host_runs::runIn;
using host_runs::transcript;

// Two tiles across and two down (1024 pixels a side), the last ones cut short.
constexpr uint32_t kWidth = 1100;
constexpr uint32_t kHeight = 1100;

// Every sample differs from its neighbours': a window off by one pixel, or with its
// bands swapped, differs from the region it should be.
std::string patternPpm(uint32_t width, uint32_t height) {
    std::string data = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            data.push_back(static_cast<char>(x * 5 + y * 3));
            data.push_back(static_cast<char>(x * y));
            data.push_back(static_cast<char>((x ^ y) * 7));
        }
    return data;
}

// The files every case reads, made once: p.ecw (the pattern, lossless), g.ecw (a smooth
// gradient, lossless), d.ecw (p.ecw with a byte of its last tile changed), and the
// whole loads of p.ecw at full size, 50% and 25%.
class Files {
public:
    static Files& get() {
        static Files files;
        return files;
    }
    const stdfs::path& folder() const { return folder_.path(); }
    Ppm whole(const std::string& scale) const { return parsePpm(readText(folder_ / ("whole" + scale + ".ppm"))); }

private:
    Files() {
        host_runs::writeText(folder_ / "p.ppm", patternPpm(kWidth, kHeight));
        host_runs::writeText(folder_ / "g.ppm", host_runs::gradientPpm(kWidth, kHeight));
        made({"save", "p.ppm", "p.ecw", "--factor", "1"});
        made({"save", "g.ppm", "g.ecw", "--factor", "1"});
        made({"load", "p.ecw", "whole.ppm"});
        made({"load", "p.ecw", "whole50%.ppm", "--size", "50%"});
        made({"load", "p.ecw", "whole25%.ppm", "--size", "25%"});
        std::string damaged = readText(folder_ / "p.ecw");
        damaged[damaged.size() - 10] = static_cast<char>(damaged[damaged.size() - 10] ^ 0xff);
        host_runs::writeText(folder_ / "d.ecw", damaged);
    }

    void made(const std::vector<std::string>& arguments) {
        Outcome outcome = runIn(folder(), arguments);
        ASSERT_EQ(outcome.status, 0) << transcript(outcome);
    }

    scratch::TempDir folder_;
};

// The width x height region of image from column x, row y; empty when it reaches past.
Ppm region(const Ppm& image, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
    Ppm part;
    if (uint64_t{x} + width > image.width || uint64_t{y} + height > image.height) return part;
    part.width = width;
    part.height = height;
    for (uint32_t row = y; row < y + height; ++row) {
        auto start = image.rgb.begin() + static_cast<std::ptrdiff_t>((size_t{row} * image.width + x) * 3);
        part.rgb.insert(part.rgb.end(), start, start + static_cast<std::ptrdiff_t>(size_t{3} * width));
    }
    return part;
}

// The first pixel where two images differ, for messages; "none" when they are equal.
std::string firstDifference(const Ppm& a, const Ppm& b) {
    if (a.width != b.width || a.height != b.height)
        return std::to_string(a.width) + " x " + std::to_string(a.height) + " against " + std::to_string(b.width) +
               " x " + std::to_string(b.height);
    for (size_t k = 0; k < a.rgb.size(); ++k)
        if (a.rgb[k] != b.rgb[k]) {
            const size_t pixel = k / 3;
            return "pixel (" + std::to_string(pixel % a.width) + ", " + std::to_string(pixel / a.width) + ")";
        }
    return "none";
}

// A window of a file, at a --size or not, against the region of a whole load (at full
// size, 50% or 25%) that holds the same pixels.
struct RegionCase {
    const char* name;
    const char* file;
    const char* window;
    const char* size;     // --size, or empty
    const char* scale;    // the whole load compared with: "", "50%" or "25%"
    uint32_t x, y;        // where the window's output lies in that load
    uint32_t width, height;  // the output's size
};
void PrintTo(const RegionCase& c, std::ostream* out) { *out << c.name; }

class Region : public testing::TestWithParam<RegionCase> {};

TEST_P(Region, IsTheSameAsInTheWholeLoad) {
    const RegionCase& c = GetParam();
    scratch::TempDir out;
    std::vector<std::string> arguments = {"load", c.file, (out / "w.ppm").string(), "--window", c.window};
    if (*c.size != '\0') arguments.insert(arguments.end(), {"--size", c.size});
    Outcome outcome = runIn(Files::get().folder(), arguments);
    ASSERT_EQ(outcome.status, 0) << transcript(outcome);
    const std::string told = ", window " + std::string(c.window) + ": " + std::to_string(c.width) + " x " +
                             std::to_string(c.height) + " into ";
    EXPECT_NE(outcome.out.find(told), std::string::npos) << transcript(outcome);
    Ppm window = parsePpm(readText(out / "w.ppm"));
    Ppm expected = region(Files::get().whole(c.scale), c.x, c.y, c.width, c.height);
    ASSERT_FALSE(expected.rgb.empty());
    EXPECT_TRUE(window.rgb == expected.rgb) << "first difference: " << firstDifference(window, expected);
}

const RegionCase kRegionCases[] = {
    {"TopLeftCorner", "p.ecw", "0,0,40,30", "", "", 0, 0, 40, 30},
    {"TopRightCorner", "p.ecw", "1060,0,40,30", "", "", 1060, 0, 40, 30},
    {"BottomLeftCorner", "p.ecw", "0,1070,40,30", "", "", 0, 1070, 40, 30},
    {"BottomRightCorner", "p.ecw", "1060,1070,40,30", "", "", 1060, 1070, 40, 30},
    {"AcrossFourTiles", "p.ecw", "1000,1000,60,50", "", "", 1000, 1000, 60, 50},
    {"OnePixel", "p.ecw", "512,700,1,1", "", "", 512, 700, 1, 1},
    {"LastPixel", "p.ecw", "1099,1099,1,1", "", "", 1099, 1099, 1, 1},
    {"WholeImage", "p.ecw", "0,0,1100,1100", "", "", 0, 0, 1100, 1100},
    // The codec reads only the tiles a window meets: one away from the damaged tile loads.
    {"AwayFromADamagedTile", "d.ecw", "0,0,40,30", "", "", 0, 0, 40, 30},
    // At a power of two the window's pixels are those of the whole image's level.
    {"HalfSize", "p.ecw", "100,60,300,200", "50%", "50%", 50, 30, 150, 100},
    {"QuarterSizeAcrossTiles", "p.ecw", "1000,1000,100,100", "25%", "25%", 250, 250, 25, 25},
    {"FitsTheBoxInTheWindowsProportions", "p.ecw", "64,32,128,96", "64x64", "50%", 32, 16, 64, 48},
    {"NeverLargerThanTheWindow", "p.ecw", "8,8,20,10", "1000x1000", "", 8, 8, 20, 10},
};
INSTANTIATE_TEST_SUITE_P(Windows, Region, testing::ValuesIn(kRegionCases), nameOf<RegionCase>);

// A scale that is no power of two: each output pixel against the mean of the window's
// pixels it stands for, on a smooth image, within 1.5 levels on average.
TEST(ScaledWindow, IsTheMeanOfThePixelsItStandsFor) {
    scratch::TempDir out;
    Outcome outcome = runIn(Files::get().folder(),
                            {"load", "g.ecw", (out / "w.ppm").string(), "--window", "30,60,300,300", "--size", "33%"});
    ASSERT_EQ(outcome.status, 0) << transcript(outcome);
    Ppm window = parsePpm(readText(out / "w.ppm"));
    ASSERT_EQ(window.width, 99u);
    ASSERT_EQ(window.height, 99u);
    Ppm full = parsePpm(readText(Files::get().folder() / "g.ppm"));
    double total = 0;
    for (uint32_t y = 0; y < window.height; ++y)
        for (uint32_t x = 0; x < window.width; ++x)
            for (uint32_t band = 0; band < 3; ++band) {
                // Output pixel (x, y) stands for the window's pixels from x * 300 / 99 on.
                const uint32_t x0 = 30 + x * 300 / 99, x1 = 30 + (x + 1) * 300 / 99;
                const uint32_t y0 = 60 + y * 300 / 99, y1 = 60 + (y + 1) * 300 / 99;
                double sum = 0;
                for (uint32_t v = y0; v < y1; ++v)
                    for (uint32_t u = x0; u < x1; ++u) sum += full.rgb[(size_t{v} * full.width + u) * 3 + band];
                const double mean = sum / double((x1 - x0) * (y1 - y0));
                total += std::abs(mean - window.rgb[(size_t{y} * window.width + x) * 3 + band]);
            }
    EXPECT_LE(total / (99.0 * 99.0 * 3.0), 1.5);
}

// Windows and numbers refused: the status, what is said, and nothing left behind.
struct RefusalCase {
    const char* name;
    std::vector<std::string> arguments;  // after "load FILE o.ppm"
    int status;
    const char* pattern;
    const char* file = "p.ecw";
};
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class Refusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, IsToldAndLeavesNothing) {
    const RefusalCase& c = GetParam();
    scratch::TempDir out;
    std::vector<std::string> arguments = {"load", (Files::get().folder() / c.file).string(), "o.ppm"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    Outcome outcome = runIn(out.path(), arguments);
    EXPECT_EQ(outcome.status, c.status) << transcript(outcome);
    EXPECT_TRUE(std::regex_search(outcome.err, std::regex(c.pattern))) << "no /" << c.pattern << "/ in\n"
                                                                       << transcript(outcome);
    EXPECT_TRUE(out.entries().empty()) << transcript(outcome);
}

#define PAST_THE_IMAGE(window) \
    "p\\.ecw: the window " window " reaches past the image, which is 1100 x 1100: X \\+ W may be at most 1100 and Y \\+ H " \
    "at most 1100\n"
#define NOT_A_WINDOW(text) "^ecwhost: --window: wants X,Y,W,H: whole numbers, X and Y from 0, W and H from 1, not '" text "'\n"

const RefusalCase kRefusalCases[] = {
    {"PastTheRightEdge", {"--window", "1061,0,40,30"}, 2, PAST_THE_IMAGE("1061,0,40,30")},
    {"PastTheBottomEdge", {"--window", "0,1071,40,30"}, 2, PAST_THE_IMAGE("0,1071,40,30")},
    {"BeginningPastTheImage", {"--window", "1100,0,1,1"}, 2, PAST_THE_IMAGE("1100,0,1,1")},
    {"WiderThanTheImage", {"--window", "0,0,1101,1100"}, 2, PAST_THE_IMAGE("0,0,1101,1100")},
    {"EndsBeyondTheNumbers", {"--window", "4294967295,0,1,1"}, 2,
     PAST_THE_IMAGE("4294967295,0,1,1")},
    {"PastTheImageAndScaled", {"--window", "1000,0,101,10", "--size", "50%"}, 2, PAST_THE_IMAGE("1000,0,101,10")},
    {"ZeroWidth", {"--window", "0,0,0,30"}, 2, NOT_A_WINDOW("0,0,0,30")},
    {"ZeroHeight", {"--window", "0,0,30,0"}, 2, NOT_A_WINDOW("0,0,30,0")},
    {"NegativeLeft", {"--window=-1,0,30,30"}, 2, NOT_A_WINDOW("-1,0,30,30")},
    {"NegativeLeftAsAWord", {"--window", "-1,0,30,30"}, 2, NOT_A_WINDOW("-1,0,30,30")},
    {"NegativeHeight", {"--window", "0,0,30,-30"}, 2, NOT_A_WINDOW("0,0,30,-30")},
    {"ThreeNumbers", {"--window", "0,0,30"}, 2, NOT_A_WINDOW("0,0,30")},
    {"EmptyField", {"--window", "0,,30,30"}, 2, NOT_A_WINDOW("0,,30,30")},
    {"BeyondTheNumbers", {"--window", "0,0,4294967296,1"}, 2, NOT_A_WINDOW("0,0,4294967296,1")},
    {"WithStripes", {"--window", "0,0,30,30", "--stripes", "10"}, 2, "--stripes excludes --window"},
    // Past the image comes first, before the codec meets the damage.
    {"PastTheImageOfADamagedFile", {"--window", "1061,0,40,30"}, 2, "the window 1061,0,40,30 reaches past", "d.ecw"},
    {"OverADamagedTile", {"--window", "1060,1070,40,30"}, 1,
     "^ecwhost: \\S*d\\.ecw: the codec could not read line 1 of the window: tile 3 is damaged: ", "d.ecw"},
};
INSTANTIATE_TEST_SUITE_P(Windows, Refusal, testing::ValuesIn(kRefusalCases), nameOf<RefusalCase>);

// A window of the gradient written in each format load writes, saved back losslessly and
// loaded again: the window's pixels, within JPEG's loss.
struct FormatCase {
    const char* name;
    const char* extension;
    const char* need;  // the format's name in the help's list
    double tolerance;
};
void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.name; }

class WindowFormat : public testing::TestWithParam<FormatCase> {};

TEST_P(WindowFormat, HoldsTheWindowsPixels) {
    const FormatCase& c = GetParam();
    if (!host_runs::builtIn(c.need)) GTEST_SKIP() << c.need << " is not built into this ecwhost";
    scratch::TempDir out;
    const std::vector<std::string> window = {"--window", "100,100,200,150"};
    const std::string image = "w." + std::string(c.extension);
    std::vector<std::string> load = {"load", (Files::get().folder() / "g.ecw").string(), image};
    load.insert(load.end(), window.begin(), window.end());
    Outcome outcome = runIn(out.path(), load);
    ASSERT_EQ(outcome.status, 0) << transcript(outcome);
    ASSERT_EQ(runIn(out.path(), {"save", image, "back.ecw", "--factor", "1"}).status, 0);
    ASSERT_EQ(runIn(out.path(), {"load", "back.ecw", "back.ppm"}).status, 0);
    Ppm expected = region(parsePpm(readText(Files::get().folder() / "g.ppm")), 100, 100, 200, 150);
    EXPECT_LE(host_runs::meanDifference(parsePpm(readText(out / "back.ppm")), expected), c.tolerance);
    EXPECT_EQ(host_runs::entriesOf(out.path()), (std::set<std::string>{image, "back.ecw", "back.ppm"}));
}

const FormatCase kFormatCases[] = {
    {"Png", "png", "PNG", 0},
    {"Tiff", "tif", "TIFF", 0},
    {"Jpeg", "jpg", "JPEG", 3},
};
INSTANTIATE_TEST_SUITE_P(Formats, WindowFormat, testing::ValuesIn(kFormatCases), nameOf<FormatCase>);

TEST(WindowOutput, StandardOutputTakesTheWindow) {
    Outcome outcome = runIn(Files::get().folder(), {"load", "p.ecw", "-", "--window", "10,20,30,40"});
    ASSERT_EQ(outcome.status, 0) << transcript(outcome);
    EXPECT_NE(outcome.err.find("loaded p.ecw, window 10,20,30,40: 30 x 40 into standard output (PNM)"),
              std::string::npos)
        << transcript(outcome);
    Ppm expected = region(Files::get().whole(""), 10, 20, 30, 40);
    EXPECT_TRUE(parsePpm(outcome.out).rgb == expected.rgb);
}

TEST(WindowHelp, SaysTheCodecDecodesIt) {
    Outcome outcome = runIn({}, {"load", "--help"});
    ASSERT_EQ(outcome.status, 0) << transcript(outcome);
    EXPECT_TRUE(std::regex_search(outcome.out, std::regex("--window X,Y,W,H[\\s\\S]*decoded by the codec's own view, "
                                                          "not by the filter")))
        << transcript(outcome);
}

}  // namespace
