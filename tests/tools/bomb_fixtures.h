// Files of a few hundred bytes whose headers claim gigabytes: each must be refused, or
// read within memory that its pixels justify, before anything of the claimed size is
// allocated.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bombs {

// A classic little-endian TIFF of 128 x 128 RGB pixels, 8 bits, uncompressed, holding
// 32 bytes of pixel data: in one tile of tileSide x tileSide pixels.
std::vector<uint8_t> tiledTiff(uint32_t tileSide);
// The same in one strip of rowsPerStrip rows whose byte count claims byteCount.
std::vector<uint8_t> strippedTiff(uint32_t rowsPerStrip, uint32_t byteCount);

// "P6 width height 255" and no pixels.
std::string ppmWithoutPixels(uint32_t width, uint32_t height);

#if IMAGEFILES_HAVE_JPEG
// A progressive JPEG of 16 x 16 colour pixels whose frame header claims width x height.
std::vector<uint8_t> progressiveJpegClaiming(uint32_t width, uint32_t height);
// A true progressive JPEG of side x side grey pixels: its coefficients take side² × 2 bytes.
std::vector<uint8_t> progressiveGreyJpeg(uint32_t side);
#endif

}  // namespace bombs
