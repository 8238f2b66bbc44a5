// PBM, PGM and PPM, plain (ASCII) and binary, and PAM.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/imagefiles/codecs.h"
#include "tools/imagefiles/pixels.h"

namespace imagefiles::detail {

namespace {

constexpr uint32_t kMaxSampleValue = 65535;
// Ours: the largest header number taken, as the 32 bits that hold a side; sides and the
// maximum value are then held to their own limits.
constexpr uint64_t kMaxHeaderNumber = UINT32_MAX;
// Digits of a refused number shown in its message; a longer one is cut.
constexpr size_t kDigitsShown = 24;

// Both header paths pass maxValue through checkMaxValue() before handing this on, since the
// conversion to 8 bits divides by it and the zero set here would not do.
struct PnmHeader {
    bool plain = false;
    bool bits = false;        // PBM: one bit a sample, 1 black
    uint32_t channels = 0;    // colour samples: 1 grey, 3 red, green, blue
    bool alpha = false;       // PAM: an alpha sample follows the colour ones
    Size size;
    uint32_t maxValue = 0;
    // The step from one pixel to the next within a line: 4 for RGB with alpha, 2 for grey with
    // alpha.
    uint32_t samples() const { return channels + (alpha ? 1 : 0); }
};

// A decimal number of any length, as netpbm reads it: leading zeros count for nothing,
// and a value past what 64 bits hold stays at their largest.
struct Decimal {
    uint64_t value = 0;
    std::string digits;  // as written, without leading zeros, cut to kDigitsShown

