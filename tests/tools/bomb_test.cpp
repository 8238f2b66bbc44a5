// Inputs of a few hundred bytes whose headers claim gigabytes, saved by ecwhost under an
// address-space limit as prlimit --as sets one: each is refused with its declared size
// named, or read within memory its pixels justify, and never ends in an allocation
// failure that names nothing.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "bomb_fixtures.h"
#include "host_runs.h"
#include "temp_dir.h"

namespace {

using namespace host_runs;

// Ours: enough for ecwhost, its filter and a small image, far below any claim here;
// what a run may hold at most unless its case says more.
constexpr uint64_t kAddressSpace = uint64_t{512} << 20;
constexpr uint64_t kPeak = uint64_t{64} << 20;

struct BombCase {
    const char* name;
    const char* file;
    std::vector<uint8_t> (*bytes)();
    int status;
    const char* pattern;  // in standard error
    const char* need = "";
    uint64_t addressSpace = kAddressSpace;
    uint64_t peak = kPeak;  // resident bytes
    std::vector<std::string> options = {};
};
void PrintTo(const BombCase& c, std::ostream* out) { *out << c.name; }

std::vector<uint8_t> textBytes(const std::string& text) { return {text.begin(), text.end()}; }

class Bomb : public testing::TestWithParam<BombCase> {};

TEST_P(Bomb, IsRefusedOrBoundedBeforeItsClaimIsAllocated) {
    const BombCase& c = GetParam();
#if defined(_WIN32) || defined(ECW_SANITIZED)
    GTEST_SKIP() << "needs an address-space limit that the host's own memory can live in";
#endif
    if (c.need[0] != '\0' && !builtIn(c.need)) GTEST_SKIP() << c.need << " is not built into this ecwhost";
    scratch::TempDir folder;
    folder.write(c.file, c.bytes());
    Request request;
    request.addressSpaceBytes = c.addressSpace;
    std::vector<std::string> arguments{"save", c.file, "out.ecw", "-q"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    Outcome outcome = runIn(folder.path(), arguments, request);
    EXPECT_EQ(outcome.status, c.status) << transcript(outcome);
    EXPECT_TRUE(std::regex_search(outcome.err, std::regex(c.pattern))) << c.pattern << "\n" << transcript(outcome);
    EXPECT_EQ(outcome.err.find("bad_alloc"), std::string::npos) << transcript(outcome);
    EXPECT_LT(outcome.peakResidentBytes, c.peak) << transcript(outcome);
    std::vector<std::string> left{c.file};
    if (c.status == 0) left.push_back("out.ecw");
    EXPECT_EQ(folder.entries(), left) << transcript(outcome);
}

#if IMAGEFILES_HAVE_JPEG
std::vector<uint8_t> jpegOf20000() { return bombs::progressiveJpegClaiming(20000, 20000); }
std::vector<uint8_t> jpegOf1024() { return bombs::progressiveGreyJpeg(1024); }
#endif

const BombCase kBombCases[] = {
    {"TiffTilesOf32768", "bomb.tif", [] { return bombs::tiledTiff(32768); }, 2,
     "^ecwhost: bomb\\.tif: is a damaged TIFF image: it declares tiles of 32768 x 32768 pixels \\(3\\.0 GiB each\\) "
     "for an image of 128 x 128\n",
     "TIFF"},
    {"TiffTilesOf65536", "bomb.tif", [] { return bombs::tiledTiff(65536); }, 2,
     "it declares tiles of 65536 x 65536 pixels \\(12\\.0 GiB each\\)", "TIFF"},
    // libtiff counts a strip's rows within the image, and reads a strip that claims more
    // bytes than the file holds as far as the file goes.
    {"TiffStripClaimingGigabytes", "bomb.tif", [] { return bombs::strippedTiff(0xFFFFFFFF, 0xC0000000); }, 2,
     "^ecwhost: bomb\\.tif: is (truncated|a damaged TIFF image)", "TIFF"},
    // ecwhost holds a few lines of the claimed width (the reader's, and a window within
    // 32 MiB), the filter a row and the codec a line of floats (120 MB here); the codec
    // takes its rows of tiles (4 GB here) only once a line has come.
    {"PpmWithoutPixels", "bomb.ppm", [] { return textBytes(bombs::ppmWithoutPixels(10000000, 128)); }, 2,
     "^ecwhost: bomb\\.ppm: is truncated at line 1 of 128\n", "", uint64_t{1} << 30, uint64_t{384} << 20},
#if IMAGEFILES_HAVE_JPEG
    {"ProgressiveJpegOf20000", "bomb.jpg", jpegOf20000, 2,
     "^ecwhost: bomb\\.jpg: is a progressive JPEG image of 20000 x 20000 pixels, whose decoding holds all of its "
     "1\\.1 GiB of coefficients at once: more than the 256\\.0 MiB allowed \\(save --jpeg-memory MIB allows more\\)\n",
     "JPEG"},
    // 2 MiB of coefficients: refused below them, saved at the default.
    {"ProgressiveJpegPastItsOption", "grey.jpg", jpegOf1024, 2, "2\\.0 MiB of coefficients at once: more than the 1\\.0 MiB allowed",
     "JPEG", kAddressSpace, kPeak, {"--jpeg-memory", "1"}},
    // Saved: the codec's classic coder holds more than a refusal does.
    {"ProgressiveJpegWithinTheDefault", "grey.jpg", jpegOf1024, 0, "^$", "JPEG", kAddressSpace,
     uint64_t{160} << 20},
#endif
};
INSTANTIATE_TEST_SUITE_P(Headers, Bomb, testing::ValuesIn(kBombCases), nameOf<BombCase>);

}  // namespace
