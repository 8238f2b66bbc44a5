// The image layer: every format and colour type it reads, what it writes, and the words
// of its failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "image_fixtures.h"
#include "temp_dir.h"
#include "tools/imagefiles/image_files.h"

#if IMAGEFILES_HAVE_PNG
#include <png.h>
#endif
#if IMAGEFILES_HAVE_TIFF
#include <tiffio.h>
#endif
#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

using fixtures::Content;
using fixtures::kHeight;
using fixtures::kWidth;
using imagefiles::Format;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

FilePtr openFile(const std::string& path, const char* mode) {
    FilePtr file(std::fopen(path.c_str(), mode));
    if (!file) throw std::runtime_error("cannot open " + path);
    return file;
}

struct Decoded {
    Format format{};
    imagefiles::Size size;
    std::vector<uint8_t> bgr;
    imagefiles::ReadNotes notes;
    uint64_t progressCalls = 0;
    uint64_t lastDone = 0;
    uint64_t lastTotal = 0;
};

Decoded decode(std::FILE* stream) {
    Decoded out;
    std::unique_ptr<imagefiles::ImageReader> reader = imagefiles::openImage(stream);
    out.format = reader->format();
    out.size = reader->size();
    out.bgr.resize(size_t{out.size.width} * out.size.height * 3);
    reader->readRows([&](uint32_t y) { return &out.bgr[size_t{y} * out.size.width * 3]; },
                     [&](uint64_t done, uint64_t total) {
                         ++out.progressCalls;
                         out.lastDone = done;
                         out.lastTotal = total;
                     });
    out.notes = reader->notes();
    return out;
}

Decoded decodeFile(const std::string& path) { return decode(openFile(path, "rb").get()); }

// The message of the ImageError that reading the file throws, or "" when none does.
std::string readFailure(const std::string& path) {
    try {
        decodeFile(path);
    } catch (const imagefiles::ImageError& error) {
        return error.what();
    }
    return "";
}

struct Difference {
    double mean = 0;
    int largest = 0;
};

Difference compare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    Difference d;
    if (a.size() != b.size() || a.empty()) return {1e9, 255};
    for (size_t k = 0; k < a.size(); ++k) {
        int delta = std::abs(int{a[k]} - int{b[k]});
        d.mean += delta;
        d.largest = std::max(d.largest, delta);
    }
    d.mean /= static_cast<double>(a.size());
    return d;
}

// ---- Reading every format and colour type -------------------------------------------

struct ReadCase {
    std::string name;
    Format format;
    Content content;
    bool alpha;  // the file has an alpha channel or transparent colours
    std::function<void(const std::string& path)> write;
    double meanTolerance;
    int largestTolerance;
};

void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

std::string pnmWriter(const std::string& path, const std::string& text) {
    FilePtr file = openFile(path, "wb");
    std::fwrite(text.data(), 1, text.size(), file.get());
    return path;
}

