// JPEG through libjpeg-turbo, whose extended colour spaces hand over blue-green-red rows
// directly; CMYK and YCCK files come as CMYK and are converted here. libjpeg's errors
// end in longjmp, so every libjpeg call runs in a function of its own that holds setjmp
// and no object with a destructor.
#include <cstdio>

#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <vector>

#include "tools/imagefiles/codecs.h"
#include "tools/imagefiles/pixels.h"

namespace imagefiles::detail {

namespace {

constexpr size_t kBufferBytes = 64 * 1024;
// EXIF data travels in APP1 segments.
constexpr int kExifMarker = JPEG_APP0 + 1;
// A segment's length field has 16 bits, so this limit saves segments whole.
constexpr unsigned kLongestMarker = 0xFFFF;

// What libjpeg's error callbacks share with the C++ side: where to jump back to and the text to
// report. The callbacks get only a codec pointer and cast its err back to this struct.
struct JpegErrors {
    jpeg_error_mgr manager;  // first, so that libjpeg's pointer to it is one to the whole
    std::jmp_buf jump;
    char error[JMSG_LENGTH_MAX] = "unknown error";
    char warning[JMSG_LENGTH_MAX] = "";
    const std::string* streamFailure = nullptr;  // set when the stream failed, not the data
};

// libjpeg expects error_exit not to return, so this jumps to the setjmp of the function that made
// the current call. That function must still be running, which is why each one sets the jump anew.
// A stream's own failure takes precedence over libjpeg's general wording.
void onJpegError(j_common_ptr codec) {
    auto* errors = reinterpret_cast<JpegErrors*>(codec->err);
    if (errors->streamFailure != nullptr)
        std::snprintf(errors->error, sizeof errors->error, "%s", errors->streamFailure->c_str());
    else
        (*codec->err->format_message)(codec, errors->error);
    std::longjmp(errors->jump, 1);
}

// libjpeg passes on the first warning only; it is kept for the caller instead of printed.
void onJpegMessage(j_common_ptr codec) {
    auto* errors = reinterpret_cast<JpegErrors*>(codec->err);
    if (errors->manager.num_warnings <= 1) (*codec->err->format_message)(codec, errors->warning);
}

// jpeg_std_error fills in the whole table, so the two replacements must come after it.
void installErrors(JpegErrors& errors) {
    jpeg_std_error(&errors.manager);
    errors.manager.error_exit = onJpegError;
    errors.manager.output_message = onJpegMessage;
}

// Compressed data from a ByteSource. Data that ends before the last line is an error,
// not the grey fill of libjpeg's own stdio source.
struct JpegSource {
    jpeg_source_mgr manager;  // first, as with the errors
    ByteSource* source;
    JpegErrors* errors;
    JOCTET buffer[kBufferBytes];
};

// Nothing to prepare: the reader zeroes the manager, so the buffer counts as empty and libjpeg's
// first need for data calls fillInput.
void initSource(j_decompress_ptr) {}
void termSource(j_decompress_ptr) {}

// Refills the whole buffer or does not return, so libjpeg never has to suspend for want of data.
boolean fillInput(j_decompress_ptr codec) {
    auto* in = reinterpret_cast<JpegSource*>(codec->src);
    size_t count = in->source->read(in->buffer, kBufferBytes);
    if (count == 0) {
        // Every line is out: a missing end marker loses nothing.
        bool linesDone = codec->output_height > 0 && codec->output_scanline >= codec->output_height;
        if (!linesDone) {
            // Only the address is kept, so the text must outlive the jump; it belongs to the
            // source, which the reader owns.
            in->errors->streamFailure = &in->source->shortReadReason();
            ERREXIT(codec, JERR_INPUT_EOF);
        }
        // Two made-up bytes, the end marker, let jpeg_finish_decompress come to its normal end.
        in->buffer[0] = 0xFF;
        in->buffer[1] = JPEG_EOI;
        count = 2;
    }
    in->manager.next_input_byte = in->buffer;
    in->manager.bytes_in_buffer = count;
    return TRUE;
}

// A skip may reach past the buffer: with 100 bytes left and 250 to skip, it drops the 100, refills
// and drops 150 more. Data that ends during the skip is handled by fillInput as anywhere else.
void skipInput(j_decompress_ptr codec, long count) {
    auto* in = reinterpret_cast<JpegSource*>(codec->src);
    while (count > 0) {
        if (in->manager.bytes_in_buffer == 0) fillInput(codec);
        size_t step = std::min(in->manager.bytes_in_buffer, static_cast<size_t>(count));
        in->manager.next_input_byte += step;
        in->manager.bytes_in_buffer -= step;
        count -= static_cast<long>(step);
    }
}

// Compressed data into a ByteSink.
struct JpegDestination {
    jpeg_destination_mgr manager;
    ByteSink* sink;
    JpegErrors* errors;
    JOCTET buffer[kBufferBytes];
};

void initDestination(j_compress_ptr codec) {
    auto* out = reinterpret_cast<JpegDestination*>(codec->dest);
    out->manager.next_output_byte = out->buffer;
    out->manager.free_in_buffer = kBufferBytes;
}

// Does not return when the sink fails: ERREXIT ends in onJpegError, which jumps back into
// JpegWriter::write with the sink's reason.
void writeOut(j_compress_ptr codec, size_t count) {
    auto* out = reinterpret_cast<JpegDestination*>(codec->dest);
    if (!out->sink->write(out->buffer, count)) {
        out->errors->streamFailure = &out->sink->failure();
        ERREXIT(codec, JERR_FILE_WRITE);
    }
}

boolean emptyOutput(j_compress_ptr codec) {
    // libjpeg calls this with the buffer full and does not promise that free_in_buffer is up to
    // date, so the full size is written.
    writeOut(codec, kBufferBytes);
    initDestination(codec);
    return TRUE;
}

void termDestination(j_compress_ptr codec) {
    // Only the used part goes out: with 65,000 of the 65,536 bytes still free, 536 are written.
    writeOut(codec, kBufferBytes - codec->dest->free_in_buffer);
}

std::string damaged(const char* message) { return std::string("is a damaged JPEG image: ") + message; }

class JpegReader : public ImageReader {
public:
    explicit JpegReader(ByteSource source) : source_(std::move(source)) {
        installErrors(errors_);
        codec_.err = &errors_.manager;
        input_->manager = {};
        input_->source = &source_;
        input_->errors = &errors_;
    }

