// PNG through libpng. libpng reports errors by longjmp, so every libpng call runs in a
// function of its own that holds setjmp and no object with a destructor.
#include <png.h>

#include <csetjmp>
#include <cstdio>

#include "tools/ecwhost/image_codecs.h"

namespace {

// Ours: zlib level of the PNG files written. Half the time of the default level 6 on
// photos, for files about a tenth larger.
constexpr int kPngCompressionLevel = 3;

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

class PngReader : public ImageReader {
public:
    PngReader(FilePtr file, const fs::path& path) : file_(std::move(file)), path_(path) {
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &message_, onPngError, onPngWarning);
        if (png_ != nullptr) info_ = png_create_info_struct(png_);
    }

    ~PngReader() override { png_destroy_read_struct(&png_, &info_, nullptr); }

    // Reads the header; separate from the constructor so that a failure still destroys
    // what libpng made.
    void start() {
        if (info_ == nullptr) throwImageError(path_, "no memory for the PNG decoder");
        if (!startReading()) throwImageError(path_, message_.text);
        if (channels_ != 3 || depth_ != 8) throwImageError(path_, "has a PNG layout this program cannot convert");
        checkImageSize(path_, size_);
    }

    ImageSize size() const override { return size_; }

    void readRows(const RowTarget& rows) override {
        if (!readPixels(rows)) throwImageError(path_, message_.text);
    }

private:
    // Reads the header and asks for 8-bit blue-green-red rows, whatever the file holds.
    bool startReading() {
        if (setjmp(png_jmpbuf(png_))) return false;
        png_init_io(png_, file_.get());
        png_set_user_limits(png_, kMaxImageSide, kMaxImageSide);
        png_read_info(png_, info_);
        png_set_expand(png_);
        png_set_strip_16(png_);
        png_set_strip_alpha(png_);
        png_set_gray_to_rgb(png_);
        png_set_bgr(png_);
        passes_ = png_set_interlace_handling(png_);
        png_read_update_info(png_, info_);
        size_ = {png_get_image_width(png_, info_), png_get_image_height(png_, info_)};
        channels_ = png_get_channels(png_, info_);
        depth_ = png_get_bit_depth(png_, info_);
        return true;
    }

    // Every pass of an interlaced file fills in the rows the earlier passes left.
    bool readPixels(const RowTarget& rows) {
        if (setjmp(png_jmpbuf(png_))) return false;
        for (int pass = 0; pass < passes_; ++pass)
            for (uint32_t y = 0; y < size_.height; ++y) png_read_row(png_, rows(y), nullptr);
        png_read_end(png_, nullptr);
        return true;
    }

    FilePtr file_;
    fs::path path_;
    PngMessage message_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    ImageSize size_;
    int passes_ = 1;
    int channels_ = 0;
    int depth_ = 0;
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

    bool write(std::FILE* file, ImageSize size, const RowSource& rows) {
        if (info_ == nullptr) return false;
        if (setjmp(png_jmpbuf(png_))) return false;
        png_init_io(png_, file);
        png_set_IHDR(png_, info_, size.width, size.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_compression_level(png_, kPngCompressionLevel);
        png_write_info(png_, info_);
        png_set_bgr(png_);
        for (uint32_t y = 0; y < size.height; ++y) png_write_row(png_, rows(y));
        png_write_end(png_, nullptr);
        return true;
    }

private:
    PngMessage message_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
};

}  // namespace

std::unique_ptr<ImageReader> openPng(FilePtr file, const fs::path& path) {
    auto reader = std::make_unique<PngReader>(std::move(file), path);
    reader->start();
    return reader;
}

void writePng(FilePtr file, const fs::path& path, ImageSize size, const RowSource& rows) {
    PngWriter writer;
    if (!writer.write(file.get(), size, rows)) throwImageError(path, writer.error());
    finishWriting(std::move(file), path);
}