std::vector<ReadCase> readCases() {
    std::vector<ReadCase> cases;
    // Few levels round the 8-bit samples: by half a level at most.
    auto pnm = [&](std::string name, bool plain, Content content, uint32_t maxValue) {
        int rounding = static_cast<int>(255 / maxValue / 2 + 1);
        cases.push_back({std::move(name), Format::pnm, content, false,
                         [=](const std::string& path) { pnmWriter(path, fixtures::pnmFile(plain, content, maxValue)); },
                         rounding / 2.0, rounding});
    };
    pnm("P6", false, Content::colour, 255);
    pnm("P5", false, Content::grey, 255);
    pnm("P6_maxval_65535", false, Content::colour, 65535);
    pnm("P5_maxval_1000", false, Content::grey, 1000);
    pnm("P3_comments", true, Content::colour, 255);
    pnm("P3_maxval_65535", true, Content::colour, 65535);
    pnm("P2_comments_maxval_65535", true, Content::grey, 65535);
    pnm("P2_maxval_15", true, Content::grey, 15);
#if IMAGEFILES_HAVE_PNG
    auto png = [&](std::string name, fixtures::PngLayout layout, Content content, bool alpha) {
        cases.push_back({std::move(name), Format::png, content, alpha,
                         [=](const std::string& path) { fixtures::writePng(path, layout, content, alpha); }, 0.0,
                         1});
    };
    png("png_rgb", {PNG_COLOR_TYPE_RGB, 8}, Content::colour, false);
    png("png_rgb_16bit", {PNG_COLOR_TYPE_RGB, 16}, Content::colour, false);
    png("png_rgb_interlaced", {PNG_COLOR_TYPE_RGB, 8, true}, Content::colour, false);
    png("png_grey", {PNG_COLOR_TYPE_GRAY, 8}, Content::grey, false);
    png("png_palette", {PNG_COLOR_TYPE_PALETTE, 8}, Content::palette, false);
    png("png_rgba", {PNG_COLOR_TYPE_RGB_ALPHA, 8}, Content::colour, true);
    png("png_rgba_16bit", {PNG_COLOR_TYPE_RGB_ALPHA, 16}, Content::colour, true);
    cases.back().meanTolerance = 0.5;  // blended at 16 bits, then rounded once: by 1 from the 8-bit blend
    png("png_rgba_interlaced", {PNG_COLOR_TYPE_RGB_ALPHA, 8, true}, Content::colour, true);
    png("png_grey_alpha", {PNG_COLOR_TYPE_GRAY_ALPHA, 8}, Content::grey, true);
    png("png_palette_trns", {PNG_COLOR_TYPE_PALETTE, 8}, Content::palette, true);
#endif
#if IMAGEFILES_HAVE_JPEG
    auto jpeg = [&](std::string name, fixtures::JpegInk ink, Content content) {
        cases.push_back({std::move(name), Format::jpeg, content, false,
                         [=](const std::string& path) { fixtures::writeJpeg(path, ink, content); }, 3.0, 40});
    };
    jpeg("jpeg_rgb", fixtures::JpegInk::rgb, Content::colour);
    jpeg("jpeg_grey", fixtures::JpegInk::grey, Content::grey);
    jpeg("jpeg_cmyk", fixtures::JpegInk::cmyk, Content::colour);
    jpeg("jpeg_adobe_inverted_cmyk", fixtures::JpegInk::adobeCmyk, Content::colour);
    jpeg("jpeg_ycck", fixtures::JpegInk::ycck, Content::colour);
#endif
#if IMAGEFILES_HAVE_TIFF
    auto tiff = [&](std::string name, fixtures::TiffLayout layout, Content content, int largest = 1) {
        cases.push_back({std::move(name), Format::tiff, content, layout.alpha != 0,
                         [=](const std::string& path) { fixtures::writeTiff(path, layout, content); }, 0.0,
                         largest});
    };
    tiff("tiff_rgb_strips", {PHOTOMETRIC_RGB}, Content::colour);
    tiff("tiff_rgb_tiles", {PHOTOMETRIC_RGB, 8, 0, true}, Content::colour);
    tiff("tiff_rgb_16bit", {PHOTOMETRIC_RGB, 16}, Content::colour);
    tiff("tiff_rgb_deflate", {PHOTOMETRIC_RGB, 8, 0, false, false, false, COMPRESSION_ADOBE_DEFLATE}, Content::colour);
    tiff("tiff_rgb_lzw_tiles", {PHOTOMETRIC_RGB, 8, 0, true, false, false, COMPRESSION_LZW}, Content::colour);
    tiff("tiff_rgb_separate_planes", {PHOTOMETRIC_RGB, 8, 0, false, true}, Content::colour);
    tiff("tiff_bigtiff", {PHOTOMETRIC_RGB, 8, 0, false, false, true}, Content::colour);
    tiff("tiff_grey", {PHOTOMETRIC_MINISBLACK}, Content::grey);
    tiff("tiff_grey_tiles", {PHOTOMETRIC_MINISBLACK, 8, 0, true}, Content::grey);
    tiff("tiff_min_is_white", {PHOTOMETRIC_MINISWHITE}, Content::grey);
    tiff("tiff_palette", {PHOTOMETRIC_PALETTE}, Content::palette);
    tiff("tiff_palette_tiles", {PHOTOMETRIC_PALETTE, 8, 0, true}, Content::palette);
    tiff("tiff_cmyk", {PHOTOMETRIC_SEPARATED}, Content::colour, 3);
    tiff("tiff_rgba_unassociated", {PHOTOMETRIC_RGB, 8, EXTRASAMPLE_UNASSALPHA}, Content::colour);
    tiff("tiff_rgba_associated", {PHOTOMETRIC_RGB, 8, EXTRASAMPLE_ASSOCALPHA}, Content::colour, 2);
    tiff("tiff_rgba_tiles", {PHOTOMETRIC_RGB, 8, EXTRASAMPLE_UNASSALPHA, true}, Content::colour);
    tiff("tiff_rgba_separate_planes", {PHOTOMETRIC_RGB, 8, EXTRASAMPLE_UNASSALPHA, false, true}, Content::colour, 2);
    tiff("tiff_grey_alpha", {PHOTOMETRIC_MINISBLACK, 8, EXTRASAMPLE_UNASSALPHA}, Content::grey);
#endif
    return cases;
}

