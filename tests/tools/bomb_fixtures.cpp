/*
 * Builds small image files in memory whose headers can declare far more than the data behind them.
 * Both TIFF builders hand their layout tags to one writer, which adds the entries they have in
 * common, sorts them and appends the same few pixel bytes whatever the tags claim. The PPM is a
 * bare header. The JPEGs, present only with libjpeg, are really encoded; the claiming one then has
 * the size in its frame header overwritten.
 */
#include "bomb_fixtures.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#if IMAGEFILES_HAVE_JPEG
#include <jpeglib.h>
#endif

namespace bombs {
namespace {

constexpr uint32_t kSide = 128;
constexpr uint32_t kPixelBytes = 32;

// TIFF field types: 16-bit and 32-bit unsigned integers.
enum : uint16_t { kShort = 3, kLong = 4 };

struct Entry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint32_t value;  // or the offset of the values
};

void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// Header, one directory of entries (sorted by tag), the three BitsPerSample values, the
// pixel data. Offsets of the last two are known from the entry count alone.
std::vector<uint8_t> tiff(const std::vector<Entry>& layout, uint32_t byteCount, uint16_t offsetsTag,
                          uint16_t countsTag) {
    // The 9 are the six entries below and the three appended after the layout. With two layout
    // entries the directory holds 11, so bitsAt is 8 + 2 + 132 + 4 = 146 and dataAt 152.
    const uint32_t bitsAt = 8 + 2 + 12 * uint32_t(layout.size() + 9) + 4;
    const uint32_t dataAt = bitsAt + 6;
    std::vector<Entry> entries = {{256, kLong, 1, kSide},  {257, kLong, 1, kSide}, {258, kShort, 3, bitsAt},
                                  {259, kShort, 1, 1},     {262, kShort, 1, 2},    {277, kShort, 1, 3}};
    entries.insert(entries.end(), layout.begin(), layout.end());
    entries.push_back({284, kShort, 1, 1});
    entries.push_back({offsetsTag, kLong, 1, dataAt});
    entries.push_back({countsTag, kLong, 1, byteCount});
    // TIFF wants a directory's tags in ascending order, and the layout's tags fall on either side
    // of the common ones.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    std::vector<uint8_t> out = {'I', 'I', 42, 0};
    put32(out, 8);
    put16(out, uint32_t(entries.size()));
    for (const Entry& e : entries) {
        put16(out, e.tag);
        put16(out, e.type);
        put32(out, e.count);
        // A single short sits in the first two bytes of the four-byte value field. Three shorts
        // need six bytes, so BitsPerSample stores an offset instead.
        if (e.type == kShort && e.count == 1) {
            put16(out, e.value);
            put16(out, 0);
        } else {
            put32(out, e.value);
        }
    }
    put32(out, 0);
    if (out.size() != bitsAt) throw std::logic_error("the TIFF's directory is not where it was counted");
    for (int k = 0; k < 3; ++k) put16(out, 8);
    for (uint32_t k = 0; k < kPixelBytes; ++k) out.push_back(uint8_t(k * 8));
    return out;
}

}  // namespace

std::vector<uint8_t> tiledTiff(uint32_t tileSide) {
    return tiff({{322, kLong, 1, tileSide}, {323, kLong, 1, tileSide}}, kPixelBytes, 324, 325);
}

std::vector<uint8_t> strippedTiff(uint32_t rowsPerStrip, uint32_t byteCount) {
    return tiff({{278, kLong, 1, rowsPerStrip}}, byteCount, 273, 279);
}

std::string ppmWithoutPixels(uint32_t width, uint32_t height) {
    return "P6 " + std::to_string(width) + " " + std::to_string(height) + " 255\n";
}

#if IMAGEFILES_HAVE_JPEG
namespace {

std::vector<uint8_t> progressiveJpeg(uint32_t side, bool grey) {
    jpeg_compress_struct codec{};
    jpeg_error_mgr errors{};
    codec.err = jpeg_std_error(&errors);
    jpeg_create_compress(&codec);
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&codec, &bytes, &size);
    codec.image_width = side;
    codec.image_height = side;
    codec.input_components = grey ? 1 : 3;
    codec.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&codec);
    // Has to come after jpeg_set_defaults, which clears any scan script, and before compression
    // starts.
    jpeg_simple_progression(&codec);
    jpeg_start_compress(&codec, TRUE);
    // Three bytes a pixel even for grey, where libjpeg reads only the first side bytes of the
    // line.
    std::vector<uint8_t> line(size_t{side} * 3);
    for (uint32_t y = 0; y < side; ++y) {
        for (size_t x = 0; x < line.size(); ++x) line[x] = uint8_t((x * 5 + y * 3) & 0xFF);
        JSAMPROW row = line.data();
        jpeg_write_scanlines(&codec, &row, 1);
    }
    jpeg_finish_compress(&codec);
    jpeg_destroy_compress(&codec);
    std::vector<uint8_t> out(bytes, bytes + size);
    // jpeg_mem_dest allocated this buffer with malloc and leaves it to the caller; destroying the
    // codec does not release it.
    std::free(bytes);
    return out;
}

}  // namespace

std::vector<uint8_t> progressiveJpegClaiming(uint32_t width, uint32_t height) {
    std::vector<uint8_t> bytes = progressiveJpeg(16, false);
    // SOF2: FF C2, length (2), precision (1), height (2), width (2), big-endian.
    for (size_t k = 2; k + 9 < bytes.size(); ++k) {
        if (bytes[k] != 0xFF || bytes[k + 1] != 0xC2) continue;
        // Only the low 16 bits of each side fit: 20000 is written as 4E 20. The coded scans still
        // describe 16 x 16 pixels.
        bytes[k + 5] = uint8_t(height >> 8);
        bytes[k + 6] = uint8_t(height);
        bytes[k + 7] = uint8_t(width >> 8);
        bytes[k + 8] = uint8_t(width);
        return bytes;
    }
    throw std::logic_error("libjpeg wrote no progressive frame header");
}

std::vector<uint8_t> progressiveGreyJpeg(uint32_t side) { return progressiveJpeg(side, true); }
#endif

}  // namespace bombs
