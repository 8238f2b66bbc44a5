// JPEG through libjpeg-turbo, whose extended colour spaces hand over blue-green-red rows
// directly. Its errors end in longjmp, so every libjpeg call runs in a function of its
// own that holds setjmp and no object with a destructor.
#include <cstdio>

#include <jpeglib.h>

#include <csetjmp>

#include "tools/ecwhost/image_codecs.h"

namespace {

// Ours: the quality of the JPEG files this program writes.
constexpr int kJpegQuality = 92;

struct JpegErrors {
    jpeg_error_mgr manager;  // first, so that libjpeg's pointer to it is one to the whole
    std::jmp_buf jump;
    char error[JMSG_LENGTH_MAX] = "unknown error";
    char warning[JMSG_LENGTH_MAX] = "";
};

void onJpegError(j_common_ptr codec) {
    auto* errors = reinterpret_cast<JpegErrors*>(codec->err);
    (*codec->err->format_message)(codec, errors->error);
    std::longjmp(errors->jump, 1);
}

// libjpeg passes on the first warning only; it is kept for the caller instead of printed.
void onJpegMessage(j_common_ptr codec) {
    auto* errors = reinterpret_cast<JpegErrors*>(codec->err);
    (*codec->err->format_message)(codec, errors->warning);
}

void installErrors(JpegErrors& errors) {
    jpeg_std_error(&errors.manager);
    errors.manager.error_exit = onJpegError;
    errors.manager.output_message = onJpegMessage;
}

class JpegReader : public ImageReader {
public:
    JpegReader(FilePtr file, const fs::path& path) : file_(std::move(file)), path_(path) {
        installErrors(errors_);
        codec_.err = &errors_.manager;
    }

    ~JpegReader() override { jpeg_destroy_decompress(&codec_); }

    // Reads the header and starts decoding; separate from the constructor so that a
    // failure still destroys what libjpeg made.
    void start() {
        if (!readHeader()) throwImageError(path_, errors_.error);
        checkImageSize(path_, {codec_.image_width, codec_.image_height});
        if (!startDecompress()) throwImageError(path_, errors_.error);
        if (codec_.output_components != 3) throwImageError(path_, "has a JPEG layout this program cannot convert");
    }

    ImageSize size() const override { return {codec_.output_width, codec_.output_height}; }

    void readRows(const RowTarget& rows) override {
        if (!readPixels(rows)) throwImageError(path_, errors_.error);
    }

    std::string warning() const override {
        return errors_.manager.num_warnings > 0 ? errors_.warning : "";
    }

private:
    bool readHeader() {
        if (setjmp(errors_.jump)) return false;
        jpeg_create_decompress(&codec_);
        jpeg_stdio_src(&codec_, file_.get());
        jpeg_read_header(&codec_, TRUE);
        return true;
    }

    bool startDecompress() {
        if (setjmp(errors_.jump)) return false;
        codec_.out_color_space = JCS_EXT_BGR;
        jpeg_start_decompress(&codec_);
        return true;
    }

    bool readPixels(const RowTarget& rows) {
        if (setjmp(errors_.jump)) return false;
        while (codec_.output_scanline < codec_.output_height) {
            JSAMPROW row = rows(codec_.output_scanline);
            jpeg_read_scanlines(&codec_, &row, 1);
        }
        jpeg_finish_decompress(&codec_);
        return true;
    }

    FilePtr file_;
    fs::path path_;
    JpegErrors errors_;
    jpeg_decompress_struct codec_{};
};

class JpegWriter {
public:
    JpegWriter() {
        installErrors(errors_);
        codec_.err = &errors_.manager;
    }
    ~JpegWriter() { jpeg_destroy_compress(&codec_); }
    JpegWriter(const JpegWriter&) = delete;
    JpegWriter& operator=(const JpegWriter&) = delete;

    const char* error() const { return errors_.error; }

    bool write(std::FILE* file, ImageSize size, const RowSource& rows) {
        if (setjmp(errors_.jump)) return false;
        jpeg_create_compress(&codec_);
        jpeg_stdio_dest(&codec_, file);
        codec_.image_width = size.width;
        codec_.image_height = size.height;
        codec_.input_components = 3;
        codec_.in_color_space = JCS_EXT_BGR;
        jpeg_set_defaults(&codec_);
        jpeg_set_quality(&codec_, kJpegQuality, TRUE);
        jpeg_start_compress(&codec_, TRUE);
        while (codec_.next_scanline < codec_.image_height) {
            // libjpeg only reads the rows it is given; its interface just lacks the const.
            JSAMPROW row = const_cast<JSAMPROW>(rows(codec_.next_scanline));
            jpeg_write_scanlines(&codec_, &row, 1);
        }
        jpeg_finish_compress(&codec_);
        return true;
    }

private:
    JpegErrors errors_;
    jpeg_compress_struct codec_{};
};

}  // namespace

std::unique_ptr<ImageReader> openJpeg(FilePtr file, const fs::path& path) {
    auto reader = std::make_unique<JpegReader>(std::move(file), path);
    reader->start();
    return reader;
}

void writeJpeg(FilePtr file, const fs::path& path, ImageSize size, const RowSource& rows) {
    JpegWriter writer;
    if (!writer.write(file.get(), size, rows)) throwImageError(path, writer.error());
    finishWriting(std::move(file), path);
}
