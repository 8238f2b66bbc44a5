/*
 * Computes small synthetic images pixel by pixel and writes them as PNM text or bytes, PNG, JPEG
 * and TIFF, along with the BGR pixels a reader should get back. The writers and expectedBgr both
 * draw on pixelAt, so file and expectation come from the same formulas and nothing is stored
 * between calls. Each writer turns those 8-bit values into the samples its layout needs, then
 * passes them to the format's library. The PNG, JPEG and TIFF parts are compiled only when their
 * IMAGEFILES_HAVE_ macro is nonzero.
 */
#include "image_fixtures.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#if IMAGEFILES_HAVE_PNG
#include <png.h>
#endif
#if IMAGEFILES_HAVE_JPEG
#include <jpeglib.h>
#endif
#if IMAGEFILES_HAVE_TIFF
#include <tiffio.h>
#endif

namespace fixtures {

namespace {

// Pixel values, the PNG palette and the TIFF colour map all read this table by index, so entry
// order matters. A different size also means changing the modulus in paletteIndex and the loops
// that run to 8.
const Rgba kPalette[8] = {{255, 0, 0, 255},   {0, 255, 0, 0},     {0, 0, 255, 128},   {255, 255, 0, 30},
                          {0, 255, 255, 255}, {255, 0, 255, 200}, {40, 80, 120, 10},  {250, 250, 250, 255}};

// Blends over white, with 127 added so the division rounds to nearest: colour 0 at alpha 128 gives
// (0 + 32385 + 127) / 255 = 127. Alpha 255 returns the colour unchanged and alpha 0 returns 255.
uint8_t overWhite(uint8_t colour, uint8_t alpha) {
    return static_cast<uint8_t>((colour * alpha + 255 * (255 - alpha) + 127) / 255);
}

// Samples of one line, in the file's channel order.
std::vector<uint16_t> lineSamples(Content content, bool alpha, uint32_t y, bool colour) {
    std::vector<uint16_t> line;
    for (uint32_t x = 0; x < kWidth; ++x) {
        Rgba p = pixelAt(content, alpha, x, y);
        // Palette content gives one index per pixel whatever the flags say. This has to come
        // before the colour test, because PNG's palette colour type also has the colour bit set
        // and would otherwise yield three samples.
        if (content == Content::palette) {
            line.push_back(paletteIndex(x, y));
            continue;
        }
        if (colour) {
            line.insert(line.end(), {p.r, p.g, p.b});
        } else {
            // Red stands for grey, which is exact for Content::grey because its three channels are
            // equal.
            line.push_back(p.r);
        }
        if (alpha) line.push_back(p.a);
    }
    return line;
}

}  // namespace

Rgba pixelAt(Content content, bool alpha, uint32_t x, uint32_t y) {
    Rgba p{};
    switch (content) {
    case Content::colour:
        // Red and green run from 0 in the first column or row to exactly 255 in the last, so both
        // dimensions must exceed 1. Blue wraps modulo 256 through the cast.
        p = {static_cast<uint8_t>(x * 255 / (kWidth - 1)), static_cast<uint8_t>(y * 255 / (kHeight - 1)),
             static_cast<uint8_t>(x * 3 + y * 5), 255};
        break;
    case Content::grey: {
        auto v = static_cast<uint8_t>((x * 11 + y * 7) % 256);
        p = {v, v, v, 255};
        break;
    }
    case Content::palette:
        p = kPalette[paletteIndex(x, y)];
        // Without alpha the table's own alpha is dropped, matching a PNG written without a tRNS
        // chunk. The early return keeps the alpha formula below away from palette pixels.
        if (!alpha) p.a = 255;
        return p;
    }
    // The formula alone would give 0 at the origin; the special case makes that pixel faintly
    // visible with alpha 10.
    if (alpha) p.a = x == 0 && y == 0 ? 10 : static_cast<uint8_t>((x * 29 + y * 53) % 256);
    return p;
}

const Rgba* palette() { return kPalette; }

// Each row starts two entries further on, so x = 3, y = 2 gives 7 and the pattern repeats every
// four rows. The result stays within 0 to 7, the valid range for kPalette.
uint8_t paletteIndex(uint32_t x, uint32_t y) { return static_cast<uint8_t>((x + 2 * y) % 8); }

// Rows run top to bottom without padding, three bytes per pixel. The alpha flag must match what
// the file really stores; when it is false, blending leaves the colours as they are.
std::vector<uint8_t> expectedBgr(Content content, bool alpha) {
    std::vector<uint8_t> bgr;
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            Rgba p = pixelAt(content, alpha, x, y);
            bgr.insert(bgr.end(), {overWhite(p.b, p.a), overWhite(p.g, p.a), overWhite(p.r, p.a)});
        }
    return bgr;
}

