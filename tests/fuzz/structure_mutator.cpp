// A mutator that knows our container: the header, the index and each tile's marker
// segments are changed as units, and the index, the checksums, the file length and
// the tile-part length are then made true again (most of the time), so that mutants
// get past the
// checks of the header and the index to those of the tiles, where a byte-level
// mutation rarely arrives intact. A share of the calls is left to libFuzzer's own
// byte mutations, which also take over for inputs that are not of our form.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <zlib.h>

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

using Bytes = std::vector<uint8_t>;
using Random = std::minstd_rand;

constexpr size_t kHeaderSize = 40;
// Version 3: offset, length, CRC-32; version 2: no checksum.
constexpr size_t kEntryWithChecksum = 20;
constexpr size_t kEntryWithoutChecksum = 16;

size_t entrySize(const uint8_t* header) {
    return header[3] == 2 ? kEntryWithoutChecksum : kEntryWithChecksum;
}
// More tiles than a fuzz input holds: an index beyond it is left to byte mutations.
constexpr uint64_t kMaxTiles = 1024;

uint64_t getLe(const uint8_t* p, int size) {
    uint64_t v = 0;
    for (int i = size - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
void putLe(uint8_t* p, uint64_t v, int size) {
    for (int i = 0; i < size; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t getBe16(const Bytes& b, size_t at) { return uint32_t(b[at]) << 8 | b[at + 1]; }
void putBe(Bytes& b, size_t at, uint32_t v, int size) {
    for (int i = 0; i < size; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * (size - 1 - i)));
}

struct Container {
    Bytes header;
    std::vector<Bytes> tiles;
};

// The header and the tiles the index points to, when the index lies inside the input.
bool split(const uint8_t* data, size_t size, Container& c) {
    if (size < kHeaderSize) return false;
    const uint64_t count = getLe(data + 24, 8);
    const size_t perEntry = entrySize(data);
    if (count == 0 || count > kMaxTiles || kHeaderSize + count * perEntry > size) return false;
    c.header.assign(data, data + kHeaderSize);
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* entry = data + kHeaderSize + i * perEntry;
        const uint64_t offset = getLe(entry, 8), length = getLe(entry + 8, 8);
        if (offset > size || length > size - offset) return false;
        c.tiles.emplace_back(data + offset, data + offset + length);
    }
    return true;
}

// The tiles back to back after a true index (with true checksums when sealed), and
// the file length to match.
Bytes join(const Container& c, bool sealed) {
    Bytes out = c.header;
    const size_t entry = entrySize(out.data());
    const uint64_t tilesAt = kHeaderSize + c.tiles.size() * entry;
    putLe(out.data() + 24, c.tiles.size(), 8);
    out.resize(tilesAt);
    uint64_t at = tilesAt;
    for (size_t i = 0; i < c.tiles.size(); ++i) {
        uint8_t* e = out.data() + kHeaderSize + i * entry;
        putLe(e, at, 8);
        putLe(e + 8, c.tiles[i].size(), 8);
        if (entry == kEntryWithChecksum && sealed)
            putLe(e + 16, crc32(crc32(0L, Z_NULL, 0), c.tiles[i].data(), uInt(c.tiles[i].size())),
                  4);
        at += c.tiles[i].size();
    }
    for (const Bytes& tile : c.tiles) out.insert(out.end(), tile.begin(), tile.end());
    putLe(out.data() + 32, out.size(), 8);
    return out;
}

// A marker or marker segment of a tile's codestream: [begin, end), and where its
// length field is (0 for a marker without one). The coded data after SOD is one
// unit, the EOC another.
struct Unit {
    size_t begin, end, lengthAt;
};

std::vector<Unit> unitsOf(const Bytes& t) {
    std::vector<Unit> units;
    size_t at = 0;
    while (at + 2 <= t.size() && t[at] == 0xFF) {
        const uint32_t marker = getBe16(t, at);
        if (marker == 0xFF4F || marker == 0xFF93) {  // SOC, SOD: no length
            units.push_back({at, at + 2, 0});
            at += 2;
            if (marker == 0xFF93) break;
            continue;
        }
        if (at + 4 > t.size()) break;
        const size_t end = std::min(t.size(), at + 2 + getBe16(t, at + 2));
        units.push_back({at, std::max(end, at + 4), at + 2});
        at = std::max(end, at + 4);
    }
    if (at < t.size()) {
        const size_t eoc = t.size() >= at + 2 ? t.size() - 2 : t.size();
        if (eoc > at) units.push_back({at, eoc, 0});
        if (eoc < t.size()) units.push_back({eoc, t.size(), 0});
    }
    return units;
}

// Makes the tile-part's length run from its SOT to the EOC again.
void fixTilePart(Bytes& t) {
    for (const Unit& u : unitsOf(t))
        if (u.lengthAt != 0 && getBe16(t, u.begin) == 0xFF90 && u.end - u.begin >= 12 &&
            t.size() >= u.begin + 2)
            putBe(t, u.begin + 6, uint32_t(t.size() - 2 - u.begin), 4);
}

// Lengths that parsers get wrong: none, too short for any field, one off.
uint32_t hostileLength(uint32_t length, Random& random) {
    const uint32_t choices[] = {0, 1, 2, 3, 4, length - 1, length + 1, 0xFFFF};
    return choices[random() % (sizeof choices / sizeof choices[0])] & 0xFFFF;
}

// Segments a tile of ours never holds, with a body of a few bytes.
Bytes foreignSegment(Random& random) {
    const uint32_t markers[] = {0xFF53, 0xFF5D, 0xFF5E, 0xFF5F, 0xFF55, 0xFF60, 0xFF61,
                                0xFF63, 0xFF64, 0xFF51, 0xFF52, 0xFF5C, 0xFF90};
    Bytes s(4 + random() % 12);
    putBe(s, 0, markers[random() % (sizeof markers / sizeof markers[0])], 2);
    putBe(s, 2, uint32_t(s.size() - 2), 2);
    for (size_t i = 4; i < s.size(); ++i) s[i] = uint8_t(random());
    return s;
}

void mutateTile(Bytes& t, const Bytes& other, Random& random, size_t maxSize) {
    const std::vector<Unit> units = unitsOf(t);
    if (units.empty()) return;
    const Unit u = units[random() % units.size()];
    switch (random() % 8) {
        case 0:  // a length that lies
            if (u.lengthAt != 0)
                putBe(t, u.lengthAt, hostileLength(getBe16(t, u.lengthAt), random), 2);
            break;
        case 7:  // a length that lies, and the tile's bytes ending where it says
            if (u.lengthAt != 0) {
                const uint32_t length = hostileLength(getBe16(t, u.lengthAt), random);
                putBe(t, u.lengthAt, length, 2);
                t.resize(std::min(t.size(), u.begin + 2 + length));
            }
            break;
        case 1: {  // cut after a unit, its marker or its length
            const size_t cuts[] = {u.begin, std::min(u.end, u.begin + 2),
                                   std::min(u.end, u.begin + 4), u.end};
            t.resize(cuts[random() % 4]);
            break;
        }
        case 2:  // a unit gone
            t.erase(t.begin() + ptrdiff_t(u.begin), t.begin() + ptrdiff_t(u.end));
            break;
        case 3: {  // a unit twice
            Bytes copy(t.begin() + ptrdiff_t(u.begin), t.begin() + ptrdiff_t(u.end));
            t.insert(t.begin() + ptrdiff_t(u.end), copy.begin(), copy.end());
            break;
        }
        case 4: {  // a segment we never write, before this unit
            Bytes s = foreignSegment(random);
            t.insert(t.begin() + ptrdiff_t(u.begin), s.begin(), s.end());
            break;
        }
        case 5: {  // this unit's bytes mutated, its length made true again
            const size_t bodyAt = u.lengthAt != 0 ? u.lengthAt + 2 : u.begin;
            Bytes body(t.begin() + ptrdiff_t(bodyAt), t.begin() + ptrdiff_t(u.end));
            const size_t room = std::min<size_t>(maxSize, 0xFFFD);
            body.resize(std::max(room, body.size()));
            body.resize(LLVMFuzzerMutate(body.data(), u.end - bodyAt, room));
            t.erase(t.begin() + ptrdiff_t(bodyAt), t.begin() + ptrdiff_t(u.end));
            t.insert(t.begin() + ptrdiff_t(bodyAt), body.begin(), body.end());
            if (u.lengthAt != 0) putBe(t, u.lengthAt, uint32_t(body.size() + 2) & 0xFFFF, 2);
            break;
        }
        default: {  // the same unit of another tile in its place
            for (const Unit& o : unitsOf(other))
                if (o.end - o.begin >= 2 && u.end - u.begin >= 2 &&
                    getBe16(other, o.begin) == getBe16(t, u.begin)) {
                    t.erase(t.begin() + ptrdiff_t(u.begin), t.begin() + ptrdiff_t(u.end));
                    t.insert(t.begin() + ptrdiff_t(u.begin), other.begin() + ptrdiff_t(o.begin),
                             other.begin() + ptrdiff_t(o.end));
                    break;
                }
            break;
        }
    }
}

// The index as a unit: tiles swapped, dropped or repeated, or an entry set raw
// (after join, which would make it true again).
void mutateIndex(Container& c, Random& random) {
    const size_t n = c.tiles.size();
    switch (random() % 3) {
        case 0:
            std::swap(c.tiles[random() % n], c.tiles[random() % n]);
            break;
        case 1:
            if (n > 1) c.tiles.erase(c.tiles.begin() + ptrdiff_t(random() % n));
            break;
        default:
            c.tiles.push_back(c.tiles[random() % n]);
            break;
    }
}

void lieInIndex(Bytes& file, size_t tiles, Random& random) {
    const size_t entry =
        kHeaderSize + (random() % tiles) * entrySize(file.data()) + (random() % 2) * 8;
    const uint64_t here = getLe(file.data() + entry, 8);
    const uint64_t lies[] = {0, here - 1, here + 1, file.size(), uint64_t{1} << 62, ~uint64_t{0}};
    putLe(file.data() + entry, lies[random() % (sizeof lies / sizeof lies[0])], 8);
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed) {
    Random random(seed);
    Container c;
    if (random() % 4 == 0 || !split(data, size, c)) return LLVMFuzzerMutate(data, size, maxSize);
    const unsigned choice = random() % 8;
    if (choice == 0) {
        c.header.resize(kHeaderSize);
        LLVMFuzzerMutate(c.header.data(), kHeaderSize, kHeaderSize);
    } else if (choice == 1) {
        mutateIndex(c, random);
    } else {
        Bytes& tile = c.tiles[random() % c.tiles.size()];
        mutateTile(tile, c.tiles[random() % c.tiles.size()], random, maxSize);
        if (random() % 4 != 0) fixTilePart(tile);
    }
    Bytes out = join(c, random() % 8 != 0);
    if (choice == 1 && random() % 2 == 0) lieInIndex(out, c.tiles.size(), random);
    if (out.size() > maxSize) return LLVMFuzzerMutate(data, size, maxSize);
    std::memcpy(data, out.data(), out.size());
    return out.size();
}
