/*
 * Each supported layout is written from the same computed pattern: patternBgr builds the whole
 * image in memory as blue-green-red rows, and writePattern picks the writer that encodes it. Plain
 * PNG and JPEG go through the image layer's writers, while interlaced PNG and TIFF call libpng and
 * libtiff directly. PPM and TIFF take red first, so their rows pass through rgbRow. Files are held
 * by owning pointers, so a writer that throws still closes its file.
 */
#include "layout_fixtures.h"

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "tools/imagefiles/image_files.h"

#if IMAGEFILES_HAVE_PNG
#include <png.h>
#endif
#if IMAGEFILES_HAVE_TIFF
#include <tiffio.h>
#endif

namespace layouts {
namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File create(const std::string& path) {
    File file(std::fopen(path.c_str(), "wb"));
    if (!file) throw std::runtime_error("cannot write " + path);
    return file;
}

// Returns row y as a new red-green-blue copy. The index 2 - c mirrors each pixel: c = 0 takes byte
// 2, red, and c = 2 takes byte 0, blue. y must be below the image's height.
std::vector<uint8_t> rgbRow(const std::vector<uint8_t>& bgr, uint32_t width, uint32_t y) {
    std::vector<uint8_t> rgb(size_t{3} * width);
    const uint8_t* line = &bgr[size_t{3} * width * y];
    for (size_t x = 0; x < width; ++x)
        for (size_t c = 0; c < 3; ++c) rgb[3 * x + c] = line[3 * x + 2 - c];
    return rgb;
}

// Through the image layer's own writers, which write top down.
void writeThroughLayer(const std::string& path, imagefiles::Format format, uint32_t width, uint32_t height) {
    const std::vector<uint8_t> bgr = patternBgr(width, height);
    File file = create(path);
    // The callback hands out pointers into bgr, so bgr has to outlive this call.
    imagefiles::writeImage(file.get(), format, {width, height},
                           [&](uint32_t y) { return &bgr[size_t{3} * width * y]; });
}

#if IMAGEFILES_HAVE_PNG
void writeInterlacedPng(const std::string& path, uint32_t width, uint32_t height) {
    const std::vector<uint8_t> bgr = patternBgr(width, height);
    File file = create(path);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here. bgr, file, png and info are set before this
    // point and not reassigned by the writing steps, so they are still valid for the cleanup and
    // the throw.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("cannot write " + path);
    }
    png_init_io(png, file.get());
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_ADAM7, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // libpng swaps to red-green-blue in its own copy of each row, so bgr stays unchanged for the
    // next pass.
    png_set_bgr(png);
    // Gives 7 for Adam7. Every pass is handed all the full rows, and libpng picks out the pixels
    // that belong to it.
    int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass)
        for (uint32_t y = 0; y < height; ++y)
            png_write_row(png, const_cast<png_bytep>(&bgr[size_t{3} * width * y]));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
}
#endif

#if IMAGEFILES_HAVE_TIFF
// TIFFClose also writes out pending data and the directory, so the file is complete only once the
// owning pointer is gone.
struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

// Sets the tags that strips and tiles share. The caller must add the strip or tile size before
// writing any pixels.
std::unique_ptr<TIFF, TiffCloser> tiffFor(const std::string& path, uint32_t width, uint32_t height,
                                          uint16_t orientation) {
    std::unique_ptr<TIFF, TiffCloser> tiff(TIFFOpen(path.c_str(), "w"));
    if (!tiff) throw std::runtime_error("cannot write " + path);
    TIFFSetField(tiff.get(), TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff.get(), TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff.get(), TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff.get(), TIFFTAG_ORIENTATION, orientation);
    return tiff;
}

// Strips of 16 rows; bottom up, the file's first row is the image's last.
void writeStripTiff(const std::string& path, uint32_t width, uint32_t height, bool bottomUp) {
    const std::vector<uint8_t> bgr = patternBgr(width, height);
    auto tiff = tiffFor(path, width, height, bottomUp ? ORIENTATION_BOTLEFT : ORIENTATION_TOPLEFT);
    TIFFSetField(tiff.get(), TIFFTAG_ROWSPERSTRIP, 16);
    for (uint32_t k = 0; k < height; ++k) {
        // File rows are written in ascending order either way; only the source row changes. Bottom
        // up with height 1500, k = 0 takes pattern row 1499 and k = 1499 takes row 0, matching the
        // orientation tag.
        std::vector<uint8_t> rgb = rgbRow(bgr, width, bottomUp ? height - 1 - k : k);
        if (TIFFWriteScanline(tiff.get(), rgb.data(), k, 0) < 0) throw std::runtime_error("cannot write " + path);
    }
}

