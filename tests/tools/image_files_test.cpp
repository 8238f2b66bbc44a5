// The image layer: every format and colour type it reads, what it writes, and the words
// of its failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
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

// std::unique_ptr calls its deleter for a non-null pointer alone, so fclose never receives null
// here and an empty FilePtr is fine to let go out of scope.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Throws std::runtime_error and not ImageError, so a file that the test itself cannot open is
// never mistaken for a failure reported by the image layer: readFailure lets it through and the
// test fails.
FilePtr openFile(const std::string& path, const char* mode) {
    FilePtr file(std::fopen(path.c_str(), mode));
    if (!file) throw std::runtime_error("cannot open " + path);
    return file;
}

// What one reading gave, kept after the reader is gone. The pixels lie line after line without
// padding, three bytes each in blue, green, red order, so pixel (x, y) starts at (y * width + x) *
// 3.
struct Decoded {
    Format format{};
    imagefiles::Size size;
    std::vector<uint8_t> bgr;
    imagefiles::ReadNotes notes;
    // How often the progress callback ran; the two fields below hold the pair from its last call,
    // which should be equal once the image is complete.
    uint64_t progressCalls = 0;
    uint64_t lastDone = 0;
    uint64_t lastTotal = 0;
};

// The order matters: openImage settles the size, the size settles the buffer, and readRows then
// fills it. The stream stays the caller's and has to be open until this returns.
Decoded decode(std::FILE* stream) {
    Decoded out;
    std::unique_ptr<imagefiles::ImageReader> reader = imagefiles::openImage(stream);
    out.format = reader->format();
    out.size = reader->size();
    // Widening the width first makes the whole product a size_t; with uint32_t operands alone it
    // could wrap for a large image.
    out.bgr.resize(size_t{out.size.width} * out.size.height * 3);
    // The reader asks where line y belongs and writes it straight into the buffer, so the vector
    // must not be resized while this call runs.
    reader->readRows([&](uint32_t y) { return &out.bgr[size_t{y} * out.size.width * 3]; },
                     [&](uint64_t done, uint64_t total) {
                         ++out.progressCalls;
                         out.lastDone = done;
                         out.lastTotal = total;
                     });
    // Taken after the rows, so that anything noted while the pixels were being decoded is
    // included.
    out.notes = reader->notes();
    return out;
}

// The temporary FilePtr lives to the end of the full expression, which keeps the stream open for
// the whole of decode and closes it afterwards.
Decoded decodeFile(const std::string& path) { return decode(openFile(path, "rb").get()); }

// The message of the ImageError that reading the file throws, or "" when none does.
std::string readFailure(const std::string& path) {
    // Other exception types pass through on purpose of the narrow catch: a missing fixture or a
    // failed allocation then fails the test instead of being compared with an expected message.
    try {
        decodeFile(path);
    } catch (const imagefiles::ImageError& error) {
        return error.what();
    }
    return "";
}

// Measured over single byte samples, not over whole pixels: mean is the average absolute
// difference and largest the worst one, both in 8-bit levels.
struct Difference {
    double mean = 0;
    int largest = 0;
};

Difference compare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    Difference d;
    // Sizes that differ, and two empty buffers as well, count as a total mismatch. Both values lie
    // above the tolerances used in these tests, and the early return keeps the mean from being
    // divided by zero.
    if (a.size() != b.size() || a.empty()) return {1e9, 255};
    for (size_t k = 0; k < a.size(); ++k) {
        // Both samples are widened to int before subtracting, so 3 - 5 gives -2 and a difference
        // of 2.
        int delta = std::abs(int{a[k]} - int{b[k]});
        d.mean += delta;
        d.largest = std::max(d.largest, delta);
    }
    d.mean /= static_cast<double>(a.size());
    return d;
}

// ---- Reading every format and colour type -------------------------------------------