    void add(int c) {
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
        if (digits == "0") digits.clear();
        if (digits.size() < kDigitsShown) digits.push_back(static_cast<char>(c));
        else if (digits.size() == kDigitsShown) digits += "...";
    }
};

enum class NumberRead { ok, end, notANumber };

// A comment runs from '#' to the line's end and stands where a blank may, also right
// after a number; as netpbm, the comment and its newline are one blank.
int afterComment(ByteSource& source) {
    int c = source.get();
    while (c != '\n' && c != EOF) c = source.get();
    return c == EOF ? EOF : '\n';
}

// Skips blanks and comments, then reads one decimal number and the blank after it; a
// single digit when digitOnly (plain PBM's samples need no blanks between them).
NumberRead readNumber(ByteSource& source, Decimal& number, bool digitOnly = false) {
    int c = source.get();
    while (c == '#' || std::isspace(c)) c = c == '#' ? afterComment(source) : source.get();
    if (c == EOF) return NumberRead::end;
    number = Decimal{};
    if (digitOnly) {
        if (!std::isdigit(c)) return NumberRead::notANumber;
        number.add(c);
        return NumberRead::ok;
    }
    bool any = false;
    for (; c != EOF && std::isdigit(c); c = source.get(), any = true) number.add(c);
    if (c == '#') c = afterComment(source);
    // The one blank after the header's last number ends it: binary pixels follow.
    if (!any || (c != EOF && !std::isspace(c))) return NumberRead::notANumber;
    return NumberRead::ok;
}

[[noreturn]] void failTooLargeNumber(const char* format, const std::string& what, const Decimal& number) {
    fail(std::string("has a damaged ") + format + " header: its " + what + " " + number.digits + " is past " +
         std::to_string(kMaxHeaderNumber) + ", the largest number this program reads there");
}

// A stream error and an early end both arrive as EOF; ferror tells them apart, so that a failing
// disk is not reported as a truncated file.
[[noreturn]] void failHeaderEnd(ByteSource& source, const char* what) {
    if (std::ferror(source.stream())) fail(source.shortReadReason());
    fail(std::string("is truncated: its PNM header ends before the ") + what);
}

uint32_t headerNumber(ByteSource& source, const char* what) {
    Decimal number;
    switch (readNumber(source, number)) {
    case NumberRead::ok:
        if (number.value > kMaxHeaderNumber) failTooLargeNumber("PNM", what, number);
        return static_cast<uint32_t>(number.value);
    case NumberRead::end:
        failHeaderEnd(source, what);
    default:
        fail(std::string("has a damaged PNM header: its ") + what + " is not a number");
    }
}

void checkMaxValue(uint32_t maxValue) {
    if (maxValue == 0 || maxValue > kMaxSampleValue)
        fail("has a damaged PNM header: its maximum value " + std::to_string(maxValue) + " is outside 1 to 65535");
}

// One line of a PAM header, without its newline; false at the data's end.
bool pamLine(ByteSource& source, std::string& line) {
    // Bounds the memory that data without newlines can take: the 256th character is accepted, the
    // 257th fails.
    constexpr size_t kLongestLine = 256;
    line.clear();
    for (int c = source.get(); c != '\n'; c = source.get()) {
        // An unfinished last line counts as the end of the data, so ENDHDR without its newline is
        // refused as truncated.
        if (c == EOF) return false;
        if (line.size() == kLongestLine) fail("has a damaged PAM header: a line longer than 256 characters");
        line.push_back(static_cast<char>(c));
    }
    return true;
}

// PAM: "KEY value" lines up to ENDHDR; the tuple type says what the samples are.
PnmHeader readPamHeader(ByteSource& source) {
    PnmHeader header;
    uint32_t depth = 0;
    std::string tupleType, line;
    bool width = false, height = false;
    for (;;) {
        if (!pamLine(source, line)) failHeaderEnd(source, "ENDHDR line");
        size_t start = line.find_first_not_of(" \t\r");
        if (start == std::string::npos || line[start] == '#') continue;
        size_t keyEnd = std::min(line.find_first_of(" \t\r", start), line.size());
        std::string key = line.substr(start, keyEnd - start);
        size_t valueStart = std::min(line.find_first_not_of(" \t", keyEnd), line.size());
        std::string value = line.substr(valueStart);
        while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
        if (key == "ENDHDR") break;
        if (key == "TUPLTYPE") {
            tupleType += (tupleType.empty() ? "" : " ") + value;
            continue;
        }
        uint32_t* field = key == "WIDTH" ? &header.size.width : key == "HEIGHT" ? &header.size.height
                        : key == "DEPTH" ? &depth : key == "MAXVAL" ? &header.maxValue : nullptr;
        if (field == nullptr) fail("has a damaged PAM header: it has an unknown line '" + key + "'");
        if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos)
            fail("has a damaged PAM header: its " + key + " is not a number");
        Decimal number;
        for (char c : value) number.add(c);
        if (number.value > kMaxHeaderNumber) failTooLargeNumber("PAM", key, number);
        *field = static_cast<uint32_t>(number.value);
        width = width || field == &header.size.width;
        height = height || field == &header.size.height;
    }
    if (!width || !height || depth == 0 || header.maxValue == 0)
        fail("has a damaged PAM header: it lacks WIDTH, HEIGHT, DEPTH or MAXVAL");
    checkMaxValue(header.maxValue);
    struct Tuple { const char* name; uint32_t depth; uint32_t channels; bool alpha; };
    const Tuple kTuples[] = {{"BLACKANDWHITE", 1, 1, false},       {"GRAYSCALE", 1, 1, false},
                             {"RGB", 3, 3, false},                  {"BLACKANDWHITE_ALPHA", 2, 1, true},
                             {"GRAYSCALE_ALPHA", 2, 1, true},       {"RGB_ALPHA", 4, 3, true},
                             {"", 1, 1, false}, {"", 2, 1, true}, {"", 3, 3, false}, {"", 4, 3, true}};
    for (const Tuple& tuple : kTuples)
        if (tupleType == tuple.name && depth == tuple.depth) {
            header.channels = tuple.channels;
            header.alpha = tuple.alpha;
            return header;
        }
    fail("is a PAM image of tuple type '" + tupleType + "' and depth " + std::to_string(depth) +
         ", which this program does not read; it reads GRAYSCALE, RGB, BLACKANDWHITE and their _ALPHA forms");
}

// Consumes the source exactly up to the first pixel byte, which the pixel readers rely on. For "P5
// 4 2 255" and a newline, reading 255 also takes that newline.
PnmHeader readHeader(ByteSource& source) {
    uint8_t magic[2] = {};
    if (source.read(magic, 2) != 2 || magic[0] != 'P' || magic[1] < '1' || magic[1] > '7')
        fail("is not a PBM, PGM, PPM or PAM image");
    if (magic[1] == '7') return readPamHeader(source);
    PnmHeader header;
    // P1 to P3 are plain and P4 to P6 binary, in the same order of bits, grey and colour; so P1
    // and P4 hold bits, P3 and P6 colour.
    header.plain = magic[1] <= '3';
    header.bits = magic[1] == '1' || magic[1] == '4';
    header.channels = magic[1] == '3' || magic[1] == '6' ? 3 : 1;
    header.size.width = headerNumber(source, "width");
    header.size.height = headerNumber(source, "height");
    // PBM states no maximum, so asking for one would eat into its pixels; 1 suits samples that are
    // 0 or 1.
    header.maxValue = header.bits ? 1 : headerNumber(source, "maximum value");
    checkMaxValue(header.maxValue);
    return header;
}

class PnmReader : public ImageReader {
public:
    PnmReader(ByteSource source, PnmHeader header) : source_(std::move(source)), header_(header) {}

    Format format() const override { return Format::pnm; }
    Size size() const override { return header_.size; }
    bool linesInOrder() const override { return true; }
    ReadNotes notes() const override { return {header_.alpha, {}, 1}; }