    // Also right when start never ran or failed early: the codec begins zeroed, and libjpeg's
    // destroy does nothing for one without a memory manager.
    ~JpegReader() override { jpeg_destroy_decompress(&codec_); }
    JpegReader(const JpegReader&) = delete;
    JpegReader& operator=(const JpegReader&) = delete;

    // Reads the header and starts decoding; separate from the constructor so that a
    // failure still destroys what libjpeg made.
    void start(const SizeCheck& check, const ReadLimits& limits) {
        if (!readHeader()) fail(failure());
        checkSize(check, {codec_.image_width, codec_.image_height});
        checkCoefficients(limits);
        if (!startDecompress()) fail(failure());
        if (codec_.output_components != (cmyk_ ? 4 : 3)) fail("has a JPEG colour layout this program cannot convert");
        if (cmyk_) allocate(line_, uint64_t{codec_.output_width} * 4, "a line of CMYK samples");
    }

    Format format() const override { return Format::jpeg; }
    Size size() const override { return {codec_.output_width, codec_.output_height}; }
    bool linesInOrder() const override { return true; }
    uint16_t orientation() const override { return orientation_; }
    ReadNotes notes() const override {
        return {false, errors_.manager.num_warnings > 0 ? damaged(errors_.warning) : std::string(), 1};
    }