class ReadFormat : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadFormat, GivesEveryPixelWithAlphaOverWhite) {
    const ReadCase& c = GetParam();
    scratch::TempDir dir;
    std::string path = dir.file("fixture");
    c.write(path);
    Decoded image = decodeFile(path);

    EXPECT_EQ(image.format, c.format);
    EXPECT_EQ(image.size.width, kWidth);
    EXPECT_EQ(image.size.height, kHeight);
    Difference d = compare(image.bgr, fixtures::expectedBgr(c.content, c.alpha));
    EXPECT_LE(d.mean, c.meanTolerance + 0.5);
    EXPECT_LE(d.largest, c.largestTolerance);
    EXPECT_EQ(image.notes.alphaCompositedOverWhite, c.alpha);
    EXPECT_EQ(image.notes.warning, "");
    if (c.alpha && c.content != Content::palette) {
        // Pixel (0, 0) is 10/255 opaque: it comes out near white.
        for (int k = 0; k < 3; ++k) EXPECT_GE(image.bgr[k], 230) << "channel " << k;
    }
    EXPECT_EQ(image.lastDone, image.lastTotal);
    EXPECT_GE(image.progressCalls, kHeight);
}

INSTANTIATE_TEST_SUITE_P(Formats, ReadFormat, ::testing::ValuesIn(readCases()),
                         [](const ::testing::TestParamInfo<ReadCase>& param) { return param.param.name; });

// ---- Writing, and reading back what was written --------------------------------------

std::vector<uint8_t> colourBgr() { return fixtures::expectedBgr(Content::colour, false); }

void writeColour(std::FILE* stream, Format format, std::vector<uint64_t>* progress = nullptr) {
    std::vector<uint8_t> bgr = colourBgr();
    imagefiles::writeImage(
        stream, format, {kWidth, kHeight}, [&](uint32_t y) { return &bgr[size_t{y} * kWidth * 3]; },
        [&](uint64_t done, uint64_t total) {
            if (progress != nullptr && total == kHeight) progress->push_back(done);
        });
}

std::vector<Format> builtIn() {
    std::vector<Format> formats;
    for (const imagefiles::FormatInfo& info : imagefiles::builtInFormats()) formats.push_back(info.format);
    return formats;
}

std::string formatTestName(const ::testing::TestParamInfo<Format>& info) {
    return imagefiles::formatName(info.param);
}

class WriteFormat : public ::testing::TestWithParam<Format> {};

TEST_P(WriteFormat, ReadsBackWhatItWrote) {
    scratch::TempDir dir;
    std::string path = dir.file("written");
    std::vector<uint64_t> progress;
    writeColour(openFile(path, "wb").get(), GetParam(), &progress);
    Decoded image = decodeFile(path);

    EXPECT_EQ(image.format, GetParam());
    ASSERT_EQ(image.size.width, kWidth);
    ASSERT_EQ(image.size.height, kHeight);
    Difference d = compare(image.bgr, colourBgr());
    bool lossy = GetParam() == Format::jpeg;
    EXPECT_LE(d.mean, lossy ? 3.0 : 0.0);
    EXPECT_LE(d.largest, lossy ? 40 : 0);
    ASSERT_EQ(progress.size(), kHeight);
    EXPECT_EQ(progress.front(), 1u);
    EXPECT_EQ(progress.back(), kHeight);
}