void writeTiledTiff(const std::string& path, uint32_t width, uint32_t height) {
    constexpr uint32_t kTile = 64;
    const std::vector<uint8_t> bgr = patternBgr(width, height);
    auto tiff = tiffFor(path, width, height, ORIENTATION_TOPLEFT);
    TIFFSetField(tiff.get(), TIFFTAG_TILEWIDTH, kTile);
    TIFFSetField(tiff.get(), TIFFTAG_TILELENGTH, kTile);
    std::vector<uint8_t> tile(size_t{3} * kTile * kTile);
    for (uint32_t top = 0; top < height; top += kTile)
        for (uint32_t left = 0; left < width; left += kTile) {
            // The buffer is reused and TIFF stores edge tiles at full size, so clearing it keeps
            // the previous tile's pixels out of the padding. At 200 x 1500 the last column of
            // tiles holds 8 image columns and the last row of tiles 28 image rows.
            std::fill(tile.begin(), tile.end(), 0);
            for (uint32_t y = top; y < std::min(height, top + kTile); ++y) {
                std::vector<uint8_t> rgb = rgbRow(bgr, width, y);
                for (uint32_t x = left; x < std::min(width, left + kTile); ++x)
                    for (size_t c = 0; c < 3; ++c)
                        tile[3 * (size_t{y - top} * kTile + (x - left)) + c] = rgb[size_t{3} * x + c];
            }
            if (TIFFWriteTile(tiff.get(), tile.data(), left, top, 0, 0) < 0)
                throw std::runtime_error("cannot write " + path);
        }
}
#endif

}  // namespace

// The casts keep the low 8 bits, so the values wrap. At x = 100, y = 40, blue is 500, stored as
// 244; green is 126; red is 510, stored as 254.
std::vector<uint8_t> patternBgr(uint32_t width, uint32_t height) {
    std::vector<uint8_t> bgr(size_t{3} * width * height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* pixel = &bgr[3 * (size_t{y} * width + x)];
            pixel[0] = static_cast<uint8_t>((x * y) >> 3);
            pixel[1] = static_cast<uint8_t>(y * 3 + (x >> 4));
            pixel[2] = static_cast<uint8_t>(x * 5 + (y >> 2));
        }
    return bgr;
}

std::string patternPpm(uint32_t width, uint32_t height) {
    const std::vector<uint8_t> bgr = patternBgr(width, height);
    std::string data = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    for (uint32_t y = 0; y < height; ++y) {
        std::vector<uint8_t> rgb = rgbRow(bgr, width, y);
        data.append(rgb.begin(), rgb.end());
    }
    return data;
}

// The HAVE macros are used as values here, so they must be defined even when 0. A new layout
// without its own case would be answered as TIFF.
bool layoutBuilt(Layout layout) {
    switch (layout) {
    case Layout::ppm:
        return true;
    case Layout::png:
    case Layout::pngInterlaced:
        return IMAGEFILES_HAVE_PNG != 0;
    case Layout::jpeg:
        return imagefiles::formatBuiltIn(imagefiles::Format::jpeg);
    default:
        return IMAGEFILES_HAVE_TIFF != 0;
    }
}

bool writePattern(const std::string& path, Layout layout, uint32_t width, uint32_t height) {
    switch (layout) {
    case Layout::ppm: {
        const std::string data = patternPpm(width, height);
        File file = create(path);
        // A short write gives false here, whereas a file that cannot be opened throws from create.
        return std::fwrite(data.data(), 1, data.size(), file.get()) == data.size();
    }
    case Layout::png:
        // Tested before anything is opened, so an absent format leaves no empty file behind.
        if (!imagefiles::formatBuiltIn(imagefiles::Format::png)) return false;
        writeThroughLayer(path, imagefiles::Format::png, width, height);
        return true;
    case Layout::jpeg:
        if (!imagefiles::formatBuiltIn(imagefiles::Format::jpeg)) return false;
        writeThroughLayer(path, imagefiles::Format::jpeg, width, height);
        return true;
#if IMAGEFILES_HAVE_PNG
    case Layout::pngInterlaced:
        writeInterlacedPng(path, width, height);
        return true;
#endif
#if IMAGEFILES_HAVE_TIFF
    case Layout::tiffStrips:
        writeStripTiff(path, width, height, false);
        return true;
    case Layout::tiffTiles:
        writeTiledTiff(path, width, height);
        return true;
    case Layout::tiffBottomUp:
        writeStripTiff(path, width, height, true);
        return true;
#endif
    // Reached by the layouts whose cases are compiled out.
    default:
        return false;
    }
}

}  // namespace layouts
