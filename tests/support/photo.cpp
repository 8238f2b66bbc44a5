/*
 * Decodes JPEG files, whole or cropped, into blue-green-red images through libjpeg, and compares
 * or shrinks them with the sample functions of testimage. Both loaders share one decode routine,
 * which turns libjpeg's fatal errors into exceptions and leaves the clean-up to destructors.
 */
#include "photo.h"

#include "image.h"

#include <jpeglib.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace photo {
namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// libjpeg requires that error_exit not return to it; its default handler would end the program.
[[noreturn]] void jpegFailed(j_common_ptr) { throw std::runtime_error("cannot decode the JPEG"); }

// A width or height of 0 takes the rest of the picture.
Image decode(const std::string& path, uint32_t left, uint32_t top, uint32_t width, uint32_t height) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) throw std::runtime_error("cannot open " + path);
    jpeg_decompress_struct decoder{};
    jpeg_error_mgr errors{};
    decoder.err = jpeg_std_error(&errors);
    errors.error_exit = jpegFailed;
    jpeg_create_decompress(&decoder);
    // Declared after file, so the decoder is destroyed before the file it reads from is closed,
    // also when an exception unwinds.
    std::unique_ptr<jpeg_decompress_struct, void (*)(jpeg_decompress_struct*)> guard(
        &decoder, [](jpeg_decompress_struct* d) { jpeg_destroy_decompress(d); });
    jpeg_stdio_src(&decoder, file.get());
    jpeg_read_header(&decoder, TRUE);
    // Set after the header is read, because jpeg_read_header fills in a default, and before
    // decompression starts, which fixes the output format. JCS_EXT_BGR is a libjpeg-turbo
    // extension.
    decoder.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&decoder);
    // The min keeps the unsigned subtraction from wrapping when left lies beyond the picture; the
    // check below then throws.
    if (width == 0) width = decoder.output_width - std::min(left, decoder.output_width);
    if (height == 0) height = decoder.output_height - std::min(top, decoder.output_height);
    if (left + width > decoder.output_width || top + height > decoder.output_height)
        throw std::runtime_error("crop outside " + path);

    // Only the crop's columns are decoded and the rows above it are skipped.
    JDIMENSION x = left, decodedWidth = width;
    // Moves x left to a block boundary and widens decodedWidth to match, so line must be sized
    // from the new width.
    jpeg_crop_scanline(&decoder, &x, &decodedWidth);
    jpeg_skip_scanlines(&decoder, top);
    Image image;
    image.width = width;
    image.height = height;
    image.bgr.resize(size_t{width} * height * 3);
    std::vector<uint8_t> line(size_t{decodedWidth} * 3);
    for (uint32_t y = 0; y < height; ++y) {
        JSAMPROW rows[1] = {line.data()};
        jpeg_read_scanlines(&decoder, rows, 1);
        // Drops the extra columns on the left: with left 100 and x 96, copying starts 4 pixels, or
        // 12 bytes, into the line.
        std::copy_n(line.data() + size_t{left - x} * 3, size_t{width} * 3, image.row(y));
    }
    // jpeg_finish_decompress would raise an error when rows below the crop are still unread;
    // aborting doesn't.
    jpeg_abort_decompress(&decoder);
    return image;
}

}  // namespace

std::string naturePhoto(const std::string& name) {
    return "/usr/share/backgrounds/mate/nature/" + name;
}

Image loadJpeg(const std::string& path) { return decode(path, 0, 0, 0, 0); }

Image loadJpegCrop(const std::string& path, uint32_t left, uint32_t top, uint32_t width,
                   uint32_t height) {
    // decode takes 0 to mean the rest of the picture, so an empty crop must be refused here.
    if (width == 0 || height == 0) throw std::runtime_error("empty crop");
    return decode(path, left, top, width, height);
}

double psnr(const Image& a, const Image& b) {
    if (a.width != b.width || a.height != b.height || a.bgr.size() != b.bgr.size())
        throw std::runtime_error("images of different sizes");
    return testimage::psnrOf(a.bgr.data(), b.bgr.data(), a.bgr.size());
}

Image areaAverage(const Image& source, uint32_t width, uint32_t height) {
    Image out;
    out.width = width;
    out.height = height;
    out.bgr.resize(size_t{width} * height * 3);
    testimage::areaAverageOf(source.bgr.data(), source.width, 3, 0, 0, source.width, source.height,
                             out.bgr.data(), width, height);
    return out;
}

}  // namespace photo