#ifndef _WIN32
// A pipe in both directions: standard output and standard input cannot seek.
TEST_P(WriteFormat, WritesToAndReadsFromAPipe) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    FilePtr reading(fdopen(ends[0], "rb"));
    std::thread writer([&] {
        FilePtr writing(fdopen(ends[1], "wb"));
        writeColour(writing.get(), GetParam());
    });
    Decoded image;
    std::string failure;
    try {
        image = decode(reading.get());
    } catch (const imagefiles::ImageError& error) {
        failure = error.what();
    }
    writer.join();
    ASSERT_EQ(failure, "");
    EXPECT_LE(compare(image.bgr, colourBgr()).mean, GetParam() == Format::jpeg ? 3.0 : 0.0);
}

// A full disk is reported with the system's words.
TEST_P(WriteFormat, ReportsAFullDisk) {
    FilePtr full(std::fopen("/dev/full", "wb"));
    if (!full) GTEST_SKIP() << "no /dev/full";
    try {
        writeColour(full.get(), GetParam());
        FAIL() << "no error";
    } catch (const imagefiles::ImageError& error) {
        EXPECT_NE(std::string(error.what()).find("No space left on device"), std::string::npos) << error.what();
    }
}
#endif

INSTANTIATE_TEST_SUITE_P(Formats, WriteFormat, ::testing::ValuesIn(builtIn()), formatTestName);

// ---- Damaged and foreign files --------------------------------------------------------

struct BadCase {
    std::string name;
    std::function<std::vector<uint8_t>(const scratch::TempDir& dir)> bytes;
    std::string expected;  // part of the message
};

void PrintTo(const BadCase& c, std::ostream* out) { *out << c.name; }

std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// The first part of a fixture file: keepPerMille of every 1000 bytes, or at most
// keepBytes.
std::function<std::vector<uint8_t>(const scratch::TempDir&)> truncated(std::function<void(const std::string&)> write,
                                                                      size_t keepPerMille, size_t keepBytes = SIZE_MAX) {
    return [=](const scratch::TempDir& dir) {
        std::string path = dir.file("whole");
        write(path);
        std::vector<uint8_t> bytes = fixtures::readFile(path);
        bytes.resize(std::min(bytes.size() * keepPerMille / 1000, keepBytes));
        return bytes;
    };
}

std::vector<BadCase> badCases() {
    std::vector<BadCase> cases;
    auto literal = [](const std::string& t) { return [=](const scratch::TempDir&) { return bytesOf(t); }; };
    cases.push_back({"empty", literal(""), "is empty"});
    cases.push_back({"garbage", literal("GIF89a and then some"), "is not an image this program reads"});
    cases.push_back({"pbm", literal("P4\n8 8\n"), "PBM (black and white) image, which this program does not read"});
    cases.push_back({"pnm_header_cut", literal("P6\n37 "), "is truncated: its PNM header ends before the height"});
    cases.push_back({"pnm_width_garbage", literal("P6\n3x 2\n255\n"), "damaged PNM header: its width is not a number"});
    cases.push_back({"pnm_maxval_zero", literal("P5\n2 2\n0\n"), "maximum value 0 is outside 1 to 65535"});
    cases.push_back({"pnm_no_pixels", literal("P5\n0 2\n255\n"), "has no pixels (0 x 2)"});
    cases.push_back({"plain_pnm_letter", literal("P2\n2 2\n255\n1 2\n3 x\n"), "something other than a number"});
    cases.push_back({"plain_pnm_over_maxval", literal("P2\n2 1\n100\n5 101\n"), "sample 101 above its maximum value 100"});
    for (bool plain : {false, true}) {
        std::string text = fixtures::pnmFile(plain, Content::colour, 255);
        cases.push_back({plain ? "P3_truncated" : "P6_truncated",
                         [=](const scratch::TempDir&) { return bytesOf(text.substr(0, text.size() / 2)); },
                         "is truncated at line "});
    }
#if IMAGEFILES_HAVE_PNG
    auto png = [](const std::string& path) {
        fixtures::writePng(path, {PNG_COLOR_TYPE_RGB, 8}, Content::colour, false);
    };
    cases.push_back({"png_truncated", truncated(png, 500), "is truncated"});
    cases.push_back({"png_header_cut", truncated(png, 1000, 20), "is truncated"});
#endif
#if IMAGEFILES_HAVE_JPEG
    auto jpeg = [](const std::string& path) { fixtures::writeJpeg(path, fixtures::JpegInk::rgb, Content::colour); };
    cases.push_back({"jpeg_truncated", truncated(jpeg, 700), "is truncated"});
    cases.push_back({"jpeg_header_cut", truncated(jpeg, 1000, 100), "is truncated"});
#endif
#if IMAGEFILES_HAVE_TIFF
    auto strips = [](const std::string& path) { fixtures::writeTiff(path, {PHOTOMETRIC_RGB}, Content::colour); };
    auto tiles = [](const std::string& path) {
        fixtures::writeTiff(path, {PHOTOMETRIC_RGB, 8, 0, true}, Content::colour);
    };
    cases.push_back({"tiff_strips_truncated", truncated(strips, 500), "is truncated"});
    cases.push_back({"tiff_tiles_truncated", truncated(tiles, 500), "is truncated"});
    cases.push_back({"tiff_header_only", literal(std::string("II*\0\x08\0\0\0", 8)), "is truncated"});
#endif
    return cases;
}

