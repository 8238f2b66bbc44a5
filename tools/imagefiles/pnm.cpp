// PGM and PPM, plain (ASCII) and binary.
#include <cctype>
#include <vector>

#include "tools/imagefiles/codecs.h"
#include "tools/imagefiles/pixels.h"

namespace imagefiles::detail {

namespace {

constexpr uint32_t kMaxSampleValue = 65535;
// A number longer than this is refused before it can overflow.
constexpr int kMaxDigits = 9;

struct PnmHeader {
    bool plain = false;
    uint32_t channels = 0;
    Size size;
    uint32_t maxValue = 0;
};

enum class NumberRead { ok, end, notANumber, tooLong };

// Skips blanks and comments, then reads one decimal number and the character after it.
NumberRead readNumber(ByteSource& source, uint32_t& value) {
    int c = source.get();
    while (c == '#' || std::isspace(c)) {
        if (c == '#')
            while (c != '\n' && c != EOF) c = source.get();
        c = source.get();
    }
    if (c == EOF) return NumberRead::end;
    value = 0;
    int digits = 0;
    for (; c != EOF && std::isdigit(c); c = source.get()) {
        if (++digits > kMaxDigits) return NumberRead::tooLong;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    // The one blank after the header's last number ends it: binary pixels follow.
    if (digits == 0 || (c != EOF && !std::isspace(c))) return NumberRead::notANumber;
    return NumberRead::ok;
}

uint32_t headerNumber(ByteSource& source, const char* what) {
    uint32_t value = 0;
    switch (readNumber(source, value)) {
    case NumberRead::ok:
        return value;
    case NumberRead::end:
        if (std::ferror(source.stream())) fail(source.shortReadReason());
        fail(std::string("is truncated: its PNM header ends before the ") + what);
    default:
        fail(std::string("has a damaged PNM header: its ") + what + " is not a number");
    }
}

PnmHeader readHeader(ByteSource& source) {
    uint8_t magic[2] = {};
    if (source.read(magic, 2) != 2 || magic[0] != 'P') fail("is not a PGM or PPM image");
    PnmHeader header;
    header.plain = magic[1] == '2' || magic[1] == '3';
    header.channels = magic[1] == '3' || magic[1] == '6' ? 3 : 1;
    header.size.width = headerNumber(source, "width");
    header.size.height = headerNumber(source, "height");
    header.maxValue = headerNumber(source, "maximum value");
    if (header.maxValue == 0 || header.maxValue > kMaxSampleValue)
        fail("has a damaged PNM header: its maximum value " + std::to_string(header.maxValue) +
             " is outside 1 to 65535");
    return header;
}

class PnmReader : public ImageReader {
public:
    PnmReader(ByteSource source, PnmHeader header) : source_(std::move(source)), header_(header) {}

    Format format() const override { return Format::pnm; }
    Size size() const override { return header_.size; }
    bool linesInOrder() const override { return true; }
    ReadNotes notes() const override { return {}; }

    void readRows(const RowTarget& rows, const RowProgress& progress) override {
        LineCounter counter(progress, header_.size.height);
        std::vector<uint16_t> samples(size_t{header_.size.width} * header_.channels);
        std::vector<uint8_t> bytes;
        for (uint32_t y = 0; y < header_.size.height; ++y) {
            if (!header_.plain && header_.channels == 3 && header_.maxValue == 255) {
                readEightBitColourLine(bytes, rows(y), y);
                counter.lineDone();
                continue;
            }
            if (header_.plain)
                readPlainLine(samples, y);
            else
                readBinaryLine(samples, bytes, y);
            convertLine(samples, rows(y));
            counter.lineDone();
        }
    }

private:
    std::string lineText(uint32_t y) const {
        return " at line " + std::to_string(y + 1) + " of " + std::to_string(header_.size.height);
    }

    void readBinaryLine(std::vector<uint16_t>& samples, std::vector<uint8_t>& bytes, uint32_t y) {
        bool wide = header_.maxValue > 255;
        bytes.resize(samples.size() * (wide ? 2 : 1));
        if (source_.read(bytes.data(), bytes.size()) != bytes.size()) fail(source_.shortReadReason() + lineText(y));
        for (size_t k = 0; k < samples.size(); ++k)
            samples[k] = static_cast<uint16_t>(wide ? (bytes[2 * k] << 8) | bytes[2 * k + 1] : bytes[k]);
        checkSamples(samples, y);
    }

    // The usual PPM, 8-bit colour, straight into the line: every sample is in range.
    void readEightBitColourLine(std::vector<uint8_t>& bytes, uint8_t* bgr, uint32_t y) {
        bytes.resize(size_t{3} * header_.size.width);
        if (source_.read(bytes.data(), bytes.size()) != bytes.size()) fail(source_.shortReadReason() + lineText(y));
        for (size_t k = 0; k < bytes.size(); k += 3) {
            bgr[k] = bytes[k + 2];
            bgr[k + 1] = bytes[k + 1];
            bgr[k + 2] = bytes[k];
        }
    }

    void readPlainLine(std::vector<uint16_t>& samples, uint32_t y) {
        for (uint16_t& sample : samples) {
            uint32_t value = 0;
            NumberRead result = readNumber(source_, value);
            if (result == NumberRead::end) fail(source_.shortReadReason() + lineText(y));
            if (result != NumberRead::ok) fail("has something other than a number among its samples" + lineText(y));
            if (value > header_.maxValue) failTooLarge(value, y);
            sample = static_cast<uint16_t>(value);
        }
    }

    void checkSamples(const std::vector<uint16_t>& samples, uint32_t y) const {
        for (uint16_t sample : samples)
            if (sample > header_.maxValue) failTooLarge(sample, y);
    }

    [[noreturn]] void failTooLarge(uint32_t value, uint32_t y) const {
        fail("has a sample " + std::to_string(value) + " above its maximum value " +
             std::to_string(header_.maxValue) + lineText(y));
    }

    uint8_t scaled(uint32_t value) const {
        return static_cast<uint8_t>((value * 255 + header_.maxValue / 2) / header_.maxValue);
    }

    // Red-green-blue or grey samples into blue-green-red bytes.
    void convertLine(const std::vector<uint16_t>& samples, uint8_t* bgr) const {
        const uint16_t* sample = samples.data();
        bool colour = header_.channels == 3;
        for (uint32_t x = 0; x < header_.size.width; ++x, sample += header_.channels, bgr += 3) {
            bgr[0] = scaled(sample[colour ? 2 : 0]);
            bgr[1] = scaled(sample[colour ? 1 : 0]);
            bgr[2] = scaled(sample[0]);
        }
    }

    ByteSource source_;
    PnmHeader header_;
};

}  // namespace

std::unique_ptr<ImageReader> openPnm(ByteSource source, const SizeCheck& check) {
    PnmHeader header = readHeader(source);
    checkSize(check, header.size);
    return std::make_unique<PnmReader>(std::move(source), header);
}

void writePpm(ByteSink& sink, Size size, const RowSource& rows, const RowProgress& progress) {
    std::string header = "P6\n" + std::to_string(size.width) + " " + std::to_string(size.height) + "\n255\n";
    if (!sink.write(header.data(), header.size())) fail(sink.failure());
    LineCounter counter(progress, size.height);
    std::vector<uint8_t> line(size_t{size.width} * 3);
    for (uint32_t y = 0; y < size.height; ++y) {
        detail::bgrToRgb(rows(y), line.data(), size.width);
        if (!sink.write(line.data(), line.size())) fail(sink.failure());
        counter.lineDone();
    }
}

}  // namespace imagefiles::detail