struct ReadCase {
    // Becomes the last part of the test's name, where GoogleTest wants letters, digits and
    // underscores, and no name twice within a suite.
    std::string name;
    Format format;
    Content content;
    bool alpha;  // the file has an alpha channel or transparent colours
    // Writes the fixture to the given path. It runs inside the test, long after the list was
    // built, so it must own whatever it needs.
    std::function<void(const std::string& path)> write;
    // The reading test adds half a level to this, so 0.0 still admits a mean of 0.5; the largest
    // tolerance below is applied as it stands.
    double meanTolerance;
    int largestTolerance;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it, the
// output for a case would be a dump of the struct's bytes.
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

// Gives the path back so that a caller can write a file and name it in one expression. The text
// goes out by its size in binary mode, so zero bytes and newlines among the samples survive.
std::string pnmWriter(const std::string& path, const std::string& text) {
    FilePtr file = openFile(path, "wb");
    std::fwrite(text.data(), 1, text.size(), file.get());
    return path;
}

// The colour fixture's pixels under another header of the same image.
std::string withPnmHeader(const std::string& header) {
    // The fixture's own header ends with the marker below, and what follows it is pixel data. The
    // marker must match the fixture's text letter for letter, and the new header must state the
    // same width, height and maximum value.
    const std::string text = fixtures::pnmFile(false, Content::colour, 255);
    const std::string lastLines = "# the maximum value follows\n255\n";
    return header + text.substr(text.find(lastLines) + lastLines.size());
}

// Pairs each fixture with the pixels and tolerances expected of it. The preprocessor blocks leave
// out the formats this build lacks, so their cases do not exist at all instead of being skipped.
std::vector<ReadCase> readCases() {
    std::vector<ReadCase> cases;
    // Few levels round the 8-bit samples: by half a level at most.
    auto pnm = [&](std::string name, bool plain, Content content, uint32_t maxValue) {
        // Integer arithmetic on the distance between two levels. A maximum of 15 gives 255 / 15 =
        // 17, then 17 / 2 = 8, plus 1 is 9, with a mean tolerance of 4.5. For 255 and above it
        // comes to 1 and 0.5.
        int rounding = static_cast<int>(255 / maxValue / 2 + 1);
        // The inner closure copies plain, content and maxValue: they are parameters of this lambda
        // and are gone by the time a test calls it.
        cases.push_back({std::move(name), Format::pnm, content, false,
                         [=](const std::string& path) { pnmWriter(path, fixtures::pnmFile(plain, content, maxValue)); },
                         rounding / 2.0, rounding});
    };
    pnm("P6", false, Content::colour, 255);
    pnm("P5", false, Content::grey, 255);
    pnm("P6_maxval_65535", false, Content::colour, 65535);
    // Above 255 a binary sample takes two bytes, but 1000 leaves most of the 16-bit range unused,
    // so the reader has to scale by the stated maximum and cannot just keep the high byte.
    pnm("P5_maxval_1000", false, Content::grey, 1000);
    pnm("P3_comments", true, Content::colour, 255);
    pnm("P3_maxval_65535", true, Content::colour, 65535);
    pnm("P2_comments_maxval_65535", true, Content::grey, 65535);
    pnm("P2_maxval_15", true, Content::grey, 15);
    // Headers as netpbm reads them: numbers with leading zeros, comments right after them.
    auto pnmHeader = [&](std::string name, std::string header) {
        cases.push_back({std::move(name), Format::pnm, Content::colour, false,
                         [=](const std::string& path) { pnmWriter(path, withPnmHeader(header)); }, 0.5, 1});
    };
    pnmHeader("P6_leading_zeros", "P6\n0000000037 000000000000000000000000021\n0000255\n");
    // The newline that ends the last comment also ends the header: the pixel bytes start right
    // after it, so reading one blank too many or too few would shift the image.
    pnmHeader("P6_comments_after_numbers", "P6#magic\n37#width\n21# height\n255#the last number\n");
#if IMAGEFILES_HAVE_PNG
    // The same content and alpha go to the fixture and into the case, which keeps the file and the
    // expected pixels in step.
    auto png = [&](std::string name, fixtures::PngLayout layout, Content content, bool alpha) {
        cases.push_back({std::move(name), Format::png, content, alpha,
                         [=](const std::string& path) { fixtures::writePng(path, layout, content, alpha); }, 0.0,
                         1});
    };
    png("png_rgb", {PNG_COLOR_TYPE_RGB, 8}, Content::colour, false);
    png("png_rgb_16bit", {PNG_COLOR_TYPE_RGB, 16}, Content::colour, false);
    // Interlacing spreads the image over several passes, so a line is complete only after the
    // later passes have been merged into it.
    png("png_rgb_interlaced", {PNG_COLOR_TYPE_RGB, 8, true}, Content::colour, false);
    png("png_grey", {PNG_COLOR_TYPE_GRAY, 8}, Content::grey, false);
    png("png_palette", {PNG_COLOR_TYPE_PALETTE, 8}, Content::palette, false);
    png("png_rgba", {PNG_COLOR_TYPE_RGB_ALPHA, 8}, Content::colour, true);
    png("png_rgba_16bit", {PNG_COLOR_TYPE_RGB_ALPHA, 16}, Content::colour, true);
    // Changes the case added just above, so it has to stay directly behind that call.
    cases.back().meanTolerance = 0.5;  // blended at 16 bits, then rounded once: by 1 from the 8-bit blend
    png("png_rgba_interlaced", {PNG_COLOR_TYPE_RGB_ALPHA, 8, true}, Content::colour, true);
    png("png_grey_alpha", {PNG_COLOR_TYPE_GRAY_ALPHA, 8}, Content::grey, true);
    png("png_palette_trns", {PNG_COLOR_TYPE_PALETTE, 8}, Content::palette, true);
#endif
#if IMAGEFILES_HAVE_JPEG
    // JPEG loses detail, hence the wide limits: with the test's extra half level the mean may
    // reach 3.5, and a single sample may be off by 40.
    auto jpeg = [&](std::string name, fixtures::JpegInk ink, Content content) {
        cases.push_back({std::move(name), Format::jpeg, content, false,
                         [=](const std::string& path) { fixtures::writeJpeg(path, ink, content); }, 3.0, 40});
    };
    jpeg("jpeg_rgb", fixtures::JpegInk::rgb, Content::colour);
    jpeg("jpeg_grey", fixtures::JpegInk::grey, Content::grey);
    // The ink-based files are held to the same expected pixels as jpeg_rgb, because expectedBgr is
    // given the content and alpha but never the ink model. A reader that mixed up inverted and
    // plain inks would miss by far more than 40.
    jpeg("jpeg_cmyk", fixtures::JpegInk::cmyk, Content::colour);
    jpeg("jpeg_adobe_inverted_cmyk", fixtures::JpegInk::adobeCmyk, Content::colour);
    jpeg("jpeg_ycck", fixtures::JpegInk::ycck, Content::colour);
#endif
#if IMAGEFILES_HAVE_TIFF
    // Whether alpha is expected follows from the layout's extra sample, so the two cannot
    // disagree. The default of one level suits plain samples; cases with more rounding on the way
    // pass their own limit.
    auto tiff = [&](std::string name, fixtures::TiffLayout layout, Content content, int largest = 1) {
        cases.push_back({std::move(name), Format::tiff, content, layout.alpha != 0,
                         [=](const std::string& path) { fixtures::writeTiff(path, layout, content); }, 0.0,
                         largest});
    };
    // The layouts are filled by position: photometric, bits, extra sample, tiles, separate planes,
    // BigTIFF, compression. A new field in the middle would silently change the meaning of the
    // cases below.
    tiff("tiff_rgb_strips", {PHOTOMETRIC_RGB}, Content::colour);
    tiff("tiff_rgb_tiles", {PHOTOMETRIC_RGB, 8, 0, true}, Content::colour);
    tiff("tiff_rgb_16bit", {PHOTOMETRIC_RGB, 16}, Content::colour);
    tiff("tiff_rgb_deflate", {PHOTOMETRIC_RGB, 8, 0, false, false, false, COMPRESSION_ADOBE_DEFLATE}, Content::colour);
    tiff("tiff_rgb_lzw_tiles", {PHOTOMETRIC_RGB, 8, 0, true, false, false, COMPRESSION_LZW}, Content::colour);
    tiff("tiff_rgb_separate_planes", {PHOTOMETRIC_RGB, 8, 0, false, true}, Content::colour);
    tiff("tiff_bigtiff", {PHOTOMETRIC_RGB, 8, 0, false, false, true}, Content::colour);
    tiff("tiff_grey", {PHOTOMETRIC_MINISBLACK}, Content::grey);
    tiff("tiff_grey_tiles", {PHOTOMETRIC_MINISBLACK, 8, 0, true}, Content::grey);
    // Here zero stands for white, yet the expected pixels are those of tiff_grey, so the reader
    // has to invert the samples.
    tiff("tiff_min_is_white", {PHOTOMETRIC_MINISWHITE}, Content::grey);
    tiff("tiff_palette", {PHOTOMETRIC_PALETTE}, Content::palette);
    tiff("tiff_palette_tiles", {PHOTOMETRIC_PALETTE, 8, 0, true}, Content::palette);
    // Ink has to be converted to red, green and blue, which rounds more than copying samples does,
    // so these cases allow three levels.
    tiff("tiff_cmyk", {PHOTOMETRIC_SEPARATED}, Content::colour, 3);
    tiff("tiff_cmyk_16bit", {PHOTOMETRIC_SEPARATED, 16}, Content::colour, 3);
    tiff("tiff_cmyk_16bit_tiles", {PHOTOMETRIC_SEPARATED, 16, 0, true}, Content::colour, 3);
    tiff("tiff_cmyk_alpha", {PHOTOMETRIC_SEPARATED, 8, EXTRASAMPLE_UNASSALPHA}, Content::colour, 3);
    tiff("tiff_rgba_unassociated", {PHOTOMETRIC_RGB, 8, EXTRASAMPLE_UNASSALPHA}, Content::colour);
    // Associated alpha means that the colours are stored already multiplied by it. They were
    // rounded once in the file before the reader rounds again, hence two levels.
    tiff("tiff_rgba_associated", {PHOTOMETRIC_RGB, 8, EXTRASAMPLE_ASSOCALPHA}, Content::colour, 2);
    tiff("tiff_rgba_tiles", {PHOTOMETRIC_RGB, 8, EXTRASAMPLE_UNASSALPHA, true}, Content::colour);
    tiff("tiff_rgba_separate_planes", {PHOTOMETRIC_RGB, 8, EXTRASAMPLE_UNASSALPHA, false, true}, Content::colour, 2);
    tiff("tiff_grey_alpha", {PHOTOMETRIC_MINISBLACK, 8, EXTRASAMPLE_UNASSALPHA}, Content::grey);
#endif
    return cases;
}

class ReadFormat : public ::testing::TestWithParam<ReadCase> {};

// The path has no extension and the reader is given nothing but a stream, so the format has to be
// recognised from the bytes themselves.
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
    // A sound file must read without a warning, in addition to giving the right pixels.
    EXPECT_EQ(image.notes.warning, "");
    // At an opacity of 10/255 white alone contributes 245, so 230 leaves room for rounding while
    // an unblended dark pixel would fail. Palette images are left out because this statement about
    // the first pixel is not made for them.
    if (c.alpha && c.content != Content::palette) {
        // Pixel (0, 0) is 10/255 opaque: it comes out near white.
        for (int k = 0; k < 3; ++k) EXPECT_GE(image.bgr[k], 230) << "channel " << k;
    }
    EXPECT_EQ(image.lastDone, image.lastTotal);
    // At least one report per line, not exactly one, so a format may report more often than it has
    // lines.
    EXPECT_GE(image.progressCalls, kHeight);
}

