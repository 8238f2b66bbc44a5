/*
 * Loads and saves the benchmark's pictures, reads its numeric arguments and selects the codec's
 * block coder. Both loaders return packed RGB rows, three bytes a pixel, which savePpm writes
 * unchanged behind a header. Errors found here do not return to the caller: they go through fail,
 * which ends the process with status 1.
 */
#include "bench_util.h"

#include <cstdlib>

#include "codec/ncs.h"
#include "platform/ncs/ncs_ext.h"

// After <cstdio>: jpeglib.h takes size_t and FILE as declared.
#include <jpeglib.h>

namespace bench {

void fail(const std::string& what) {
    std::fprintf(stderr, "ncs_bench: %s\n", what.c_str());
    std::exit(1);
}

Rgb loadJpeg(const char* path, unsigned scaleDenominator) {
    FilePtr file(std::fopen(path, "rb"));
    if (!file) fail(std::string("cannot open ") + path);
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file.get());
    jpeg_read_header(&info, TRUE);
    // Set between the header, whose reading resets these fields to defaults, and the start, which
    // fixes the output size: 4000 columns at denominator 2 give 2000.
    info.out_color_space = JCS_RGB;
    info.scale_num = 1;
    info.scale_denom = scaleDenominator;
    jpeg_start_decompress(&info);
    Rgb image{info.output_width, info.output_height, {}};
    image.pixels.resize(size_t{image.width} * image.height * 3);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = image.pixels.data() + size_t{info.output_scanline} * image.width * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return image;
}

Rgb loadPpm(const char* path) {
    FilePtr file(std::fopen(path, "rb"));
    Rgb image;
    unsigned maxValue = 0;
    if (!file ||
        std::fscanf(file.get(), "P6 %u %u %u", &image.width, &image.height, &maxValue) != 3 ||
        maxValue != 255 || std::fgetc(file.get()) == EOF || image.width > (1u << 16) ||
        image.height > (1u << 16))
        fail(std::string("not an 8-bit PPM of at most 65536 a side: ") + path);
    // The header check has consumed the one byte after 255, so reading starts at the first pixel.
    image.pixels.resize(size_t{image.width} * image.height * 3);
    if (std::fread(image.pixels.data(), 1, image.pixels.size(), file.get()) != image.pixels.size())
        fail(std::string("truncated PPM: ") + path);
    return image;
}

void savePpm(const Rgb& image, const char* path) {
    FilePtr file(std::fopen(path, "wb"));
    if (!file) fail(std::string("cannot create ") + path);
    std::fprintf(file.get(), "P6\n%u %u\n255\n", image.width, image.height);
    // The file is released to fclose by hand because buffered bytes may fail to reach the disk
    // only at closing.
    if (std::fwrite(image.pixels.data(), 1, image.pixels.size(), file.get()) !=
            image.pixels.size() ||
        std::fclose(file.release()) != 0)
        fail(std::string("cannot write ") + path);
}

uint32_t mirrored(uint64_t i, uint32_t n) {
    // One period is the source forwards, then backwards: n = 3 gives 0, 1, 2, 2, 1, 0. n must not
    // be zero; 64 bits keep 2n from wrapping.
    uint64_t k = i % (2 * uint64_t{n});
    return static_cast<uint32_t>(k < n ? k : 2 * uint64_t{n} - 1 - k);
}

long msSince(Clock::time_point start) {
    return long(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

uint32_t number(const char* text, uint32_t min, uint32_t max, const char* what) {
    char* end = nullptr;
    unsigned long long value = std::strtoull(text, &end, 10);
    // strtoull would skip leading blanks and accept a sign, wrapping "-1" to a huge value, so the
    // first character must be a digit. Overflow yields its largest value, which exceeds max.
    if (text[0] < '0' || text[0] > '9' || *end != '\0' || value < min || value > max)
        fail(std::string("bad ") + what + ": " + text);
    return static_cast<uint32_t>(value);
}

}  // namespace bench

namespace bench {

void setBlockCoder(const char* name) {
    const std::string coder = name ? name : "classic";
    if (coder != "classic" && coder != "ht") fail("the coder is classic or ht");
    // A null name also makes this call, with classic.
    if (NCSEcwSetBlockCoder(coder == "ht" ? NCS_CODER_HIGH_THROUGHPUT : NCS_CODER_CLASSIC) !=
        NCS_SUCCESS)
        fail("this build has no such coder");
}

}  // namespace bench