std::string pnmFile(bool plain, Content content, uint32_t maxValue) {
    bool colour = content == Content::colour;
    std::string text = std::string("P") + (plain ? (colour ? "3" : "2") : (colour ? "6" : "5")) +
                       "\n# written by the tests\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) +
                       "\n# the maximum value follows\n" + std::to_string(maxValue) + "\n";
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint16_t sample : lineSamples(content, false, y, colour)) {
            // Rescales from 0..255 to 0..maxValue, rounding to nearest: sample 128 with maxValue
            // 15 gives (1920 + 127) / 255 = 8. With maxValue 65535 the largest product still fits
            // in 32 bits.
            uint32_t value = (sample * maxValue + 127) / 255;
            if (plain) {
                text += std::to_string(value) + " ";
            } else if (maxValue > 255) {
                // Above 255 a binary sample takes two bytes, high byte first: 1000 is written as
                // 03 E8.
                text += static_cast<char>(value >> 8);
                text += static_cast<char>(value & 0xFF);
            } else {
                text += static_cast<char>(value);
            }
        }
        // Comments go between samples only in the plain form, after rows 0, 5, 10 and so on; in
        // the binary form their bytes would be read as pixels.
        if (plain) text += y % 5 == 0 ? "\n# a comment among the samples\n" : "\n";
    }
    return text;
}

