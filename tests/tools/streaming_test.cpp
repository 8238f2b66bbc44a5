// ecwhost's streamed saves and loads, run as a person runs them: round trips that must
// come back byte for byte whichever way the input is read, failures part-way through,
// and images past the limits of hosts that keep a whole bitmap.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host_runs.h"
#include "layout_fixtures.h"
#include "temp_dir.h"
#include "tools/imagefiles/image_files.h"

namespace {

using namespace host_runs;
using layouts::Layout;

// Taller than the rows a save decodes ahead and a load queues, so that both wrap.
constexpr uint32_t kStreamWidth = 200;
constexpr uint32_t kStreamHeight = 1500;

#define SKIP_UNLESS_BUILT(layout)                                                          \
    do {                                                                                   \
        if (!layouts::writePattern((folder / "probe").string(), layout, 1, 1)) GTEST_SKIP() \
            << "this build lacks the format";                                              \
    } while (0)

// The blue-green-red rows that the image layer reads from a file, top row first.
std::vector<uint8_t> decoded(const fs::path& path) {
    std::FILE* file = std::fopen(path.string().c_str(), "rb");
    if (file == nullptr) return {};
    std::vector<uint8_t> bgr;
    try {
        auto reader = imagefiles::openImage(file);
        const imagefiles::Size size = reader->size();
        bgr.resize(size_t{3} * size.width * size.height);
        reader->readRows([&](uint32_t y) { return &bgr[size_t{3} * size.width * y]; });
    } catch (const imagefiles::ImageError&) {
        bgr.clear();
    }
    std::fclose(file);
    return bgr;
}

std::vector<uint8_t> rgbOf(const std::vector<uint8_t>& bgr) {
    std::vector<uint8_t> rgb(bgr.size());
    for (size_t k = 0; k + 2 < bgr.size(); k += 3) {
        rgb[k] = bgr[k + 2];
        rgb[k + 1] = bgr[k + 1];
        rgb[k + 2] = bgr[k];
    }
    return rgb;
}

// The first row where two images of the same width differ, or -1.
long firstDifferentRow(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, uint32_t width) {
    const size_t rowBytes = size_t{3} * width;
    if (a.size() != b.size()) return 0;
    for (size_t row = 0; row * rowBytes < a.size(); ++row)
        if (!std::equal(a.begin() + long(row * rowBytes), a.begin() + long((row + 1) * rowBytes),
                        b.begin() + long(row * rowBytes)))
            return long(row);
    return -1;
}

struct RoundTripCase {
    const char* name;
    Layout layout;
    const char* extension;
    bool bottomUp;   // --bottom-up: the filter asks for the bitmap's rows from the last
    bool fromStdin;  // the input through standard input
    bool lossy;      // compared with the decoded input rather than the pattern
};
void PrintTo(const RoundTripCase& c, std::ostream* out) { *out << c.name; }

class StreamedRoundTrip : public testing::TestWithParam<RoundTripCase> {};

// Saved at factor 1 (lossless) and loaded back, every pixel as it went in; neither run
// leaves host memory outstanding (that would be exit status 3) or a file in TMPDIR.
TEST_P(StreamedRoundTrip, IsBitExactAtFactorOne) {
    const RoundTripCase& c = GetParam();
    scratch::TempDir folder;
    scratch::TempDir temporary;
    SKIP_UNLESS_BUILT(c.layout);
    const fs::path input = folder / (std::string("in") + c.extension);
    ASSERT_TRUE(layouts::writePattern(input.string(), c.layout, kStreamWidth, kStreamHeight));
    Request request;
    request.environment = {{"TMPDIR", temporary.path().string()}};
    std::vector<std::string> save{"save", c.fromStdin ? "-" : input.filename().string(), "out.ecw", "-f", "1"};
    if (c.bottomUp) save.push_back("--bottom-up");
    if (c.fromStdin) request.input = input;
    Outcome saved = runIn(folder.path(), save, request);
    ASSERT_EQ(saved.status, 0) << transcript(saved);
    EXPECT_TRUE(entriesOf(temporary.path()).empty());

    request.input.clear();
    Outcome loaded = runIn(folder.path(), {"load", "out.ecw", "back.ppm"}, request);
    ASSERT_EQ(loaded.status, 0) << transcript(loaded);
    EXPECT_TRUE(entriesOf(temporary.path()).empty());
    const Ppm back = parsePpm(readText(folder / "back.ppm"));
    ASSERT_EQ(back.width, kStreamWidth);
    ASSERT_EQ(back.height, kStreamHeight);
    const std::vector<uint8_t> expected =
        rgbOf(c.lossy ? decoded(input) : layouts::patternBgr(kStreamWidth, kStreamHeight));
    EXPECT_EQ(firstDifferentRow(back.rgb, expected, kStreamWidth), -1);
}

const RoundTripCase kRoundTripCases[] = {
    {"ppm", Layout::ppm, ".ppm", false, false, false},
    {"ppm_bottom_up_bitmap", Layout::ppm, ".ppm", true, false, false},
    {"ppm_on_standard_input", Layout::ppm, ".ppm", false, true, false},
    {"png", Layout::png, ".png", false, false, false},
    {"interlaced_png_spooled", Layout::pngInterlaced, ".png", false, false, false},
    {"interlaced_png_on_standard_input", Layout::pngInterlaced, ".png", false, true, false},
    {"jpeg", Layout::jpeg, ".jpg", false, false, true},
    {"tiff_strips", Layout::tiffStrips, ".tif", false, false, false},
    {"tiff_tiles", Layout::tiffTiles, ".tif", false, false, false},
    {"tiff_stored_bottom_up", Layout::tiffBottomUp, ".tif", true, false, false},
};
INSTANTIATE_TEST_SUITE_P(Inputs, StreamedRoundTrip, testing::ValuesIn(kRoundTripCases), nameOf<RoundTripCase>);

}  // namespace