INSTANTIATE_TEST_SUITE_P(Formats, ReadFormat, ::testing::ValuesIn(readCases()),
                         [](const ::testing::TestParamInfo<ReadCase>& param) { return param.param.name; });

// ---- Writing, and reading back what was written --------------------------------------

std::vector<uint8_t> colourBgr() { return fixtures::expectedBgr(Content::colour, false); }

// A stream that cannot seek is given a spool where the format needs one, unless
// withSpool is false.
void writeColour(std::FILE* stream, Format format, std::vector<uint64_t>* progress = nullptr, bool withSpool = true) {
    std::vector<uint8_t> bgr = colourBgr();
    // Declared outside the condition because options keeps a bare pointer to the stream: the spool
    // has to stay open until writeImage has returned.
    FilePtr spool;
    imagefiles::WriteOptions options;
    if (withSpool && imagefiles::needsSpool(stream, format)) {
        // std::tmpfile gives a file that can seek and that disappears by itself when the FilePtr
        // closes it.
        spool.reset(std::tmpfile());
        options.spool = spool.get();
    }
    // The same row callback as in reading, used the other way round: the writer asks where line y
    // lies and reads it from there, so bgr must outlive the call.
    imagefiles::writeImage(
        stream, format, {kWidth, kHeight}, [&](uint32_t y) { return &bgr[size_t{y} * kWidth * 3]; },
        [&](uint64_t done, uint64_t total) {
            // Reports with some other total are ignored, so the list holds line counts alone and
            // the test can expect exactly one entry per line.
            if (progress != nullptr && total == kHeight) progress->push_back(done);
        },
        options);
}

// Asks the library which formats it has, where readCases relies on the preprocessor. The writing
// tests thus follow the library's own list without naming a format here.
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
    // The temporary stream is closed at the end of this statement, which flushes it; the file is
    // therefore complete before decodeFile opens it under its name.
    writeColour(openFile(path, "wb").get(), GetParam(), &progress);
    Decoded image = decodeFile(path);

    EXPECT_EQ(image.format, GetParam());
    ASSERT_EQ(image.size.width, kWidth);
    ASSERT_EQ(image.size.height, kHeight);
    Difference d = compare(image.bgr, colourBgr());
    // The lossless formats have to give back exactly the bytes written, with a difference of 0.
    // JPEG gets the same limits as in the reading cases, without the extra half level.
    bool lossy = GetParam() == Format::jpeg;
    EXPECT_LE(d.mean, lossy ? 3.0 : 0.0);
    EXPECT_LE(d.largest, lossy ? 40 : 0);
    // Has to be an ASSERT: front() and back() below are undefined on an empty list. Together the
    // three lines demand one report per line, starting at 1 and ending at the height.
    ASSERT_EQ(progress.size(), kHeight);
    EXPECT_EQ(progress.front(), 1u);
    EXPECT_EQ(progress.back(), kHeight);
}

#ifndef _WIN32
// A format written by seeking needs a spool for a pipe, and says so without one.
TEST(WriteToAPipe, TiffWithoutASpoolIsRefused) {
    if (!imagefiles::formatBuiltIn(Format::tiff)) GTEST_SKIP() << "no TIFF in this build";
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // The streams take over the descriptors and close them. The reading end is held although
    // nothing reads from it: writing to a pipe without a reader raises SIGPIPE, which would end
    // the whole test program.
    FilePtr reading(fdopen(ends[0], "rb"));
    FilePtr writing(fdopen(ends[1], "wb"));
    EXPECT_TRUE(imagefiles::needsSpool(writing.get(), Format::tiff));
    EXPECT_FALSE(imagefiles::needsSpool(writing.get(), Format::png));
    try {
        // The final false leaves options.spool unset, which is the situation a caller is in who
        // ignored needsSpool.
        writeColour(writing.get(), Format::tiff, nullptr, false);
        FAIL() << "no error";
    } catch (const imagefiles::ImageError& error) {
        EXPECT_STREQ(error.what(), "cannot be written as TIFF: it cannot seek, and no temporary file was given for the TIFF data");
    }
}

// A pipe in both directions: standard output and standard input cannot seek.
TEST_P(WriteFormat, WritesToAndReadsFromAPipe) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    FilePtr reading(fdopen(ends[0], "rb"));
    // Writing needs a thread of its own: a pipe holds a limited number of bytes, so a single
    // thread that wrote the whole image first could block for ever with nobody reading.
    std::thread writer([&] {
        // Owned by the thread's function, so the writing end closes as soon as the image is out
        // and the reader can see the end of the data.
        FilePtr writing(fdopen(ends[1], "wb"));
        writeColour(writing.get(), GetParam());
    });
    Decoded image;
    // The message is kept and checked after the join. Leaving the test earlier would destroy a
    // thread that is still joinable, and that calls std::terminate.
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
    // On Linux, /dev/full opens normally and refuses written data as a full disk would. The test
    // is skipped where the device cannot be opened.
    FilePtr full(std::fopen("/dev/full", "wb"));
    if (!full) GTEST_SKIP() << "no /dev/full";
    try {
        // An image this small may fit into the stream's buffer, so the error may not show until a
        // flush. It has to be thrown from within this call, before the FilePtr closes the stream,
        // for the test to pass.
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
    // Makes the bad file's content. The directory is for makers that must first write a whole
    // fixture; literal contents ignore it.
    std::function<std::vector<uint8_t>(const scratch::TempDir& dir)> bytes;
    std::string expected;  // part of the message
};

void PrintTo(const BadCase& c, std::ostream* out) { *out << c.name; }

// Copies by the string's length, not up to a zero byte, so binary headers with zeros in them
// arrive whole.
std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// The first part of a fixture file: keepPerMille of every 1000 bytes, or at most
// keepBytes.
std::function<std::vector<uint8_t>(const scratch::TempDir&)> truncated(std::function<void(const std::string&)> write,
                                                                      size_t keepPerMille, size_t keepBytes = SIZE_MAX) {
    // Everything is captured by value because the returned function runs in the test, after the
    // arguments here are gone. The whole file is named differently from the test's own "bad", so
    // both can share the directory.
    return [=](const scratch::TempDir& dir) {
        std::string path = dir.file("whole");
        write(path);
        std::vector<uint8_t> bytes = fixtures::readFile(path);
        // The smaller of the two limits wins: 500 keeps half of the file, while 1000 with 20 keeps
        // its first 20 bytes. The default for keepBytes never takes effect.
        bytes.resize(std::min(bytes.size() * keepPerMille / 1000, keepBytes));
        return bytes;
    };
}