    void readRows(const RowTarget& rows, const RowProgress& progress) override {
        LineCounter counter(progress, codec_.output_height);
        if (!readPixels(rows, counter)) fail(failure());
    }

private:
    // libjpeg holds every coefficient of an image of several scans until its last scan
    // is in; an image whose coefficients pass the limit is refused before any is.
    void checkCoefficients(const ReadLimits& limits) const {
        if (coefficientBytes_ <= limits.jpegCoefficientBytes) return;
        throw ImageLimitError(std::string("is a ") + (codec_.progressive_mode ? "progressive" : "multi-scan") +
                              " JPEG image of " + std::to_string(codec_.image_width) + " x " +
                              std::to_string(codec_.image_height) + " pixels, whose decoding holds all of its " +
                              byteText(coefficientBytes_) + " of coefficients at once: more than the " +
                              byteText(limits.jpegCoefficientBytes) + " allowed");
    }

    // What libjpeg's coefficient buffer takes: each component's blocks rounded up to
    // whole sampling units, 64 coefficients of 2 bytes a block.
    uint64_t coefficientBytes() const {
        if (!jpeg_has_multiple_scans(const_cast<j_decompress_ptr>(&codec_))) return 0;
        uint64_t bytes = 0;
        for (int k = 0; k < codec_.num_components; ++k) {
            const jpeg_component_info& component = codec_.comp_info[k];
            const uint64_t across = roundUp(component.width_in_blocks, component.h_samp_factor);
            const uint64_t down = roundUp(component.height_in_blocks, component.v_samp_factor);
            bytes += across * down * sizeof(JBLOCK);
        }
        return bytes;
    }

    static uint64_t roundUp(uint64_t count, int unit) {
        const uint64_t step = unit > 0 ? uint64_t(unit) : 1;
        return (count + step - 1) / step * step;
    }

    std::string failure() const {
        if (errors_.streamFailure != nullptr) return errors_.error;
        // Not the file's fault: the system gave libjpeg less memory than the image needs.
        if (errors_.manager.msg_code == JERR_OUT_OF_MEMORY)
            return "cannot be decoded: libjpeg could not have the memory it asked for";
        return damaged(errors_.error);
    }

    bool readHeader() {
        if (setjmp(errors_.jump)) return false;
        jpeg_create_decompress(&codec_);
        input_->manager.init_source = initSource;
        input_->manager.fill_input_buffer = fillInput;
        input_->manager.skip_input_data = skipInput;
        input_->manager.resync_to_restart = jpeg_resync_to_restart;
        input_->manager.term_source = termSource;
        codec_.src = &input_->manager;
        jpeg_save_markers(&codec_, kExifMarker, kLongestMarker);
        jpeg_read_header(&codec_, TRUE);
        for (jpeg_saved_marker_ptr marker = codec_.marker_list; marker != nullptr; marker = marker->next)
            if (marker->marker == kExifMarker && orientation_ == 1)
                orientation_ = exifOrientation(marker->data, marker->data_length);
        coefficientBytes_ = coefficientBytes();
        return true;
    }

    bool startDecompress() {
        if (setjmp(errors_.jump)) return false;
        cmyk_ = codec_.jpeg_color_space == JCS_CMYK || codec_.jpeg_color_space == JCS_YCCK;
        // Adobe's applications store CMYK inverted and mark such files with their marker.
        inverted_ = cmyk_ && codec_.saw_Adobe_marker;
        // libjpeg turns YCCK into CMYK but neither into RGB, so those two are decoded to four
        // components and the last step is left to cmykToBgr.
        codec_.out_color_space = cmyk_ ? JCS_CMYK : JCS_EXT_BGR;
        jpeg_start_decompress(&codec_);
        return true;
    }

