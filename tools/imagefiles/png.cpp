// PNG through libpng. libpng reports errors by longjmp, so every libpng call runs in a
// function of its own that holds setjmp and no object with a destructor.
#include <png.h>

#include <csetjmp>
#include <cstdio>

#include "tools/imagefiles/codecs.h"
#include "tools/imagefiles/pixels.h"

namespace imagefiles::detail {

namespace {

// Ours: zlib level of the PNG files written. Half the time of the default level 6 on
// photos, for files about a tenth larger.
constexpr int kPngCompressionLevel = 3;
// Ours: the longest side accepted before the caller's check (libpng's own is 1000000).
constexpr uint32_t kPngMaxSide = 1u << 24;

struct PngMessage {
    char text[256] = "no memory for libpng";
};

void onPngError(png_structp png, png_const_charp message) {
    auto* saved = static_cast<PngMessage*>(png_get_error_ptr(png));
    std::snprintf(saved->text, sizeof saved->text, "%s", message);
    png_longjmp(png, 1);
}

// Warnings concern ancillary chunks (colour profiles, text); the pixels are intact.
void onPngWarning(png_structp, png_const_charp) {}

void readFromSource(png_structp png, png_bytep bytes, size_t count) {
    auto* source = static_cast<ByteSource*>(png_get_io_ptr(png));
    if (source->read(bytes, count) != count) png_error(png, source->shortReadReason().c_str());
}

void writeToSink(png_structp png, png_bytep bytes, size_t count) {
    auto* sink = static_cast<ByteSink*>(png_get_io_ptr(png));
    if (!sink->write(bytes, count)) png_error(png, sink->failure().c_str());
}

void flushSink(png_structp) {}

// libpng's words for a damaged file, in ours where they say little; a short read
// says so itself.
std::string readFailure(const char* message, const ByteSource& source) {
    std::string text = message;
    if (text == source.shortReadReason()) return text;
    if (text == "Not a PNG file" || text == "PNG file corrupted by ASCII conversion") return "is not a PNG image";
    return "is a damaged PNG image: " + text;
}

class PngReader : public ImageReader {
public:
    explicit PngReader(ByteSource source) : source_(std::move(source)) {
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &message_, onPngError, onPngWarning);
        if (png_ != nullptr) info_ = png_create_info_struct(png_);
    }

    ~PngReader() override { png_destroy_read_struct(&png_, &info_, nullptr); }
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;

    // Reads the header; separate from the constructor so that a failure still destroys
    // what libpng made.
    void start(const SizeCheck& check) {
        if (info_ == nullptr) fail("no memory for the PNG decoder");
        if (!readHeader()) fail(readFailure(message_.text, source_));
        checkSize(check, size_);
        if (!setUpTransforms()) fail(readFailure(message_.text, source_));
        if (channels_ != 3 || depth_ != 8) fail("has a PNG colour layout this program cannot convert");
    }

    Format format() const override { return Format::png; }
    Size size() const override { return size_; }
    bool linesInOrder() const override { return passes_ == 1; }
    uint16_t orientation() const override { return orientation_; }
    ReadNotes notes() const override { return {hasAlpha_, {}}; }

    void readRows(const RowTarget& rows, const RowProgress& progress) override {
        LineCounter counter(progress, uint64_t{size_.height} * static_cast<uint64_t>(passes_));
        if (!readPixels(rows, counter)) fail(readFailure(message_.text, source_));
    }

private:
    bool readHeader() {
        if (setjmp(png_jmpbuf(png_))) return false;
        png_set_read_fn(png_, &source_, readFromSource);
        png_set_user_limits(png_, kPngMaxSide, kPngMaxSide);
        png_read_info(png_, info_);
        size_ = {png_get_image_width(png_, info_), png_get_image_height(png_, info_)};
#ifdef PNG_eXIf_SUPPORTED
        png_uint_32 exifBytes = 0;
        png_bytep exif = nullptr;
        if (png_get_eXIf_1(png_, info_, &exifBytes, &exif) != 0 && exif != nullptr)
            orientation_ = exifOrientation(exif, exifBytes);
#endif
        return true;
    }