std::vector<BadCase> badCases() {
    std::vector<BadCase> cases;
    // The text is copied into the closure, so temporaries such as the concatenated strings below
    // may be passed.
    auto literal = [](const std::string& t) { return [=](const scratch::TempDir&) { return bytesOf(t); }; };
    cases.push_back({"empty", literal(""), "is empty"});
    cases.push_back({"garbage", literal("GIF89a and then some"), "is not an image this program reads"});
    // The header promises eight lines and no byte follows it, so the very first line is the one
    // reported.
    cases.push_back({"pbm_cut", literal("P4\n8 8\n"), "is truncated at line 1 of 8"});
    // A depth of 4 is also that of RGB_ALPHA, which is read. Checking the depth alone would take
    // these samples for red, green, blue and alpha.
    cases.push_back({"pam_tuple_unknown", literal("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n"),
                     "PAM image of tuple type 'CMYK' and depth 4, which this program does not read"});
    // DEPTH is the one line left out, yet the expected words name the three together.
    cases.push_back({"pam_without_depth", literal("P7\nWIDTH 1\nHEIGHT 1\nMAXVAL 255\nENDHDR\n"), "lacks WIDTH, HEIGHT, DEPTH"});
    cases.push_back({"pam_unknown_line", literal("P7\nWIDTH 1\nHEIGHT 1\nCOLOUR 3\n"), "unknown line 'COLOUR'"});
    cases.push_back({"pam_header_cut", literal("P7\nWIDTH 1\n"), "ends before the ENDHDR line"});
    cases.push_back({"pnm_header_cut", literal("P6\n37 "), "is truncated: its PNM header ends before the height"});
    cases.push_back({"pnm_width_garbage", literal("P6\n3x 2\n255\n"), "damaged PNM header: its width is not a number"});
    cases.push_back({"pnm_height_past_the_limit", literal("P6\n37 12345678901\n255\n"),
                     "damaged PNM header: its height 12345678901 is past 4294967295, the largest number"});
    // Forty nines cannot be held in a 64-bit number, so the value has to be recognised as too
    // large while its digits are read. The message quotes the first 24 of them and then an
    // ellipsis.
    cases.push_back({"pnm_width_of_many_digits", literal("P6\n" + std::string(40, '9') + " 2\n255\n"),
                     "its width " + std::string(24, '9') + "... is past 4294967295"});
    // Leading zeros are allowed and drop out of the message; 65536 is the first value that no
    // longer fits a 16-bit sample.
    cases.push_back({"pnm_maxval_past_the_limit", literal("P5\n2 2\n0065536\n"), "maximum value 65536 is outside 1 to 65535"});
    // 4294967296 is 2^32, the first width past the limit; stored in 32 bits it would wrap to 0.
    // The header also breaks off early, but the width is what has to be reported.
    cases.push_back({"pam_width_past_the_limit", literal("P7\nWIDTH 4294967296\nHEIGHT 1\n"),
                     "damaged PAM header: its WIDTH 4294967296 is past 4294967295"});
    // A long run of zeros does not make a number too large. The sample is read as 256 and refused
    // for being above 255, not for its length.
    cases.push_back({"plain_pnm_sample_of_many_digits", literal("P2\n1 1\n255\n00000000000000000000000000256\n"),
                     "sample 256 above its maximum value 255"});
    // Zero has to be refused in the header, since samples are scaled by dividing by the maximum
    // value.
    cases.push_back({"pnm_maxval_zero", literal("P5\n2 2\n0\n"), "maximum value 0 is outside 1 to 65535"});
    cases.push_back({"pnm_no_pixels", literal("P5\n0 2\n255\n"), "has no pixels (0 x 2)"});
    cases.push_back({"plain_pnm_letter", literal("P2\n2 2\n255\n1 2\n3 x\n"), "something other than a number"});
    // The first sample is valid and the second is one too high: 101 of 100 would scale to more
    // than 255.
    cases.push_back({"plain_pnm_over_maxval", literal("P2\n2 1\n100\n5 101\n"), "sample 101 above its maximum value 100"});
    // Half of the file always breaks off among the pixels of this fixture, but at which line
    // depends on the form, so the expected text stops before the number.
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
    // Twenty bytes are the 8-byte signature, the first chunk's length and type, and the width: the
    // file ends just before the height.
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
    // The length is given because the literal contains zero bytes and would otherwise end at the
    // first. The header points to a directory at offset 8, which is exactly where these eight
    // bytes stop.
    cases.push_back({"tiff_header_only", literal(std::string("II*\0\x08\0\0\0", 8)), "is truncated"});
#endif
    return cases;
}

class BadFile : public ::testing::TestWithParam<BadCase> {};

// Looks for a part of the message, so the words around it may change freely. Since no case expects
// an empty text, a file that is read without an error fails here too, its message being "".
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
    // The header claims 100000 x 100000 pixels, about 30 GB as 8-bit colour, and no pixel follows.
    // A reader that allocated or read anything before asking the caller would fail with a
    // different message.
    std::string path = pnmWriter(dir.file("big.ppm"), "P6\n100000 100000\n255\n");
    FilePtr file = openFile(path, "rb");
    imagefiles::Size seen;
    try {
        // The caller refuses a size by throwing from this callback, and the exception has to come
        // out of openImage as it is, with nothing added to its message.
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
    // rfind with position 0 matches at the start of the string only, so this checks that the list
    // begins with PNM.
    EXPECT_EQ(list.rfind("PNM", 0), 0u) << list;
    // Both sides are compared as booleans: a format that is missing from the list although built
    // in fails just like one that is listed without being there.
    for (Format format : {Format::png, Format::jpeg, Format::tiff})
        EXPECT_EQ(list.find(imagefiles::formatName(format)) != std::string::npos, imagefiles::formatBuiltIn(format))
            << list;
    // Case does not matter, the dot is part of the argument, and the answer is expected even in a
    // build that lacks the format.
    EXPECT_EQ(imagefiles::formatFromExtension(".TIF"), Format::tiff);
    EXPECT_EQ(imagefiles::formatFromExtension(".jpeg"), Format::jpeg);
    EXPECT_EQ(imagefiles::formatFromExtension(".pnm"), Format::pnm);
    EXPECT_EQ(imagefiles::formatFromExtension(".pgm"), std::nullopt);  // what is written is colour
    EXPECT_EQ(imagefiles::formatFromExtension(".bmp"), std::nullopt);
}

TEST(ImageFormats, BigTiffOnlyPastFourGigabytes) {
    EXPECT_FALSE(imagefiles::tiffNeedsBigTiff({16384, 16384}));      // 805 MB
    EXPECT_FALSE(imagefiles::tiffNeedsBigTiff({65536, 21800}));      // 4.286 GB of pixels
    // 65536 * 21846 * 3 is 4295098368 bytes, 131072 more than 2^32; one line fewer would still
    // fit. Classic TIFF stores 32-bit offsets, which is where the limit comes from.
    EXPECT_TRUE(imagefiles::tiffNeedsBigTiff({65536, 21846}));       // 4.2951 GB, over 2^32
    // The product is 3 * 2^48. Calculated in 32 bits it would wrap to 0 and look like a tiny
    // image, so this pins down the wide arithmetic.
    EXPECT_TRUE(imagefiles::tiffNeedsBigTiff({1u << 24, 1u << 24}));
}

// ---- One rule for every format: alpha, 16-bit samples, orientation -----------------

struct Sample16 {
    uint16_t value;
};

// Decodes a file of one line and gives its blue-green-red bytes.
std::vector<uint8_t> lineOf(const std::string& path, uint16_t* orientation = nullptr,
                            imagefiles::ReadNotes* notes = nullptr) {
    // Despite the name, the buffer covers the full height, and files of several lines are read
    // through here too. The orientation and the notes are fetched after the rows, and a null
    // pointer means that the caller does not want them.
    FilePtr file = openFile(path, "rb");
    std::unique_ptr<imagefiles::ImageReader> reader = imagefiles::openImage(file.get());
    imagefiles::Size size = reader->size();
    std::vector<uint8_t> bgr(size_t{size.width} * size.height * 3);
    reader->readRows([&](uint32_t y) { return &bgr[size_t{y} * size.width * 3]; });
    if (orientation != nullptr) *orientation = reader->orientation();
    if (notes != nullptr) *notes = reader->notes();
    return bgr;
}

