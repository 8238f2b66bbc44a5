// Helpers of the codec stand-in's tests: images in memory, photo crops,
// compressing and reading through the ten calls, reference scaling, PSNR.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec/ncs.h"
#include "temp_dir.h"

namespace ncstest {

// Pixels interleaved band by band: red, green, blue, or one grey byte.
struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bands = 0;
    std::vector<uint8_t> pixels;

    Image() = default;
    Image(uint32_t w, uint32_t h, uint32_t b)
        : width(w), height(h), bands(b), pixels(size_t{w} * h * b) {}
    uint8_t& at(uint32_t x, uint32_t y, uint32_t b) {
        return pixels[(size_t{y} * width + x) * bands + b];
    }
    uint8_t at(uint32_t x, uint32_t y, uint32_t b) const {
        return pixels[(size_t{y} * width + x) * bands + b];
    }
};

// A crop of a JPEG photo as RGB. Fails the test (and returns an empty image) when unreadable.
Image loadJpegCrop(const std::string& path, uint32_t left, uint32_t top, uint32_t width,
                   uint32_t height);
// A detailed photo of 1100 x 1060 pixels: two tiles across, two down.
const Image& tiledPhoto();
// The photo that most tests use: 800 x 600 pixels of the tiled one, a single tile.
const Image& photo();
Image toGrey(const Image& rgb);
// A rectangle of an image.
Image crop(const Image& image, uint32_t left, uint32_t top, uint32_t width, uint32_t height);

using scratch::TempDir;

// Compresses image (grey when it has one band) into path; the status of the first call that fails.
NCSError compress(const Image& image, const std::string& path, float ratio);

struct View {
    std::vector<uint32_t> bands;
    uint32_t left, top, right, bottom;
    uint32_t outWidth, outHeight;
};
// Reads every line of a view; out holds them as RGB (three bands) whatever the file.
NCSError readView(const std::string& path, const View& view, Image& out);
// The whole file at full resolution over all of its bands.
NCSError readWhole(const std::string& path, Image& out);

// Exact area average of a rectangle of image onto outWidth x outHeight.
Image areaAverage(const Image& image, uint32_t left, uint32_t top, uint32_t width, uint32_t height,
                  uint32_t outWidth, uint32_t outHeight);
// Peak signal-to-noise ratio in dB over all samples; infinity when equal.
double psnr(const Image& a, const Image& b);
Image greyAsRgb(const Image& grey);

// A test name from a description: letters and digits kept, the rest joined by '_'.
std::string testName(const std::string& description);

uint64_t fileSize(const std::string& path);
bool fileExists(const std::string& path);
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> readFile(const std::string& path);

}  // namespace ncstest
