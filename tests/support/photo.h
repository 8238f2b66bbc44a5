// Real photographs for tests that go through the codec: a crop of one of the
// photos that Debian's mate-backgrounds package installs, and the measures
// used to compare what comes back with what went in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace photo {

// Three bytes a pixel, top row first, in blue-green-red order like a host bitmap.
struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> bgr;

    uint8_t* row(uint32_t y) { return bgr.data() + size_t{y} * width * 3; }
    const uint8_t* row(uint32_t y) const { return bgr.data() + size_t{y} * width * 3; }
};

// The default test photo: /usr/share/backgrounds/mate/nature/<name>.
std::string naturePhoto(const std::string& name = "Garden.jpg");

// Decodes a whole JPEG; throws std::runtime_error when it cannot.
Image loadJpeg(const std::string& path);

// Decodes a JPEG and crops it; throws std::runtime_error when it cannot.
Image loadJpegCrop(const std::string& path, uint32_t left, uint32_t top, uint32_t width,
                   uint32_t height);

// Peak signal-to-noise ratio in dB over every byte; infinity for equal images.
double psnr(const Image& a, const Image& b);

// Reduction by plain area averaging: each output pixel is the mean of the
// source area it covers, partial pixels weighted by their share.
Image areaAverage(const Image& source, uint32_t width, uint32_t height);

}  // namespace photo