#if IMAGEFILES_HAVE_PNG
// One line of 16- or 8-bit samples, as libpng writes them, with or without a gAMA chunk.
void writePngLine(const std::string& path, int colourType, int depth, const std::vector<uint16_t>& samples,
                  uint32_t width, bool gamma, const std::vector<png_color>& palette = {},
                  const std::vector<png_byte>& transparency = {}) {
    FilePtr file = openFile(path, "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here, and setjmp then returns non-zero. The
    // structures are freed and the exception is thrown from this frame, so it never has to pass
    // through libpng's C code.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("cannot write " + path);
    }
    png_init_io(png, file.get());
    png_set_IHDR(png, info, width, 1, depth, colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (gamma) png_set_gAMA(png, info, 1.0 / 2.2);  // as ImageMagick writes
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    // One alpha value per palette entry, in palette order; entries beyond the list are opaque. The
    // last argument is for images without a palette and stays null.
    if (!transparency.empty())
        png_set_tRNS(png, info, transparency.data(), static_cast<int>(transparency.size()), nullptr);
    // Writes the chunks set above, so the header, gamma, palette and transparency must be in place
    // before this line.
    png_write_info(png, info);
    std::vector<png_byte> bytes;
    for (uint16_t sample : samples) {
        // PNG stores 16-bit samples with the high byte first: 383 becomes 1 and 127. At 8 bits
        // only the low byte is written, so such samples must not exceed 255.
        if (depth == 16) bytes.push_back(static_cast<png_byte>(sample >> 8));
        bytes.push_back(static_cast<png_byte>(sample));
    }
    png_write_row(png, bytes.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
}
#endif

#if IMAGEFILES_HAVE_TIFF
// The defaults describe one 8-bit RGB pixel, and tests change what they need. Some fill the first
// fields by position, as in {PHOTOMETRIC_RGB, 32, 3, SAMPLEFORMAT_IEEEFP}, so the order of the
// fields must stay.
struct TiffPage {
    uint16_t photometric = PHOTOMETRIC_RGB;
    uint16_t bits = 8;
    uint16_t samples = 3;
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    uint16_t extra = 0;  // EXTRASAMPLE_*, or 0 for none
    uint16_t orientation = ORIENTATION_TOPLEFT;
    uint32_t width = 1;
    uint32_t height = 1;
};

// Pages of raw sample bytes in the machine's order, one strip each.
void writeTiffPages(const std::string& path, const TiffPage& page, const std::vector<std::vector<uint8_t>>& pages) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (tiff == nullptr) throw std::runtime_error("cannot write " + path);
    // The tags are set again for each page because TIFFWriteDirectory closes the current directory
    // and begins an empty one.
    for (const std::vector<uint8_t>& bytes : pages) {
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, page.width);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, page.height);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, page.samples);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, page.bits);
        TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, page.sampleFormat);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, page.photometric);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_ORIENTATION, page.orientation);
        // With as many rows per strip as the image has lines, strip 0 is the whole page, which is
        // why a single write below is enough.
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, page.height);
        // The extra sample is part of the count in page.samples: RGB with alpha needs 4 there, not
        // 3.
        if (page.extra != 0) TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &page.extra);
        if (pages.size() > 1) TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        // The size is in bytes, not in samples. libtiff's parameter is a pointer to non-const
        // data, hence the cast.
        TIFFWriteEncodedStrip(tiff, 0, const_cast<uint8_t*>(bytes.data()), static_cast<tmsize_t>(bytes.size()));
        TIFFWriteDirectory(tiff);
    }
    TIFFClose(tiff);
}

// Copies the values as they lie in memory, which is the byte order libtiff expects from its
// caller. T has to be a plain number type, since memcpy is used.
template <typename T>
std::vector<uint8_t> rawBytes(const std::vector<T>& values) {
    std::vector<uint8_t> bytes(values.size() * sizeof(T));
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}
#endif

// The height is fixed at 1, so samples must hold width * depth values; this is not checked here.
// The comment line in the header makes each PAM case exercise the skipping of comments as well.
std::string pamFile(const char* tuple, uint32_t depth, uint32_t maxValue, const std::vector<uint16_t>& samples,
                    uint32_t width) {
    std::string text = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT 1\nDEPTH " + std::to_string(depth) +
                       "\nMAXVAL " + std::to_string(maxValue) + "\n# a comment\nTUPLTYPE " + tuple + "\nENDHDR\n";
    for (uint16_t sample : samples) {
        // A maximum above 255 calls for two bytes per sample, high byte first. Up to 255, and so
        // for a maximum of 1 too, it is one byte.
        if (maxValue > 255) text.push_back(static_cast<char>(sample >> 8));
        text.push_back(static_cast<char>(sample));
    }
    return text;
}

// The pixel (126, 159, 54) at alpha 128, from each format that carries alpha: over white
// on the stored values, as vips flatten and convert -alpha remove give, whatever gamma
// a file declares.
struct AlphaCase {
    std::string name;
    std::function<void(const std::string& path)> write;
};

class AlphaPixel : public ::testing::TestWithParam<AlphaCase> {};

TEST_P(AlphaPixel, IsBlendedOverWhiteOnTheStoredValues) {
    scratch::TempDir dir;
    std::string path = dir.file("alpha");
    GetParam().write(path);
    imagefiles::ReadNotes notes;
    std::vector<uint8_t> bgr = lineOf(path, nullptr, &notes);
    ASSERT_EQ(bgr.size(), 3u);
    // White contributes 255 - 128 = 127 to each channel. Red is 126 * 128 / 255 = 63.2, together
    // 190; green 79.8, together 207; blue 27.1, together 154. Blending in linear light would give
    // other numbers.
    EXPECT_EQ(int{bgr[2]}, 190);
    EXPECT_EQ(int{bgr[1]}, 207);
    EXPECT_EQ(int{bgr[0]}, 154);
    EXPECT_TRUE(notes.alphaCompositedOverWhite);
}

std::vector<AlphaCase> alphaCases() {
    const std::vector<uint16_t> rgba8 = {126, 159, 54, 128};
    // 65535 is 255 * 257, so multiplying by 257 gives exactly the same fraction of the range, and
    // the 16-bit cases must end in the same three values.
    const std::vector<uint16_t> rgba16 = {126 * 257, 159 * 257, 54 * 257, 128 * 257};
    std::vector<AlphaCase> cases;
    cases.push_back({"pam_rgb_alpha", [=](const std::string& p) { pnmWriter(p, pamFile("RGB_ALPHA", 4, 255, rgba8, 1)); }});
    cases.push_back({"pam_rgb_alpha_16bit",
                     [=](const std::string& p) { pnmWriter(p, pamFile("RGB_ALPHA", 4, 65535, rgba16, 1)); }});
#if IMAGEFILES_HAVE_PNG
    // The files with and without a gamma chunk share one expectation: the declared gamma must not
    // influence the blend.
    for (bool gamma : {false, true}) {
        std::string suffix = gamma ? "_with_gamma" : "";
        cases.push_back({"png_rgba" + suffix,
                         [=](const std::string& p) { writePngLine(p, PNG_COLOR_TYPE_RGB_ALPHA, 8, rgba8, 1, gamma); }});
        cases.push_back({"png_rgba_16bit" + suffix,
                         [=](const std::string& p) { writePngLine(p, PNG_COLOR_TYPE_RGB_ALPHA, 16, rgba16, 1, gamma); }});
        cases.push_back({"png_palette_transparency" + suffix, [=](const std::string& p) {
                             // One pixel with index 0, whose palette entry carries the colour and
                             // whose transparency entry carries the alpha of 128.
                             writePngLine(p, PNG_COLOR_TYPE_PALETTE, 8, {0}, 1, gamma, {{126, 159, 54}}, {128});
                         }});
    }
#endif
#if IMAGEFILES_HAVE_TIFF
    cases.push_back({"tiff_rgba", [=](const std::string& p) {
                         TiffPage page;
                         page.samples = 4;
                         page.extra = EXTRASAMPLE_UNASSALPHA;
                         writeTiffPages(p, page, {{126, 159, 54, 128}});
                     }});
    cases.push_back({"tiff_rgba_16bit", [=](const std::string& p) {
                         TiffPage page;
                         page.samples = 4;
                         page.bits = 16;
                         page.extra = EXTRASAMPLE_UNASSALPHA;
                         writeTiffPages(p, page, {rawBytes(rgba16)});
                     }});
    // These colours already contain their alpha, so only the white share is added: 63, 80 and 27
    // plus 127 give 190, 207 and 154. Multiplying by alpha again would come out too dark.
    cases.push_back({"tiff_rgba_associated", [=](const std::string& p) {
                         TiffPage page;
                         page.samples = 4;
                         page.extra = EXTRASAMPLE_ASSOCALPHA;
                         // The colours premultiplied, rounded: 126 * 128 / 255 and so on.
                         writeTiffPages(p, page, {{63, 80, 27, 128}});
                     }});
#endif
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Formats, AlphaPixel, ::testing::ValuesIn(alphaCases()),
                         [](const ::testing::TestParamInfo<AlphaCase>& param) { return param.param.name; });

