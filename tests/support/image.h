// Images in memory for tests, with the measures used to compare what comes back
// from the codec with what went in, and small file helpers. Band order is the
// caller's: the filter's tests keep blue-green-red, the codec's red-green-blue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testimage {

// Pixels interleaved band by band, top row first.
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
    uint8_t* row(uint32_t y) { return pixels.data() + size_t{y} * width * bands; }
    const uint8_t* row(uint32_t y) const { return pixels.data() + size_t{y} * width * bands; }
};

// A rectangle of an image.
Image crop(const Image& image, uint32_t left, uint32_t top, uint32_t width, uint32_t height);
// Bands 0 and 2 swapped: red-green-blue to blue-green-red and back.
Image swapRedBlue(const Image& image);
// Grey from red-green-blue (ITU-R BT.601 weights), and grey repeated into three bands.
Image toGrey(const Image& rgb);
Image greyAsRgb(const Image& grey);

// Exact area average of a rectangle of image onto outWidth x outHeight: each output
// pixel is the mean of the source area it covers, partial pixels weighted by their share.
Image areaAverage(const Image& image, uint32_t left, uint32_t top, uint32_t width, uint32_t height,
                  uint32_t outWidth, uint32_t outHeight);
// The same over the whole image.
Image areaAverage(const Image& image, uint32_t outWidth, uint32_t outHeight);

// Peak signal-to-noise ratio in dB over all samples; infinity when equal. Throws
// std::runtime_error for images of different shapes or empty ones.
double psnr(const Image& a, const Image& b);

// The same measures over bare samples, for image types of other shapes.
double psnrOf(const uint8_t* a, const uint8_t* b, size_t count);
void areaAverageOf(const uint8_t* source, uint32_t sourceWidth, uint32_t bands, uint32_t left,
                   uint32_t top, uint32_t width, uint32_t height, uint8_t* out,
                   uint32_t outWidth, uint32_t outHeight);

}  // namespace testimage