#if IMAGEFILES_HAVE_PNG
namespace {

// Owns the file and the libpng structures, so a throw from writePng still releases them. Members
// not yet created stay null, which the destructor copes with.
struct PngFile {
    std::FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngFile() {
        png_destroy_write_struct(&png, &info);
        if (file != nullptr) std::fclose(file);
    }
};

// Must run before png_write_info, which writes what is set here. The alpha flag matters only for
// palette images; for other colour types the alpha channel follows from the type itself.
void pngHeader(PngFile& out, PngLayout layout, bool alpha) {
    png_set_IHDR(out.png, out.info, kWidth, kHeight, layout.depth, layout.colourType,
                 layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (layout.colourType != PNG_COLOR_TYPE_PALETTE) return;
    png_color colours[8];
    png_byte alphas[8];
    for (int k = 0; k < 8; ++k) {
        colours[k] = {kPalette[k].r, kPalette[k].g, kPalette[k].b};
        alphas[k] = kPalette[k].a;
    }
    png_set_PLTE(out.png, out.info, colours, 8);
    if (alpha) png_set_tRNS(out.png, out.info, alphas, 8, nullptr);
}

}  // namespace

void writePng(const std::string& path, PngLayout layout, Content content, bool alpha) {
    PngFile out;
    out.file = std::fopen(path.c_str(), "wb");
    out.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    out.info = png_create_info_struct(out.png);
    // The order of the tests matters: png_create_info_struct returns null for a null png, so a
    // failed png is caught before png_jmpbuf would dereference it.
    if (out.file == nullptr || out.info == nullptr || setjmp(png_jmpbuf(out.png)))
        throw std::runtime_error("cannot write " + path);
    png_init_io(out.png, out.file);
    pngHeader(out, layout, alpha);
    png_write_info(out.png, out.info);
    bool colour = (layout.colourType & PNG_COLOR_MASK_COLOR) != 0;
    bool alphaChannel = (layout.colourType & PNG_COLOR_MASK_ALPHA) != 0;
    // The whole image is kept in memory because png_write_image goes over the rows several times
    // when they are interlaced. Row pointers are collected only once the list has stopped growing.
    std::vector<std::vector<png_byte>> lines;
    for (uint32_t y = 0; y < kHeight; ++y) {
        std::vector<png_byte> bytes;
        for (uint16_t sample : lineSamples(content, alphaChannel, y, colour)) {
            if (layout.depth == 16) bytes.push_back(static_cast<png_byte>(sample));  // high byte = low byte
            bytes.push_back(static_cast<png_byte>(sample));
        }
        lines.push_back(bytes);
    }
    std::vector<png_bytep> rows;
    for (auto& line : lines) rows.push_back(line.data());
    png_write_image(out.png, rows.data());
    png_write_end(out.png, nullptr);
}
#endif

#if IMAGEFILES_HAVE_JPEG
namespace {

// Printing ink for a colour: black from the lightest channel, the rest from the others.
void inkFor(Rgba p, bool inverted, uint8_t* cmyk) {
    // Example for (200, 100, 50): brightest is 200, black is 55, and the other inks are 0, 100 *
    // 255 / 200 = 127 and 191. Inverted, the four bytes become 255, 128, 64, 200. Pure black would
    // divide by zero, so it gets no coloured ink and full black.
    int brightest = std::max({p.r, p.g, p.b});
    int k = 255 - brightest;
    auto ink = [&](int c) { return brightest == 0 ? 0 : (brightest - c) * 255 / brightest; };
    int values[4] = {ink(p.r), ink(p.g), ink(p.b), k};
    for (int i = 0; i < 4; ++i) cmyk[i] = static_cast<uint8_t>(inverted ? 255 - values[i] : values[i]);
}

}  // namespace

void writeJpeg(const std::string& path, JpegInk ink, Content content) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) throw std::runtime_error("cannot write " + path);
    jpeg_compress_struct codec{};
    jpeg_error_mgr errors{};
    // The error manager must be in place before jpeg_create_compress. The standard one ends the
    // process on a fatal error, so only a failed open is reported as an exception.
    codec.err = jpeg_std_error(&errors);
    jpeg_create_compress(&codec);
    jpeg_stdio_dest(&codec, file);
    codec.image_width = kWidth;
    codec.image_height = kHeight;
    bool fourInks = ink == JpegInk::cmyk || ink == JpegInk::adobeCmyk || ink == JpegInk::ycck;
    codec.input_components = fourInks ? 4 : ink == JpegInk::grey ? 1 : 3;
    codec.in_color_space = fourInks ? JCS_CMYK : ink == JpegInk::grey ? JCS_GRAYSCALE : JCS_RGB;
    // Derives its settings from in_color_space, so that is assigned first. It also resets the
    // file's colour space and the Adobe marker, so the overrides for YCCK and plain CMYK come
    // after it.
    jpeg_set_defaults(&codec);
    if (ink == JpegInk::ycck) jpeg_set_colorspace(&codec, JCS_YCCK);
    // Without Adobe's marker the inks are read as plain CMYK, with it as Adobe's inverted ones.
    if (ink == JpegInk::cmyk) codec.write_Adobe_marker = FALSE;
    jpeg_set_quality(&codec, 98, TRUE);
    jpeg_start_compress(&codec, TRUE);
    // Sized for four components, the largest case; pixels are packed by input_components, so the
    // narrower layouts use only the front.
    std::vector<uint8_t> line(size_t{kWidth} * 4);
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            Rgba p = pixelAt(content, false, x, y);
            uint8_t* at = &line[size_t{x} * static_cast<size_t>(codec.input_components)];
            if (fourInks)
                inkFor(p, ink != JpegInk::cmyk, at);
            else if (ink == JpegInk::grey)
                at[0] = p.r;
            else
                at[0] = p.r, at[1] = p.g, at[2] = p.b;
        }
        JSAMPROW row = line.data();
        jpeg_write_scanlines(&codec, &row, 1);
    }
    // Finishing flushes the last compressed data through the file, so it has to precede fclose;
    // libjpeg does not close the file itself.
    jpeg_finish_compress(&codec);
    jpeg_destroy_compress(&codec);
    std::fclose(file);
}
#endif