// 16-bit samples to 8 bits, rounded (v / 257) in every format; 128 and 32768 sit just
// either side of a half, where truncating (v >> 8) differs.
const std::vector<uint16_t> kWideSamples = {0, 128, 129, 383, 384, 32767, 32768, 65407, 65408, 65535};

struct WideCase {
    std::string name;
    std::function<void(const std::string& path)> write;
};

class SixteenBits : public ::testing::TestWithParam<WideCase> {};

TEST_P(SixteenBits, AreRoundedToEight) {
    scratch::TempDir dir;
    std::string path = dir.file("wide");
    GetParam().write(path);
    std::vector<uint8_t> bgr = lineOf(path);
    ASSERT_EQ(bgr.size(), kWideSamples.size() * 3);
    // The green byte stands for the pixel, as the images are grey. In integers, (2v + 257) / 514
    // is v / 257 rounded: 128 gives 513 / 514 = 0 and 129 gives 515 / 514 = 1, where v >> 8 would
    // still be 0.
    for (size_t k = 0; k < kWideSamples.size(); ++k)
        EXPECT_EQ(int{bgr[3 * k + 1]}, (kWideSamples[k] * 2 + 257) / 514) << "sample " << kWideSamples[k];
}

std::vector<WideCase> wideCases() {
    const uint32_t width = static_cast<uint32_t>(kWideSamples.size());
    std::vector<WideCase> cases;
    cases.push_back({"pgm_binary", [=](const std::string& p) {
                         std::string text = "P5\n" + std::to_string(width) + " 1\n65535\n";
                         // Binary PGM with a maximum above 255 stores the high byte of each sample
                         // first, whatever the machine's own order.
                         for (uint16_t v : kWideSamples) text += {static_cast<char>(v >> 8), static_cast<char>(v)};
                         pnmWriter(p, text);
                     }});
    cases.push_back({"pgm_plain", [=](const std::string& p) {
                         std::string text = "P2\n" + std::to_string(width) + " 1\n65535\n";
                         for (uint16_t v : kWideSamples) text += std::to_string(v) + " ";
                         pnmWriter(p, text);
                     }});
    cases.push_back({"pam_grayscale", [=](const std::string& p) { pnmWriter(p, pamFile("GRAYSCALE", 1, 65535, kWideSamples, width)); }});
#if IMAGEFILES_HAVE_PNG
    cases.push_back({"png_grey", [=](const std::string& p) { writePngLine(p, PNG_COLOR_TYPE_GRAY, 16, kWideSamples, width, false); }});
#endif
#if IMAGEFILES_HAVE_TIFF
    cases.push_back({"tiff_grey", [=](const std::string& p) {
                         TiffPage page{PHOTOMETRIC_MINISBLACK, 16, 1};
                         page.width = width;
                         writeTiffPages(p, page, {rawBytes(kWideSamples)});
                     }});
    // Dividing by 65535 maps the samples onto 0 to 1, and a value times 255 is then v / 257 again,
    // so the same expected numbers hold for floating point.
    cases.push_back({"tiff_float_grey", [=](const std::string& p) {
                         TiffPage page{PHOTOMETRIC_MINISBLACK, 32, 1, SAMPLEFORMAT_IEEEFP};
                         page.width = width;
                         std::vector<float> values;
                         for (uint16_t v : kWideSamples) values.push_back(float(v) / 65535.0f);
                         writeTiffPages(p, page, {rawBytes(values)});
                     }});
#endif
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Formats, SixteenBits, ::testing::ValuesIn(wideCases()),
                         [](const ::testing::TestParamInfo<WideCase>& param) { return param.param.name; });

// Floating-point samples run from 0 to 1: outside is clamped, NaN is black.
#if IMAGEFILES_HAVE_TIFF
TEST(FloatTiff, ClampsOutsideZeroToOne) {
    scratch::TempDir dir;
    std::string path = dir.file("float.tif");
    TiffPage page{PHOTOMETRIC_RGB, 32, 3, SAMPLEFORMAT_IEEEFP};
    page.width = 2;
    // The first pixel becomes 0, 255 and 0.5 * 255 = 127.5, rounded to 128. The second becomes 0
    // for NaN, 255 and 63.75, rounded to 64. The expected bytes list each pixel from blue to red.
    writeTiffPages(path, page, {rawBytes(std::vector<float>{-0.5f, 2.0f, 0.5f, NAN, 1.0f, 0.25f})});
    EXPECT_EQ(lineOf(path), (std::vector<uint8_t>{128, 255, 0, 64, 255, 0}));
}

// CMYK at 16 bits reads as the same inks at 8 bits do, each ink rounded to 8 bits
// first (v * 257 + 100 is still v); and 8-bit CMYK as libtiff's own RGBA conversion.
TEST(CmykTiff, SixteenBitsReadAsEightAndEightAsLibtiffConverts) {
    // Four inks per pixel, eight pixels in one line: no ink, full ink, black alone, and mixtures
    // whose products need rounding.
    const std::vector<uint8_t> inks = {0, 0, 0, 0,        255, 255, 255, 255, 10, 200, 90, 0,   0, 0, 0, 128,
                                       128, 64, 32, 16,   255, 0, 0, 30,      1, 2, 254, 253,  77, 150, 3, 200};
    const uint32_t width = static_cast<uint32_t>(inks.size() / 4);
    scratch::TempDir dir;
    TiffPage page{PHOTOMETRIC_SEPARATED, 8, 4};
    page.width = width;
    writeTiffPages(dir.file("cmyk8.tif"), page, {inks});
    std::vector<uint8_t> asLibtiff;
    TIFF* tiff = TIFFOpen(dir.file("cmyk8.tif").c_str(), "r");
    ASSERT_NE(tiff, nullptr);
    std::vector<uint32_t> rgba(width);
    // Serves as the reference for both depths. The top-left orientation keeps the line in stored
    // order, and a result of 1 means success.
    ASSERT_EQ(TIFFReadRGBAImageOriented(tiff, width, 1, rgba.data(), ORIENTATION_TOPLEFT, 0), 1);
    TIFFClose(tiff);
    for (uint32_t p : rgba) asLibtiff.insert(asLibtiff.end(), {uint8_t(TIFFGetB(p)), uint8_t(TIFFGetG(p)), uint8_t(TIFFGetR(p))});
    EXPECT_EQ(lineOf(dir.file("cmyk8.tif")), asLibtiff);
    // Adding 100 stays below half of 257, so each ink still rounds to its 8-bit value. For 255 the
    // sum is 65635, which the minimum holds at 65535 before the cast could wrap it.
    for (int above : {0, 100}) {
        std::vector<uint16_t> wide;
        for (uint8_t ink : inks) wide.push_back(static_cast<uint16_t>(std::min(ink * 257 + above, 65535)));
        page.bits = 16;
        writeTiffPages(dir.file("cmyk16.tif"), page, {rawBytes(wide)});
        EXPECT_EQ(lineOf(dir.file("cmyk16.tif")), asLibtiff) << "each ink * 257 + " << above;
    }
}

