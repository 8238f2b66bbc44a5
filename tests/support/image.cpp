/*
 * Makes derived images and measures how far two sets of samples differ. The image functions return
 * new images and leave their inputs as they were. Averaging and signal-to-noise are computed on
 * bare sample arrays, and the versions taking an Image pass their pixels on to these.
 */
#include "image.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace testimage {

// The rectangle must lie inside the image: rows are copied without a bounds check.
Image crop(const Image& image, uint32_t left, uint32_t top, uint32_t width, uint32_t height) {
    Image out(width, height, image.bands);
    for (uint32_t y = 0; y < height; ++y)
        std::copy_n(image.row(top + y) + size_t{left} * image.bands, size_t{width} * image.bands,
                    out.row(y));
    return out;
}

Image swapRedBlue(const Image& image) {
    Image out = image;
    // Steps a whole pixel at a time, so a fourth band would stay in place.
    for (size_t i = 0; i + 2 < out.pixels.size(); i += out.bands) std::swap(out.pixels[i], out.pixels[i + 2]);
    return out;
}

// The weights add up to 1000 and the 500 rounds to nearest: white gives (255000 + 500) / 1000 =
// 255.
Image toGrey(const Image& rgb) {
    Image grey(rgb.width, rgb.height, 1);
    for (uint32_t y = 0; y < rgb.height; ++y)
        for (uint32_t x = 0; x < rgb.width; ++x)
            grey.at(x, y, 0) = static_cast<uint8_t>(
                (299 * rgb.at(x, y, 0) + 587 * rgb.at(x, y, 1) + 114 * rgb.at(x, y, 2) + 500) /
                1000);
    return grey;
}

Image greyAsRgb(const Image& grey) {
    Image out(grey.width, grey.height, 3);
    for (uint32_t y = 0; y < grey.height; ++y)
        for (uint32_t x = 0; x < grey.width; ++x)
            for (uint32_t b = 0; b < 3; ++b) out.at(x, y, b) = grey.at(x, y, 0);
    return out;
}

void areaAverageOf(const uint8_t* source, uint32_t sourceWidth, uint32_t bands, uint32_t left,
                   uint32_t top, uint32_t width, uint32_t height, uint8_t* out,
                   uint32_t outWidth, uint32_t outHeight) {
    // Source pixels per output pixel, below 1 when enlarging. Three columns onto two give sx =
    // 1.5: output 0 covers 0 to 1.5, taking column 0 with weight 1 and column 1 with weight 0.5.
    const double sx = double(width) / outWidth, sy = double(height) / outHeight;
    for (uint32_t j = 0; j < outHeight; ++j) {
        const double y0 = top + j * sy, y1 = top + (j + 1) * sy;
        for (uint32_t i = 0; i < outWidth; ++i) {
            const double x0 = left + i * sx, x1 = left + (i + 1) * sx;
            for (uint32_t b = 0; b < bands; ++b) {
                double sum = 0, area = 0;
                for (auto y = uint32_t(y0); y < y1 && y < top + height; ++y) {
                    const double wy = std::min(y1, y + 1.0) - std::max(y0, double(y));
                    // The second bound keeps a right edge that rounding pushed past the rectangle
                    // from reading a column outside it; the row loop does the same.
                    for (auto x = uint32_t(x0); x < x1 && x < left + width; ++x) {
                        const double w = wy * (std::min(x1, x + 1.0) - std::max(x0, double(x)));
                        sum += w * source[(size_t{y} * sourceWidth + x) * bands + b];
                        area += w;
                    }
                }
                // Dividing by the weights actually added, not by sx * sy, keeps the mean right at
                // clipped edges.
                out[(size_t{j} * outWidth + i) * bands + b] = static_cast<uint8_t>(std::lround(sum / area));
            }
        }
    }
}

Image areaAverage(const Image& image, uint32_t left, uint32_t top, uint32_t width, uint32_t height,
                  uint32_t outWidth, uint32_t outHeight) {
    Image out(outWidth, outHeight, image.bands);
    areaAverageOf(image.pixels.data(), image.width, image.bands, left, top, width, height,
                  out.pixels.data(), outWidth, outHeight);
    return out;
}

Image areaAverage(const Image& image, uint32_t outWidth, uint32_t outHeight) {
    return areaAverage(image, 0, 0, image.width, image.height, outWidth, outHeight);
}

double psnrOf(const uint8_t* a, const uint8_t* b, size_t count) {
    // Without this, no samples would give a zero sum and pass for a perfect match.
    if (count == 0) throw std::runtime_error("no samples to compare");
    double squares = 0;
    for (size_t i = 0; i < count; ++i) {
        const double d = double(a[i]) - double(b[i]);
        squares += d * d;
    }
    if (squares == 0) return std::numeric_limits<double>::infinity();
    // The peak squared over the mean squared error: samples that all differ by 1 give 10 *
    // log10(65025), about 48.1 dB.
    return 10 * std::log10(255.0 * 255.0 * double(count) / squares);
}

double psnr(const Image& a, const Image& b) {
    // pixels can be resized apart from the dimensions, and psnrOf reads as many samples from b as
    // a has.
    if (a.width != b.width || a.height != b.height || a.bands != b.bands ||
        a.pixels.size() != b.pixels.size())
        throw std::runtime_error("images of different shapes");
    return psnrOf(a.pixels.data(), b.pixels.data(), a.pixels.size());
}

}  // namespace testimage
