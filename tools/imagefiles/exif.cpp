// The orientation tag of EXIF data, read with every offset checked against the data's
// length: the data is the file's, and anyone's.
#include "tools/imagefiles/codecs.h"

namespace imagefiles::detail {

namespace {

constexpr uint16_t kOrientationTag = 0x0112;
constexpr uint16_t kShortType = 3;
constexpr size_t kEntryBytes = 12;

struct Reader {
    const uint8_t* data;
    size_t size;
    bool bigEndian;

    bool u16(size_t offset, uint16_t& value) const {
        // The first test keeps size - offset from wrapping below zero when the offset lies past
        // the end.
        if (offset > size || size - offset < 2) return false;
        value = bigEndian ? uint16_t(data[offset] << 8 | data[offset + 1]) : uint16_t(data[offset + 1] << 8 | data[offset]);
        return true;
    }
    bool u32(size_t offset, uint32_t& value) const {
        uint16_t high = 0, low = 0;
        // The bytes 00 00 00 08 give high 0 and low 8 when big-endian; little-endian data has its
        // low half first.
        if (!u16(offset, bigEndian ? high : low) || !u16(offset + 2, bigEndian ? low : high)) return false;
        value = uint32_t{high} << 16 | low;
        return true;
    }
};

}  // namespace

uint16_t exifOrientation(const uint8_t* data, size_t size) {
    if (size >= 6 && std::memcmp(data, "Exif\0\0", 6) == 0) data += 6, size -= 6;
    if (size < 8) return 1;
    // Whatever is not 'M' counts as little-endian here; the next test turns away data that starts
    // with neither mark.
    Reader in{data, size, data[0] == 'M'};
    uint16_t magic = 0;
    uint32_t first = 0;
    if ((data[0] != 'I' && data[0] != 'M') || data[1] != data[0] || !in.u16(2, magic) || magic != 42 ||
        !in.u32(4, first))
        return 1;
    uint16_t entries = 0;
    if (!in.u16(first, entries)) return 1;
    for (size_t k = 0; k < entries; ++k) {
        // Entries follow the two-byte count: with the directory at 8, entry 0 is at 10 and entry 1
        // at 22.
        size_t entry = size_t{first} + 2 + k * kEntryBytes;
        uint16_t tag = 0, type = 0, value = 0;
        if (!in.u16(entry, tag) || !in.u16(entry + 2, type)) return 1;
        if (tag != kOrientationTag) continue;
        // A short sits in the first two of the entry's value bytes in either byte order, so it is
        // read at entry + 8.
        if (type != kShortType || !in.u16(entry + 8, value) || value < 1 || value > 8) return 1;
        return value;
    }
    return 1;
}

}  // namespace imagefiles::detail