TEST(MultiPageTiff, GivesPageOneAndCountsThePages) {
    scratch::TempDir dir;
    std::string path = dir.file("pages.tif");
    // Each page is a single RGB pixel of its own colour, so the result shows which page was
    // decoded. The count must be 3 although the pixels come from the first page.
    writeTiffPages(path, TiffPage{}, {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}});
    imagefiles::ReadNotes notes;
    EXPECT_EQ(lineOf(path, nullptr, &notes), (std::vector<uint8_t>{30, 20, 10}));
    EXPECT_EQ(notes.pages, 3u);
}
#endif

// PBM (plain with and without blanks, binary), and PAM of each tuple type.
struct NetpbmCase {
    std::string name;
    // The complete file as bytes, header included. Binary contents with zero bytes in them have to
    // be built with an explicit length.
    std::string file;
    std::vector<uint8_t> bgr;  // the line, or lines, expected
};

class Netpbm : public ::testing::TestWithParam<NetpbmCase> {};

TEST_P(Netpbm, IsRead) {
    scratch::TempDir dir;
    std::string path = pnmWriter(dir.file("netpbm"), GetParam().file);
    EXPECT_EQ(lineOf(path), GetParam().bgr);
}

const std::vector<uint8_t> kBlackWhiteBlack = {0, 0, 0, 255, 255, 255, 0, 0, 0};

