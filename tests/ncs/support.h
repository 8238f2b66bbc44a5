// Helpers of the codec stand-in's tests: images in memory, photo crops,
// compressing and reading through the ten calls, reference scaling, PSNR.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec/ncs.h"
#include "files.h"
#include "image.h"
#include "temp_dir.h"
#include "test_names.h"

namespace ncstest {

// Pixels interleaved band by band: red, green, blue, or one grey byte.
using Image = testimage::Image;
using testfiles::fileExists;
using testfiles::fileSize;
using testfiles::readFile;
using testfiles::writeFile;
using testimage::areaAverage;
using testimage::crop;
using testimage::greyAsRgb;
using testimage::psnr;
using testimage::toGrey;

// A crop of a JPEG photo as RGB. Fails the test (and returns an empty image) when unreadable.
Image loadJpegCrop(const std::string& path, uint32_t left, uint32_t top, uint32_t width,
                   uint32_t height);
// A detailed photo of 1100 x 1060 pixels: two tiles across, two down.
const Image& tiledPhoto();
// The photo that most tests use: 800 x 600 pixels of the tiled one, a single tile.
const Image& photo();

using scratch::TempDir;

// Whether this build codes lossy tiles with high-throughput blocks when asked.
#ifdef NCS_HAVE_HT
constexpr bool kHaveHighThroughput = true;
#else
constexpr bool kHaveHighThroughput = false;
#endif

// While it lives, the compressions opened code lossy tiles with high-throughput blocks
// where asked and the build has them, else with classic ones; then classic again.
class CoderChoice {
   public:
    explicit CoderChoice(bool highThroughput);
    ~CoderChoice();
    CoderChoice(const CoderChoice&) = delete;
    CoderChoice& operator=(const CoderChoice&) = delete;
};

// Compresses image (grey when it has one band) into path; the status of the first call that fails.
NCSError compress(const Image& image, const std::string& path, float ratio);
// The compressor's own last error text: both libraries export the call, and a plain
// call reaches the reader's.
std::string compressorLastErrorText();

struct View {
    std::vector<uint32_t> bands;
    uint32_t left, top, right, bottom;
    uint32_t outWidth, outHeight;
};
// Reads every line of a view; out holds them as RGB (three bands) whatever the file.
NCSError readView(const std::string& path, const View& view, Image& out);
// The whole file at full resolution over all of its bands.
NCSError readWhole(const std::string& path, Image& out);

// Our container's index as the tests damage it: from byte 40, per tile a u64 offset,
// a u64 length and (version 3) a u32 checksum; version 2 has no checksum.
constexpr size_t kIndexAt = 40;
size_t indexEntrySize(const std::vector<uint8_t>& file);
uint64_t tileOffset(const std::vector<uint8_t>& file, uint64_t tile);
uint64_t tileLength(const std::vector<uint8_t>& file, uint64_t tile);
// Makes the checksum of every tile that the index puts inside the file true again,
// so that a tile damaged on purpose reaches the checks of its codestream.
void resealTiles(std::vector<uint8_t>& file);
// The same file laid out by version 2 of the container, without checksums.
std::vector<uint8_t> withoutChecksums(const std::vector<uint8_t>& file);

// A test name from a description: letters and digits kept, the rest joined by '_'.
inline std::string testName(const std::string& description) {
    return testnames::fromText(description);
}


}  // namespace ncstest
