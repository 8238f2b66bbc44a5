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

namespace fs = std::filesystem;

namespace {

using namespace host_runs;
using layouts::Layout;

// Taller than the rows a save decodes ahead and a load queues, so that both wrap.
constexpr uint32_t kStreamWidth = 200;
constexpr uint32_t kStreamHeight = 1500;

#define SKIP_UNLESS_BUILT(layout)                                            \
    do {                                                                     \
        if (!layouts::layoutBuilt(layout)) GTEST_SKIP() << "this build lacks the format"; \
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

// Rows asked for again after they have left the window come again, the same: a streamed
// file is decoded once more from the top; a spooled one is read back. Standard input
// cannot be read twice: the save is refused saying so. (rogue_filter.cpp reads every row
// forward, then backward, and fails when the two disagree.)
struct OutOfOrderCase {
    const char* name;
    Layout layout;
    const char* file;
    bool fromStdin;
    int status;
    const char* pattern;
};
void PrintTo(const OutOfOrderCase& c, std::ostream* out) { *out << c.name; }

class OutOfOrder : public testing::TestWithParam<OutOfOrderCase> {};

TEST_P(OutOfOrder, RowsComeAgainTheSameOrTheSaveSaysWhyNot) {
    const OutOfOrderCase& c = GetParam();
    scratch::TempDir folder;
    SKIP_UNLESS_BUILT(c.layout);
    ASSERT_TRUE(layouts::writePattern((folder / c.file).string(), c.layout, kStreamWidth, kStreamHeight));
    const std::string filter = (subprocess::folderOfThisProgram() / ROGUE_FILTER_FILE).string();
    Request request;
    if (c.fromStdin) request.input = folder / c.file;
    Outcome outcome =
        runIn(folder.path(), {"save", c.fromStdin ? "-" : c.file, "backwards.ecw", "--filter", filter}, request);
    EXPECT_EQ(outcome.status, c.status) << transcript(outcome);
    EXPECT_TRUE(std::regex_search(outcome.err + outcome.out, std::regex(c.pattern))) << transcript(outcome);
}

const OutOfOrderCase kOutOfOrderCases[] = {
    {"streamed_file_decoded_again", Layout::ppm, "in.ppm", false, 0, "saved backwards.ecw"},
    {"spooled_file_read_back", Layout::pngInterlaced, "in.png", false, 0, "saved backwards.ecw"},
    {"standard_input_refused", Layout::ppm, "in.ppm", true, 1,
     "standard input: the filter asked again for its line 476, which standard input cannot give a second time"},
};
INSTANTIATE_TEST_SUITE_P(Saves, OutOfOrder, testing::ValuesIn(kOutOfOrderCases), nameOf<OutOfOrderCase>);

// The save leaves nothing when its input fails part-way through a row: not the ECW
// file, not a temporary file, not the spool; the input's own failure is what it says.
struct BrokenInputCase {
    const char* name;
    Layout layout;
    const char* file;
    const char* pattern;
};
void PrintTo(const BrokenInputCase& c, std::ostream* out) { *out << c.name; }

class BrokenInput : public testing::TestWithParam<BrokenInputCase> {};

TEST_P(BrokenInput, EndsTheSaveAndLeavesNothing) {
    const BrokenInputCase& c = GetParam();
    scratch::TempDir folder;
    scratch::TempDir temporary;
    SKIP_UNLESS_BUILT(c.layout);
    const fs::path input = folder / c.file;
    ASSERT_TRUE(layouts::writePattern(input.string(), c.layout, kStreamWidth, kStreamHeight));
    // Cut in the middle of a row, past the rows a save decodes ahead.
    const std::string whole = readText(input);
    writeText(input, whole.substr(0, whole.size() / 2 + kStreamWidth / 2));
    Request request;
    request.environment = {{"TMPDIR", temporary.path().string()}};
    Outcome outcome = runIn(folder.path(), {"save", c.file, "out.ecw"}, request);
    EXPECT_EQ(outcome.status, 2) << transcript(outcome);
    EXPECT_TRUE(std::regex_search(outcome.err, std::regex(c.pattern))) << transcript(outcome);
    EXPECT_EQ(entriesOf(folder.path()), std::set<std::string>{c.file});
    EXPECT_TRUE(entriesOf(temporary.path()).empty());
}

const BrokenInputCase kBrokenInputCases[] = {
    {"streamed_ppm", Layout::ppm, "cut.ppm", "ecwhost: cut.ppm: .*truncated"},
    {"spooled_interlaced_png", Layout::pngInterlaced, "cut.png", "ecwhost: cut.png: "},
};
INSTANTIATE_TEST_SUITE_P(Saves, BrokenInput, testing::ValuesIn(kBrokenInputCases), nameOf<BrokenInputCase>);

// A command through the shell, for what a test cannot ask of a subprocess directly: a
// full device as standard output, a generator piped in, a memory limit.
Outcome throughShell(const fs::path& folder, const std::string& script) {
    Request request;
    request.arguments = {"-c", script, ecwhost().string()};
    request.folder = folder;
    request.environment = {{"MALLOC_ARENA_MAX", "2"}};
    return subprocess::run("/bin/sh", request);
}

// The pattern's ECW file, made once for the cases that load it.
const fs::path& patternEcw() {
    static scratch::TempDir folder;
    static const fs::path file = [] {
        layouts::writePattern((folder / "pattern.ppm").string(), Layout::ppm, kStreamWidth, kStreamHeight);
        runIn(folder.path(), {"save", "pattern.ppm", "pattern.ecw"});
        return folder / "pattern.ecw";
    }();
    return file;
}

// Writing to a device that is full fails the load with the system's reason, whatever
// the encoder; the encoder's failure stops the filter.
class FullDevice : public testing::TestWithParam<const char*> {};

TEST_P(FullDevice, FailsTheLoadSayingWhy) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
    scratch::TempDir folder;
    const std::string format = GetParam();
    if (format != "ppm" && !builtIn(format == "png" ? "PNG" : format == "jpg" ? "JPEG" : "TIFF"))
        GTEST_SKIP() << format << " is not built in";
    Outcome outcome = throughShell(folder.path(), "exec \"$0\" load '" + patternEcw().string() +
                                                      "' - --format " + format + " >/dev/full");
    EXPECT_EQ(outcome.status, 2) << transcript(outcome);
    EXPECT_TRUE(std::regex_search(outcome.err, std::regex("standard output: .*No space left on device")))
        << transcript(outcome);
    EXPECT_EQ(outcome.err.find("outstanding"), std::string::npos) << transcript(outcome);
}

INSTANTIATE_TEST_SUITE_P(Formats, FullDevice, testing::Values("ppm", "png", "jpg", "tif"),
                         [](const testing::TestParamInfo<const char*>& format) { return std::string(format.param); });

// Sizes past what a host that holds a whole bitmap could take, each run under a limit
// on the address space that such a bitmap would break, set by a POSIX shell. Not under
// the sanitizers, whose shadow memory alone passes any such limit.
std::string addressLimit() {
#ifdef ECW_SANITIZED
    return "";
#else
    return "ulimit -v 786432 && ";  // 768 MiB
#endif
}

std::string quoted(const std::vector<std::string>& arguments) {
    std::string line;
    for (const std::string& argument : arguments) line += " '" + argument + "'";
    return line;
}

Outcome runLimited(const fs::path& folder, const std::vector<std::string>& arguments) {
    if (!subprocess::kHasSignals) return runIn(folder, arguments);  // no shell to set the limit
    return throughShell(folder, addressLimit() + "exec \"$0\"" + quoted(arguments));
}

// 70 000 pixels a side: past JPEG's limit, which a load refuses before any work, and
// past 65 536, which PPM and the filter take.
TEST(LargeImage, WiderThanSixtyFiveThousandPixels) {
    scratch::TempDir folder;
    ASSERT_TRUE(layouts::writePattern((folder / "wide.ppm").string(), Layout::ppm, 70000, 130));
    Outcome saved = runLimited(folder.path(), {"save", "wide.ppm", "wide.ecw", "-f", "1"});
    ASSERT_EQ(saved.status, 0) << transcript(saved);
    Outcome loaded = runLimited(folder.path(), {"load", "wide.ecw", "back.ppm"});
    ASSERT_EQ(loaded.status, 0) << transcript(loaded);
    EXPECT_TRUE(readText(folder / "back.ppm") == readText(folder / "wide.ppm"));
    if (builtIn("JPEG")) {
        Outcome refused = runIn(folder.path(), {"load", "wide.ecw", "wide.jpg"});
        EXPECT_EQ(refused.status, 2) << transcript(refused);
        EXPECT_NE(refused.err.find("wide.jpg: JPEG holds at most 65535 pixels a side; this image is 70000 x 130"),
                  std::string::npos)
            << transcript(refused);
        EXPECT_FALSE(fs::exists(folder / "wide.jpg"));
    }
}

// 128 x 5 600 000 pixels, 2.15 GB of them: piped in from a generator and saved, then
// loaded to a pipe, through a filter that takes and gives every row without coding
// them (rogue_filter.cpp), so that the host's side alone is measured.
TEST(LargeImage, TallerThanTwoGibibytesOfBitmap) {
    if (!subprocess::kHasSignals) GTEST_SKIP() << "needs a POSIX shell for the generator and the limit";
    scratch::TempDir folder;
    const std::string filter = (subprocess::folderOfThisProgram() / ROGUE_FILTER_FILE).string();
    const std::string limit = addressLimit();
    const std::string generator = "{ printf 'P6\\n128 5600000\\n255\\n'; head -c 2150400000 /dev/zero; }";
    Outcome saved = throughShell(folder.path(), limit + generator + " | \"$0\" save - tall.ecw -q --filter '" + filter + "'");
    ASSERT_EQ(saved.status, 0) << transcript(saved);
    writeText(folder / "tall.ecw", "x");
    Outcome loaded = throughShell(folder.path(), limit + "\"$0\" load tall.ecw - -q --filter '" + filter +
                                                     "' | wc -c");
    ASSERT_EQ(loaded.status, 0) << transcript(loaded);
    EXPECT_EQ(std::stoull(loaded.out), 2150400000ull + std::string("P6\n128 5600000\n255\n").size());
}

// Stripes give the whole load's pixels, or are refused saying which heights do.
TEST(Stripes, AtAHeightThatDividesTheFilesGiveTheWholeLoad) {
    scratch::TempDir folder;
    const std::string file = patternEcw().string();
    ASSERT_EQ(runIn(folder.path(), {"load", file, "whole.ppm", "-s", "x500"}).status, 0);
    Outcome striped = runIn(folder.path(), {"load", file, "striped.ppm", "-s", "x500", "--stripes", "64"});
    ASSERT_EQ(striped.status, 0) << transcript(striped);
    EXPECT_EQ(readText(folder / "striped.ppm"), readText(folder / "whole.ppm"));
}

TEST(Stripes, AtAHeightThatDoesNotDivideAreRefusedNamingTheHeightsThatDo) {
    scratch::TempDir folder;
    Outcome refused = runIn(folder.path(), {"load", patternEcw().string(), "o.ppm", "-s", "x400", "--stripes", "64"});
    EXPECT_EQ(refused.status, 2) << transcript(refused);
    EXPECT_TRUE(std::regex_search(refused.err, std::regex("stripes 400 rows high .* divides 1500, the nearest 375 "
                                                          "\\(--size x375\\) or 500 \\(--size x500\\)")))
        << transcript(refused);
    EXPECT_TRUE(entriesOf(folder.path()).empty());
}

}  // namespace