    bool readPixels(const RowTarget& rows, LineCounter& counter) {
        if (setjmp(errors_.jump)) return false;
        while (codec_.output_scanline < codec_.output_height) {
            // The callbacks run between libjpeg calls, not inside them, so an exception thrown
            // there does not pass through C code.
            uint8_t* target = rows(codec_.output_scanline);
            JSAMPROW row = cmyk_ ? line_.data() : target;
            // Advances output_scanline, which both ends the loop and numbers the next row.
            jpeg_read_scanlines(&codec_, &row, 1);
            if (cmyk_) cmykToBgr(line_.data(), target, codec_.output_width, inverted_);
            counter.lineDone();
        }
        jpeg_finish_decompress(&codec_);
        return true;
    }

    ByteSource source_;
    JpegErrors errors_;
    std::unique_ptr<JpegSource> input_ = std::make_unique<JpegSource>();
    jpeg_decompress_struct codec_{};
    bool cmyk_ = false;
    bool inverted_ = false;
    uint16_t orientation_ = 1;
    uint64_t coefficientBytes_ = 0;
    std::vector<uint8_t> line_;
};

// Encodes one image with a single call of write; error holds the reason once that has returned
// false.
class JpegWriter {
public:
    explicit JpegWriter(ByteSink& sink) {
        installErrors(errors_);
        codec_.err = &errors_.manager;
        output_->manager = {};
        output_->sink = &sink;
        output_->errors = &errors_;
    }
    ~JpegWriter() { jpeg_destroy_compress(&codec_); }
    JpegWriter(const JpegWriter&) = delete;
    JpegWriter& operator=(const JpegWriter&) = delete;

    const char* error() const { return errors_.error; }

    bool write(Size size, const RowSource& rows, LineCounter& counter, int quality) {
        if (setjmp(errors_.jump)) return false;
        jpeg_create_compress(&codec_);
        output_->manager.init_destination = initDestination;
        output_->manager.empty_output_buffer = emptyOutput;
        output_->manager.term_destination = termDestination;
        codec_.dest = &output_->manager;
        codec_.image_width = size.width;
        codec_.image_height = size.height;
        codec_.input_components = 3;
        codec_.in_color_space = JCS_EXT_BGR;
        // Derives the file's colour space and sampling from in_color_space, so it follows that
        // setting and precedes the changes to quality and sampling, which it would overwrite.
        jpeg_set_defaults(&codec_);
        jpeg_set_quality(&codec_, quality, TRUE);
        // Quality 90 sets each component to 1 x 1, keeping full colour resolution; 89 leaves the
        // default, which halves the colour both ways.
        if (quality >= kFullChromaJpegQuality)
            for (int k = 0; k < codec_.num_components; ++k)
                codec_.comp_info[k].h_samp_factor = codec_.comp_info[k].v_samp_factor = 1;
        jpeg_start_compress(&codec_, TRUE);
        while (codec_.next_scanline < codec_.image_height) {
            // libjpeg only reads the rows it is given; its interface just lacks the const.
            JSAMPROW row = const_cast<JSAMPROW>(rows(codec_.next_scanline));
            jpeg_write_scanlines(&codec_, &row, 1);
            counter.lineDone();
        }
        // Sends the last partly filled buffer through termDestination, so a failed write can still
        // jump back from here.
        jpeg_finish_compress(&codec_);
        return true;
    }

private:
    JpegErrors errors_;
    std::unique_ptr<JpegDestination> output_ = std::make_unique<JpegDestination>();
    jpeg_compress_struct codec_{};
};

}  // namespace

std::unique_ptr<ImageReader> openJpeg(ByteSource source, const SizeCheck& check, const ReadLimits& limits) {
    auto reader = std::make_unique<JpegReader>(std::move(source));
    reader->start(check, limits);
    return reader;
}

void writeJpeg(ByteSink& sink, Size size, const RowSource& rows, const RowProgress& progress, int quality) {
    LineCounter counter(progress, size.height);
    JpegWriter writer(sink);
    // The message is copied into the exception before writer, which owns it, is destroyed.
    if (!writer.write(size, rows, counter, quality)) fail(writer.error());
}

}  // namespace imagefiles::detail
