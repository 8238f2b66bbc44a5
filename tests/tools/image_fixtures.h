// Small image files written with the format libraries themselves, for the image layer's
// tests: every pixel is known, so that what comes back can be checked exactly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "files.h"

namespace fixtures {

// Odd sizes, so that tiles and PNG passes end part-way.
constexpr uint32_t kWidth = 37;
constexpr uint32_t kHeight = 21;

struct Rgba {
    uint8_t r, g, b, a;
};

// What a fixture holds: colours, greys or the 8 colours of a palette, opaque or with a
// varying alpha that leaves pixel (0, 0) mostly transparent.
enum class Content { colour, grey, palette };
Rgba pixelAt(Content content, bool alpha, uint32_t x, uint32_t y);
// The palette's colours in order, and the index of each pixel.
const Rgba* palette();
uint8_t paletteIndex(uint32_t x, uint32_t y);

// Blue-green-red bytes that a reader should give for the content: alpha over white.
std::vector<uint8_t> expectedBgr(Content content, bool alpha);

// PNM, plain or binary, grey or colour, any maximum value; comments in the header and,
// in the plain forms, between the samples.
std::string pnmFile(bool plain, Content content, uint32_t maxValue);

#if IMAGEFILES_HAVE_PNG
struct PngLayout {
    int colourType;  // PNG_COLOR_TYPE_*
    int depth;       // 8 or 16 (8 for palettes)
    bool interlaced = false;
};
void writePng(const std::string& path, PngLayout layout, Content content, bool alpha);
#endif

#if IMAGEFILES_HAVE_JPEG
enum class JpegInk { rgb, grey, cmyk, adobeCmyk, ycck };
void writeJpeg(const std::string& path, JpegInk ink, Content content);
#endif

#if IMAGEFILES_HAVE_TIFF
struct TiffLayout {
    uint16_t photometric;  // PHOTOMETRIC_RGB, _MINISBLACK, _MINISWHITE, _PALETTE, _SEPARATED
    uint16_t bits = 8;
    int alpha = 0;  // 0, EXTRASAMPLE_ASSOCALPHA or EXTRASAMPLE_UNASSALPHA
    bool tiled = false;
    bool separatePlanes = false;
    bool bigTiff = false;
    uint16_t compression = 1;  // COMPRESSION_NONE
};
void writeTiff(const std::string& path, TiffLayout layout, Content content);
#endif

using testfiles::readFile;

}  // namespace fixtures