class BadFile : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadFile, SaysWhatIsWrong) {
    scratch::TempDir dir;
    std::string path = dir.write("bad", GetParam().bytes(dir));
    std::string failure = readFailure(path);
    EXPECT_NE(failure.find(GetParam().expected), std::string::npos) << "message: " << failure;
}

INSTANTIATE_TEST_SUITE_P(Files, BadFile, ::testing::ValuesIn(badCases()),
                         [](const ::testing::TestParamInfo<BadCase>& param) { return param.param.name; });

// ---- The caller's limits and the list of formats --------------------------------------

TEST(ImageLimits, RefusedSizeStopsBeforeThePixels) {
    scratch::TempDir dir;
    std::string path = pnmWriter(dir.file("big.ppm"), "P6\n100000 100000\n255\n");
    FilePtr file = openFile(path, "rb");
    imagefiles::Size seen;
    try {
        imagefiles::openImage(file.get(), [&](imagefiles::Size size) {
            seen = size;
            throw imagefiles::ImageError("too large for the host");
        });
        FAIL() << "no error";
    } catch (const imagefiles::ImageError& error) {
        EXPECT_STREQ(error.what(), "too large for the host");
    }
    EXPECT_EQ(seen.width, 100000u);
    EXPECT_EQ(seen.height, 100000u);
}

TEST(ImageFormats, ListOnlyWhatIsBuiltIn) {
    std::string list = imagefiles::formatList();
    EXPECT_EQ(list.rfind("PNM", 0), 0u) << list;
    for (Format format : {Format::png, Format::jpeg, Format::tiff})
        EXPECT_EQ(list.find(imagefiles::formatName(format)) != std::string::npos, imagefiles::formatBuiltIn(format))
            << list;
    EXPECT_EQ(imagefiles::formatFromExtension(".TIF"), Format::tiff);
    EXPECT_EQ(imagefiles::formatFromExtension(".jpeg"), Format::jpeg);
    EXPECT_EQ(imagefiles::formatFromExtension(".pnm"), Format::pnm);
    EXPECT_EQ(imagefiles::formatFromExtension(".pgm"), std::nullopt);  // what is written is colour
    EXPECT_EQ(imagefiles::formatFromExtension(".bmp"), std::nullopt);
}

TEST(ImageFormats, BigTiffOnlyPastFourGigabytes) {
    EXPECT_FALSE(imagefiles::tiffNeedsBigTiff({16384, 16384}));      // 805 MB
    EXPECT_FALSE(imagefiles::tiffNeedsBigTiff({65536, 21800}));      // 4.286 GB of pixels
    EXPECT_TRUE(imagefiles::tiffNeedsBigTiff({65536, 21846}));       // 4.2951 GB, over 2^32
    EXPECT_TRUE(imagefiles::tiffNeedsBigTiff({1u << 24, 1u << 24}));
}

}  // namespace