#if IMAGEFILES_HAVE_TIFF
namespace {

// One pixel's samples in the file's order (alpha last), associated alpha premultiplied.
std::vector<uint16_t> tiffPixel(const TiffLayout& layout, Content content, uint32_t x, uint32_t y) {
    bool alpha = layout.alpha != 0;
    Rgba p = pixelAt(content, alpha, x, y);
    std::vector<uint16_t> samples;
    // An index cannot be premultiplied and carries no alpha sample, so it returns before either
    // step.
    if (layout.photometric == PHOTOMETRIC_PALETTE) return {paletteIndex(x, y)};
    auto stored = [&](uint8_t c) {
        // Associated alpha stores colour times alpha: 200 at alpha 128 becomes (25600 + 127) / 255
        // = 100. Other kinds keep the plain colour.
        return static_cast<uint16_t>(layout.alpha == EXTRASAMPLE_ASSOCALPHA ? (c * p.a + 127) / 255 : c);
    };
    if (layout.photometric == PHOTOMETRIC_RGB) samples = {stored(p.r), stored(p.g), stored(p.b)};
    if (layout.photometric == PHOTOMETRIC_MINISBLACK) samples = {stored(p.r)};
    if (layout.photometric == PHOTOMETRIC_MINISWHITE) samples = {static_cast<uint16_t>(255 - p.r)};
    if (layout.photometric == PHOTOMETRIC_SEPARATED) {
        uint8_t cmyk[4];
        // Same arithmetic as inkFor without inversion; inkFor exists only when JPEG support is
        // built in.
        int k = 255 - std::max({p.r, p.g, p.b});
        int brightest = 255 - k;
        auto ink = [&](int c) { return brightest == 0 ? 0 : (brightest - c) * 255 / brightest; };
        cmyk[0] = static_cast<uint8_t>(ink(p.r)), cmyk[1] = static_cast<uint8_t>(ink(p.g));
        cmyk[2] = static_cast<uint8_t>(ink(p.b)), cmyk[3] = static_cast<uint8_t>(k);
        samples.assign(cmyk, cmyk + 4);
    }
    if (alpha) samples.push_back(p.a);
    return samples;
}

void putSamples(const std::vector<uint16_t>& samples, uint16_t bits, std::vector<uint8_t>& bytes) {
    for (uint16_t s : samples) {
        if (bits == 16) {
            // Multiplying by 257 spreads 0..255 over 0..65535 exactly, so 255 becomes 65535. The
            // bytes go out in the machine's own order, which is what libtiff expects in its
            // buffers.
            uint16_t wide = static_cast<uint16_t>(s * 257);
            auto* raw = reinterpret_cast<uint8_t*>(&wide);
            bytes.insert(bytes.end(), raw, raw + 2);
        } else {
            bytes.push_back(static_cast<uint8_t>(s));
        }
    }
}

// Has to run before any pixel data, since libtiff works out tile and scanline sizes from these
// tags. The samples count must include the alpha sample that EXTRASAMPLES describes.
void tiffTags(TIFF* tiff, const TiffLayout& layout, uint16_t samples) {
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, layout.bits);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, layout.photometric);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, layout.compression);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, layout.separatePlanes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    if (layout.alpha != 0) {
        uint16_t kind = static_cast<uint16_t>(layout.alpha);
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &kind);
    }
    if (layout.photometric == PHOTOMETRIC_PALETTE) {
        // libtiff reads 2 to the power of BitsPerSample entries from each map, which is 256 for
        // 8-bit indexes, so that tag is set earlier. Entries beyond the palette stay zero.
        static uint16_t maps[3][256] = {};
        for (int k = 0; k < 8; ++k) {
            maps[0][k] = static_cast<uint16_t>(kPalette[k].r * 257);
            maps[1][k] = static_cast<uint16_t>(kPalette[k].g * 257);
            maps[2][k] = static_cast<uint16_t>(kPalette[k].b * 257);
        }
        TIFFSetField(tiff, TIFFTAG_COLORMAP, maps[0], maps[1], maps[2]);
    }
    if (layout.tiled) {
        // The same 16 is built into the loops and offsets of writeTiles, so both must change
        // together.
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16);
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 4);
    }
}

