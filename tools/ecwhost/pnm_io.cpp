/*
 * Reads binary PPM and PGM files into 8-bit blue-green-red rows and writes such rows out as PPM.
 * Reading is one pass over the stream: openPnm parses the header, which leaves the stream at the
 * first pixel byte, and hands both to the reader, whose readRows takes each line from there,
 * scales its samples and swaps the colour order. Nothing rewinds the stream, so the rows can be
 * read once for each opened file.
 */
#include <cctype>
#include <cstdio>
#include <vector>

#include "tools/ecwhost/image_codecs.h"

namespace {

constexpr uint32_t kMaxSampleValue = 65535;
// A header number longer than this is refused before it can overflow.
constexpr int kMaxHeaderDigits = 9;

struct PnmHeader {
    uint32_t channels = 0;
    ImageSize size;
    uint32_t maxValue = 0;
};

// Skips blanks and comments, then reads one decimal number; false when there is none.
bool readNumber(std::FILE* file, uint32_t& value) {
    int c = std::fgetc(file);
    // A comment runs to its newline, and the loop goes on with the byte after it; at the end of
    // the file both loops stop, as EOF is neither '#' nor a blank.
    while (c == '#' || std::isspace(c)) {
        if (c == '#')
            while (c != '\n' && c != EOF) c = std::fgetc(file);
        c = std::fgetc(file);
    }
    value = 0;
    int digits = 0;
    for (; c != EOF && std::isdigit(c); c = std::fgetc(file)) {
        if (++digits > kMaxHeaderDigits) return false;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    // The one blank after the last number ends the header; the pixels follow it.
    return digits > 0 && (c == EOF || std::isspace(c));
}

PnmHeader readHeader(std::FILE* file, const fs::path& path) {
    char magic[2] = {0, 0};
    if (std::fread(magic, 1, 2, file) != 2 || magic[0] != 'P' || (magic[1] != '6' && magic[1] != '5'))
        throwImageError(path, "is not a binary PPM or PGM file");
    PnmHeader header;
    header.channels = magic[1] == '6' ? 3 : 1;
    if (!readNumber(file, header.size.width) || !readNumber(file, header.size.height) ||
        !readNumber(file, header.maxValue) || header.maxValue == 0 || header.maxValue > kMaxSampleValue)
        throwImageError(path, "has a damaged PPM header");
    checkImageSize(path, header.size);
    return header;
}

class PnmReader : public ImageReader {
public:
    PnmReader(FilePtr file, fs::path path, PnmHeader header)
        : file_(std::move(file)), path_(std::move(path)), header_(header) {}

    ImageSize size() const override { return header_.size; }

    void readRows(const RowTarget& rows) override {
        // Samples that can exceed 255 take two bytes, so a colour line of 10 pixels is 30 bytes at
        // a maximum of 255 and 60 at 1023.
        uint32_t sampleBytes = header_.maxValue > 255 ? 2 : 1;
        std::vector<uint8_t> line(size_t{header_.size.width} * header_.channels * sampleBytes);
        for (uint32_t y = 0; y < header_.size.height; ++y) {
            if (std::fread(line.data(), 1, line.size(), file_.get()) != line.size())
                throwImageError(path_, "ends at line " + std::to_string(y) + " of " +
                                           std::to_string(header_.size.height));
            convertLine(line.data(), sampleBytes, rows(y));
        }
    }

private:
    uint8_t sample(const uint8_t* at, uint32_t sampleBytes) const {
        uint32_t value = sampleBytes == 2 ? (uint32_t{at[0]} << 8) | at[1] : at[0];
        // Values past the maximum are held at 255, which keeps the cast below in range.
        if (value >= header_.maxValue) return 255;
        // Adding half the maximum rounds to nearest: with a maximum of 1023, 512 gives 131071 /
        // 1023 = 128. The largest product, 65534 * 255, fits in 32 bits.
        return static_cast<uint8_t>((value * 255 + header_.maxValue / 2) / header_.maxValue);
    }

    // One file line (red-green-blue or grey samples) into blue-green-red bytes.
    void convertLine(const uint8_t* line, uint32_t sampleBytes, uint8_t* bgr) const {
        size_t step = size_t{header_.channels} * sampleBytes;
        // With two-byte colour samples step is 6, middle 2 and last 4; for grey both offsets are
        // 0, so the one sample fills all three bytes.
        size_t last = header_.channels == 3 ? 2 * size_t{sampleBytes} : 0;
        size_t middle = header_.channels == 3 ? sampleBytes : 0;
        for (uint32_t x = 0; x < header_.size.width; ++x, line += step, bgr += 3) {
            bgr[0] = sample(line + last, sampleBytes);
            bgr[1] = sample(line + middle, sampleBytes);
            bgr[2] = sample(line, sampleBytes);
        }
    }

    FilePtr file_;
    fs::path path_;
    PnmHeader header_;
};

}  // namespace

std::unique_ptr<ImageReader> openPnm(FilePtr file, const fs::path& path) {
    PnmHeader header = readHeader(file.get(), path);
    return std::make_unique<PnmReader>(std::move(file), path, header);
}

void writePpm(FilePtr file, const fs::path& path, ImageSize size, const RowSource& rows) {
    std::fprintf(file.get(), "P6\n%u %u\n255\n", size.width, size.height);
    std::vector<uint8_t> line(size_t{size.width} * 3);
    for (uint32_t y = 0; y < size.height; ++y) {
        const uint8_t* bgr = rows(y);
        for (size_t k = 0; k < line.size(); k += 3) {
            line[k] = bgr[k + 2];
            line[k + 1] = bgr[k + 1];
            line[k + 2] = bgr[k];
        }
        // A short write ends the loop, but finishWriting still gets the stream, with its error
        // flag set.
        if (std::fwrite(line.data(), 1, line.size(), file.get()) != line.size()) break;
    }
    finishWriting(std::move(file), path);
}