    // Asks for 8-bit blue-green-red rows whatever the file holds. An alpha channel or a
    // transparent colour is blended over white here, not by libpng, which blends in
    // linear light when the file has a gAMA chunk and truncates at 16 bits: a user
    // transform that libpng runs on every row of every pass takes the red, green, blue
    // and alpha samples at the file's depth to blue-green-red bytes, as the other formats
    // do. Without alpha, 16-bit samples are rounded to 8 bits by libpng.
    bool setUpTransforms() {
        if (setjmp(png_jmpbuf(png_))) return false;
        hasAlpha_ = (png_get_color_type(png_, info_) & PNG_COLOR_MASK_ALPHA) != 0 ||
                    png_get_valid(png_, info_, PNG_INFO_tRNS) != 0;
        png_set_expand(png_);  // a transparent colour becomes an alpha channel
        png_set_gray_to_rgb(png_);
        if (hasAlpha_) {
            png_set_read_user_transform_fn(png_, blendOverWhite);
            png_set_user_transform_info(png_, nullptr, 8, 3);
        } else {
            png_set_scale_16(png_);
            png_set_bgr(png_);
        }
        passes_ = png_set_interlace_handling(png_);
        png_read_update_info(png_, info_);
        channels_ = png_get_channels(png_, info_);
        depth_ = png_get_bit_depth(png_, info_);
        return true;
    }

    // Red, green, blue and alpha (8 or 16 bits, 16 most significant byte first) into
    // blue-green-red bytes, in place: each pixel's output lies before its input.
    static void blendOverWhite(png_structp, png_row_infop row, png_bytep data) {
        const bool wide = row->bit_depth == 16;
        const uint32_t max = wide ? 65535 : 255;
        const size_t step = wide ? 8 : 4;
        for (png_uint_32 x = 0; x < row->width; ++x) {
            const png_bytep in = data + x * step;
            uint32_t sample[4];
            for (size_t k = 0; k < 4; ++k) sample[k] = wide ? uint32_t(in[2 * k]) << 8 | in[2 * k + 1] : in[k];
            png_bytep out = data + x * 3;
            for (size_t k = 0; k < 3; ++k)
                out[2 - k] = toEightBits(overWhiteAt(sample[k], sample[3], max, false), max);
        }
        row->channels = 3;
        row->bit_depth = 8;
        row->pixel_depth = 24;
        row->color_type = PNG_COLOR_TYPE_RGB;
        row->rowbytes = size_t{row->width} * 3;
    }

    // Every pass of an interlaced file fills in the pixels the earlier passes left.
    bool readPixels(const RowTarget& rows, LineCounter& counter) {
        if (setjmp(png_jmpbuf(png_))) return false;
        for (int pass = 0; pass < passes_; ++pass)
            for (uint32_t y = 0; y < size_.height; ++y) {
                png_read_row(png_, rows(y), nullptr);
                counter.lineDone();
            }
        png_read_end(png_, nullptr);
        return true;
    }

    ByteSource source_;
    PngMessage message_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    Size size_;
    bool hasAlpha_ = false;
    int passes_ = 1;
    int channels_ = 0;
    int depth_ = 0;
    uint16_t orientation_ = 1;
};

class PngWriter {
public:
    PngWriter() {
        png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, &message_, onPngError, onPngWarning);
        if (png_ != nullptr) info_ = png_create_info_struct(png_);
    }
    ~PngWriter() { png_destroy_write_struct(&png_, &info_); }
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;

    const char* error() const { return message_.text; }

    bool write(ByteSink& sink, Size size, const RowSource& rows, LineCounter& counter) {
        if (info_ == nullptr) return false;
        if (setjmp(png_jmpbuf(png_))) return false;
        png_set_write_fn(png_, &sink, writeToSink, flushSink);
        png_set_IHDR(png_, info_, size.width, size.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_compression_level(png_, kPngCompressionLevel);
        png_write_info(png_, info_);
        png_set_bgr(png_);
        for (uint32_t y = 0; y < size.height; ++y) {
            png_write_row(png_, rows(y));
            counter.lineDone();
        }
        png_write_end(png_, nullptr);
        return true;
    }

private:
    PngMessage message_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
};

}  // namespace

std::unique_ptr<ImageReader> openPng(ByteSource source, const SizeCheck& check) {
    auto reader = std::make_unique<PngReader>(std::move(source));
    reader->start(check);
    return reader;
}

void writePng(ByteSink& sink, Size size, const RowSource& rows, const RowProgress& progress) {
    LineCounter counter(progress, size.height);
    PngWriter writer;
    if (!writer.write(sink, size, rows, counter)) fail(sink.failure().empty() ? writer.error() : sink.failure());
}

}  // namespace imagefiles::detail