// Tiles of 16 × 16, those at the right and bottom edges partly outside the image.
void writeTiles(TIFF* tiff, const TiffLayout& layout, Content content) {
    std::vector<uint8_t> tile(static_cast<size_t>(TIFFTileSize(tiff)));
    size_t pixelBytes = tile.size() / (16 * 16);
    for (uint32_t top = 0; top < kHeight; top += 16)
        for (uint32_t left = 0; left < kWidth; left += 16) {
            // Clearing keeps the previous tile's pixels out of the part of an edge tile that lies
            // outside the image.
            std::fill(tile.begin(), tile.end(), 0);
            for (uint32_t y = top; y < std::min(top + 16, kHeight); ++y)
                for (uint32_t x = left; x < std::min(left + 16, kWidth); ++x) {
                    std::vector<uint8_t> bytes;
                    putSamples(tiffPixel(layout, content, x, y), layout.bits, bytes);
                    // Offsets count within the tile, not the image: row 1, column 2 at 3 bytes per
                    // pixel lands at (16 + 2) * 3 = 54.
                    std::copy(bytes.begin(), bytes.end(), &tile[((y - top) * 16 + (x - left)) * pixelBytes]);
                }
            TIFFWriteTile(tiff, tile.data(), left, top, 0, 0);
        }
}

void writeStrips(TIFF* tiff, const TiffLayout& layout, Content content, uint16_t samples) {
    uint16_t planes = layout.separatePlanes ? samples : 1;
    // Separate planes are written one after another, each covering all rows, and take one sample
    // from every pixel. Otherwise there is a single pass and whole pixels go out together.
    for (uint16_t plane = 0; plane < planes; ++plane)
        for (uint32_t y = 0; y < kHeight; ++y) {
            std::vector<uint8_t> bytes;
            for (uint32_t x = 0; x < kWidth; ++x) {
                std::vector<uint16_t> pixel = tiffPixel(layout, content, x, y);
                if (layout.separatePlanes) pixel = {pixel[plane]};
                putSamples(pixel, layout.bits, bytes);
            }
            TIFFWriteScanline(tiff, bytes.data(), y, plane);
        }
}

}  // namespace

void writeTiff(const std::string& path, TiffLayout layout, Content content) {
    TIFF* tiff = TIFFOpen(path.c_str(), layout.bigTiff ? "w8" : "w");
    if (tiff == nullptr) throw std::runtime_error("cannot write " + path);
    // The sample count is taken from an actual pixel, so the tag agrees with the data: 1 for
    // palette, 4 for RGB with alpha.
    auto samples = static_cast<uint16_t>(tiffPixel(layout, content, 0, 0).size());
    tiffTags(tiff, layout, samples);
    if (layout.tiled)
        writeTiles(tiff, layout, content);
    else
        writeStrips(tiff, layout, content, samples);
    // Closing also writes out buffered data and the tag directory, so the file is not complete
    // before this.
    TIFFClose(tiff);
}
#endif

}  // namespace fixtures