    void readRows(const RowTarget& rows, const RowProgress& progress) override {
        LineCounter counter(progress, header_.size.height);
        // One line of samples, reused for every row. The readers take the number of samples to
        // read from its size, so it must stay width times samples per pixel.
        std::vector<uint16_t> samples(size_t{header_.size.width} * header_.samples());
        std::vector<uint8_t> bytes;
        for (uint32_t y = 0; y < header_.size.height; ++y) {
            // Skips the sample buffer for this layout. The result equals that of convertLine(),
            // since scaling from a maximum of 255 leaves a byte unchanged: (v * 255 + 127) / 255
            // is v.
            if (!header_.plain && header_.channels == 3 && !header_.alpha && header_.maxValue == 255) {
                readEightBitColourLine(bytes, rows(y), y);
                counter.lineDone();
                continue;
            }
            if (header_.plain)
                readPlainLine(samples, y);
            else if (header_.bits)
                readBitLine(samples, bytes, y);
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
        // Above 255 each sample takes two bytes, most significant first: with a maximum of 1023,
        // the bytes 3 and 255 give 3 * 256 + 255 = 1023.
        bool wide = header_.maxValue > 255;
        bytes.resize(samples.size() * (wide ? 2 : 1));
        if (source_.read(bytes.data(), bytes.size()) != bytes.size()) fail(source_.shortReadReason() + lineText(y));
        for (size_t k = 0; k < samples.size(); ++k)
            samples[k] = static_cast<uint16_t>(wide ? (bytes[2 * k] << 8) | bytes[2 * k + 1] : bytes[k]);
        checkSamples(samples, y);
    }

    // PBM's packed bits, 1 black, each line starting on a byte; as samples 1 white.
    void readBitLine(std::vector<uint16_t>& samples, std::vector<uint8_t>& bytes, uint32_t y) {
        bytes.resize((samples.size() + 7) / 8);
        if (source_.read(bytes.data(), bytes.size()) != bytes.size()) fail(source_.shortReadReason() + lineText(y));
        for (size_t k = 0; k < samples.size(); ++k) samples[k] = ((bytes[k / 8] >> (7 - k % 8)) & 1) == 0 ? 1 : 0;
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
            Decimal number;
            NumberRead result = readNumber(source_, number, header_.bits);
            if (result == NumberRead::end) fail(source_.shortReadReason() + lineText(y));
            if (result != NumberRead::ok) fail("has something other than a number among its samples" + lineText(y));
            if (number.value > header_.maxValue) failTooLarge(number.digits, y);
            const auto value = static_cast<uint16_t>(number.value);
            sample = static_cast<uint16_t>(header_.bits ? 1 - value : value);
        }
    }

    void checkSamples(const std::vector<uint16_t>& samples, uint32_t y) const {
        for (uint16_t sample : samples)
            if (sample > header_.maxValue) failTooLarge(std::to_string(sample), y);
    }

    [[noreturn]] void failTooLarge(const std::string& value, uint32_t y) const {
        fail("has a sample " + value + " above its maximum value " +
             std::to_string(header_.maxValue) + lineText(y));
    }

    // Red-green-blue or grey samples, and alpha, into blue-green-red bytes: blended
    // over white at the file's depth, then brought to 8 bits.
    void convertLine(const std::vector<uint16_t>& samples, uint8_t* bgr) const {
        const uint16_t* sample = samples.data();
        const uint32_t max = header_.maxValue;
        const bool colour = header_.channels == 3;
        // For grey, all three colours come from sample 0. With a maximum of 255, grey 100 and
        // alpha 128 blend to (100 * 128 + 127 * 255 + 127) / 255 = 177. Without alpha, 7 of a
        // maximum 15 becomes (7 * 255 + 7) / 15 = 119.
        for (uint32_t x = 0; x < header_.size.width; ++x, sample += header_.samples(), bgr += 3) {
            uint32_t rgb[3] = {sample[0], sample[colour ? 1 : 0], sample[colour ? 2 : 0]};
            if (header_.alpha)
                for (uint32_t& c : rgb) c = overWhiteAt(c, sample[header_.channels], max, false);
            bgr[0] = toEightBits(rgb[2], max);
            bgr[1] = toEightBits(rgb[1], max);
            bgr[2] = toEightBits(rgb[0], max);
        }
    }

    ByteSource source_;
    PnmHeader header_;
};

}  // namespace

// The size is checked before the reader exists, and so before any line buffer is allocated. The
// source is moved only after the header has been read from it, taking its position along.
std::unique_ptr<ImageReader> openPnm(ByteSource source, const SizeCheck& check) {
    PnmHeader header = readHeader(source);
    checkSize(check, header.size);
    return std::make_unique<PnmReader>(std::move(source), header);
}

// Writes binary PPM, whose header for 640 by 480 is "P6", "640 480" and "255" on three lines. Rows
// are asked for from the top down and reordered in a buffer of their own, leaving the caller's row
// untouched. Nothing is flushed here, so an error can still surface when the stream is.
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