std::vector<NetpbmCase> netpbmCases() {
    // In PBM a 1 is black, while in PAM's BLACKANDWHITE a 0 is, so 1 0 1 and 0 1 0 give the same
    // line. In pam_grayscale_alpha the first pixel has alpha 0 and turns white; the second is
    // opaque and stays 100. In pam_rgb_16bit, 257 becomes 1, 128 becomes 0 and 65535 becomes 255.
    return {
        {"pbm_plain", "P1\n# bits\n3 1\n1 0 1\n", kBlackWhiteBlack},
        {"pbm_plain_without_blanks", "P1\n3 1\n101", kBlackWhiteBlack},
        {"pbm_binary", std::string("P4\n3 1\n") + static_cast<char>(0xA0), kBlackWhiteBlack},
        // Each line starts on a byte: 11111111 1|0000000 then 00000000 0|0000000.
        {"pbm_binary_two_lines", std::string("P4\n9 2\n\xFF\x00\x00\x80", 11), [] {
             // Two lines of nine pixels are 54 bytes. The first line's bits are eight ones and a
             // zero, so bytes 0 to 23 are black; the second line's are eight zeros and a one, so
             // bytes 51 to 53 are.
             std::vector<uint8_t> bgr(9 * 2 * 3, 255);
             std::fill(bgr.begin(), bgr.begin() + 24, 0);       // line 1: black but the last
             std::fill(bgr.begin() + 51, bgr.end(), 0);         // line 2: white but the last
             return bgr;
         }()},
        {"pam_blackandwhite", pamFile("BLACKANDWHITE", 1, 1, {0, 1, 0}, 3), kBlackWhiteBlack},
        {"pam_grayscale", pamFile("GRAYSCALE", 1, 255, {7, 8}, 2), {7, 7, 7, 8, 8, 8}},
        {"pam_rgb", pamFile("RGB", 3, 255, {1, 2, 3}, 1), {3, 2, 1}},
        {"pam_rgb_without_tuple_type", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nENDHDR\n\x01\x02\x03", {3, 2, 1}},
        {"pam_grayscale_alpha", pamFile("GRAYSCALE_ALPHA", 2, 255, {0, 0, 100, 255}, 2), {255, 255, 255, 100, 100, 100}},
        {"pam_rgb_16bit", pamFile("RGB", 3, 65535, {257, 128, 65535}, 1), {255, 0, 1}},
    };
}

INSTANTIATE_TEST_SUITE_P(Files, Netpbm, ::testing::ValuesIn(netpbmCases()),
                         [](const ::testing::TestParamInfo<NetpbmCase>& param) { return param.param.name; });

// Each orientation code, from TIFF's tag and from a JPEG's EXIF: the reader hands it on
// with the lines as stored, and the layer's mapping turns a 3 x 2 image as the common
// tools do (abc/def turned by each code).
struct OrientationCase {
    uint16_t code;
    const char* shown;  // the turned image's rows, '/' between them
};

void PrintTo(const OrientationCase& c, std::ostream* out) { *out << c.code; }

class Orientation : public ::testing::TestWithParam<OrientationCase> {};

TEST_P(Orientation, MapsEveryPixelAsTheCommonToolsTurnIt) {
    const OrientationCase& c = GetParam();
    const imagefiles::Size stored{3, 2};
    const char* letters = "abcdef";
    imagefiles::Size shown = imagefiles::orientedSize(stored, c.code);
    std::string rows;
    for (uint32_t y = 0; y < shown.height; ++y) {
        if (y > 0) rows += '/';
        for (uint32_t x = 0; x < shown.width; ++x) {
            // For a pixel of the turned image, storedPixel gives its place in the stored one. With
            // code 6 the top left pixel comes from (0, 1), so the index is 1 * 3 + 0 = 3, the
            // letter d.
            uint32_t storedX = 0, storedY = 0;
            imagefiles::storedPixel(stored, c.code, x, y, storedX, storedY);
            rows += letters[storedY * 3 + storedX];
        }
    }
    EXPECT_EQ(rows, c.shown);
    // Code 1 means that nothing needs turning and is the one code without a text.
    EXPECT_EQ(imagefiles::orientationText(c.code).empty(), c.code == 1);
}

#if IMAGEFILES_HAVE_TIFF
TEST_P(Orientation, OfATiffIsHandedOnWithTheLinesAsStored) {
    scratch::TempDir dir;
    std::string path = dir.file("oriented.tif");
    TiffPage page;
    page.orientation = GetParam().code;
    page.width = 2;
    writeTiffPages(path, page, {{1, 2, 3, 4, 5, 6}});
    uint16_t orientation = 0;
    // Both pixels keep their stored order whatever the code is; just the bytes within a pixel
    // change from red first to blue first. Turning is left to the caller, who gets the code.
    EXPECT_EQ(lineOf(path, &orientation), (std::vector<uint8_t>{3, 2, 1, 6, 5, 4}));
    EXPECT_EQ(orientation, GetParam().code);
}
#endif

#if IMAGEFILES_HAVE_JPEG
// An APP1 segment of EXIF data, big-endian, that holds only the orientation.
std::string exifSegment(uint16_t code) {
    // The explicit length of 24 is needed because the literal contains zero bytes; it must change
    // along with the literal.
    std::string exif("Exif\0\0MM\0\x2a\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01", 24);
    // Completes the entry and the directory: the code with its high byte first, two bytes of
    // padding, and four zeros for no further directory.
    exif += {static_cast<char>(code >> 8), static_cast<char>(code), 0, 0, 0, 0, 0, 0};
    // A JPEG segment's length counts its own two bytes but not the marker: 24 + 8 + 2 = 34.
    size_t length = exif.size() + 2;
    return std::string("\xFF\xE1", 2) + static_cast<char>(length >> 8) + static_cast<char>(length) + exif;
}

TEST_P(Orientation, OfAJpegComesFromItsExif) {
    scratch::TempDir dir;
    std::string plain = dir.file("plain.jpg");
    fixtures::writeJpeg(plain, fixtures::JpegInk::rgb, Content::colour);
    std::vector<uint8_t> bytes = fixtures::readFile(plain);
    std::string segment = exifSegment(GetParam().code);
    // The first two bytes are JPEG's start-of-image marker, which has to stay in front; the
    // segment goes directly behind it.
    bytes.insert(bytes.begin() + 2, segment.begin(), segment.end());
    std::string path = dir.write("oriented.jpg", bytes);
    uint16_t orientation = 0;
    std::vector<uint8_t> bgr = lineOf(path, &orientation);
    EXPECT_EQ(orientation, GetParam().code);
    EXPECT_EQ(bgr, lineOf(plain));  // the lines as stored
}
#endif

// The strings show the 3 x 2 image abc/def as it should appear. Codes 5 to 8 exchange width and
// height, so they have three rows of two letters.
INSTANTIATE_TEST_SUITE_P(Codes, Orientation,
                         ::testing::Values(OrientationCase{1, "abc/def"}, OrientationCase{2, "cba/fed"},
                                           OrientationCase{3, "fed/cba"}, OrientationCase{4, "def/abc"},
                                           OrientationCase{5, "ad/be/cf"}, OrientationCase{6, "da/eb/fc"},
                                           OrientationCase{7, "fc/eb/da"}, OrientationCase{8, "cf/be/ad"}),
                         [](const ::testing::TestParamInfo<OrientationCase>& param) {
                             return "code_" + std::to_string(param.param.code);
                         });

TEST(ExifOrientation, DamagedDataCountsAsNone) {
    // The EXIF parser is the layer's own; short, lying or foreign data gives 1.
    scratch::TempDir dir;
    // The lengths count the zero bytes inside the literals. Damage in this data must not make the
    // image unreadable: lineOf still has to decode it without throwing.
    for (const std::string& exif : {std::string("Exif\0\0MM\0\x2a\0\0\0\x08\0\x05", 16),  // five entries, none there
                                    std::string("Exif\0\0MM\0\x2a\xff\xff\xff\xff", 14),  // IFD past the end
                                    std::string("Exif\0\0XX\0\x2a\0\0\0\x08", 14)}) {
#if IMAGEFILES_HAVE_JPEG
        std::string plain = dir.file("plain.jpg");
        fixtures::writeJpeg(plain, fixtures::JpegInk::rgb, Content::colour);
        std::vector<uint8_t> bytes = fixtures::readFile(plain);
        size_t length = exif.size() + 2;
        std::string segment = std::string("\xFF\xE1", 2) + static_cast<char>(length >> 8) + static_cast<char>(length) + exif;
        bytes.insert(bytes.begin() + 2, segment.begin(), segment.end());
        uint16_t orientation = 0;
        lineOf(dir.write("damaged.jpg", bytes), &orientation);
        EXPECT_EQ(orientation, 1);
#endif
    }
}

// ---- Output controls ---------------------------------------------------------------------

#if IMAGEFILES_HAVE_JPEG
TEST(JpegQuality, ChangesTheSizeAndTheLoss) {
    scratch::TempDir dir;
    std::vector<uint8_t> original = colourBgr();
    std::vector<size_t> sizes;
    std::vector<double> losses;
    // The order matters for the comparisons below, which expect the files to grow from one quality
    // to the next; the default therefore has to lie between 30 and 95.
    for (int quality : {30, imagefiles::kDefaultJpegQuality, 95}) {
        std::string path = dir.file("q" + std::to_string(quality) + ".jpg");
        {
            // The inner block closes the file before its size is taken, as bytes still in the
            // stream's buffer would be missing from it.
            FilePtr file = openFile(path, "wb");
            imagefiles::WriteOptions options;
            options.jpegQuality = quality;
            imagefiles::writeImage(file.get(), Format::jpeg, {kWidth, kHeight},
                                   [&](uint32_t y) { return &original[size_t{y} * kWidth * 3]; }, {}, options);
        }
        sizes.push_back(fixtures::readFile(path).size());
        losses.push_back(compare(decodeFile(path).bgr, original).mean);
    }
    EXPECT_LT(sizes[0], sizes[1]);
    EXPECT_LT(sizes[1], sizes[2]);
    // Compares the two ends alone, where the difference in loss is clear, and asks nothing of the
    // default in between.
    EXPECT_GT(losses[0], losses[2]);
    FilePtr file = openFile(dir.file("q0.jpg"), "wb");
    imagefiles::WriteOptions none;
    // Zero is outside the accepted range and has to be refused with an ImageError, not quietly
    // raised to a valid quality.
    none.jpegQuality = 0;
    EXPECT_THROW(imagefiles::writeImage(file.get(), Format::jpeg, {kWidth, kHeight},
                                        [&](uint32_t y) { return &original[size_t{y} * kWidth * 3]; }, {}, none),
                 imagefiles::ImageError);
}
#endif

#if IMAGEFILES_HAVE_TIFF
class TiffCompression : public ::testing::TestWithParam<std::string> {};

TEST_P(TiffCompression, IsWhatLibtiffReadsBack) {
    // Which methods exist depends on how libtiff was built, so an unavailable one gives no value
    // and the test is skipped instead of failing.
    std::optional<imagefiles::TiffCompression> compression = imagefiles::tiffCompressionFromName(GetParam());
    if (!compression) GTEST_SKIP() << "this libtiff writes no " << GetParam();
    scratch::TempDir dir;
    std::string path = dir.file("compressed.tif");
    std::vector<uint8_t> original = colourBgr();
    {
        FilePtr file = openFile(path, "wb");
        imagefiles::WriteOptions options;
        options.tiffCompression = *compression;
        imagefiles::writeImage(file.get(), Format::tiff, {kWidth, kHeight},
                               [&](uint32_t y) { return &original[size_t{y} * kWidth * 3]; }, {}, options);
    }
    // Opened with libtiff directly, so the tag is checked independently of the image layer's
    // reader. The block above has closed the file, so it is complete by now.
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tiff, nullptr);
    uint16_t code = 0;
    TIFFGetField(tiff, TIFFTAG_COMPRESSION, &code);
    TIFFClose(tiff);
    // A new name in the list of values needs an entry here as well, because at() throws for a key
    // it does not know.
    const std::map<std::string, uint16_t> codes = {{"none", COMPRESSION_NONE}, {"lzw", COMPRESSION_LZW},
                                                   {"deflate", COMPRESSION_ADOBE_DEFLATE}, {"zstd", COMPRESSION_ZSTD}};
    EXPECT_EQ(code, codes.at(GetParam()));
    // These methods are lossless, so the pixels have to come back byte for byte, without a
    // tolerance.
    EXPECT_EQ(decodeFile(path).bgr, original);
}

INSTANTIATE_TEST_SUITE_P(Names, TiffCompression, ::testing::Values("none", "lzw", "deflate", "zstd"),
                         [](const ::testing::TestParamInfo<std::string>& param) { return param.param; });
#endif

}  // namespace
