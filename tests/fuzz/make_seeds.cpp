// Writes the fuzzer's seed corpus: small files of every kind the compressor makes
// (lossy tiles of high-throughput and of classic code blocks, lossless tiles),
// and hostile ones made from them (an index out of place, a tile that lies about
// its size, a header claiming 2^32 - 1 pixels a side, a file of version 1, a tile
// that ends with a QCD of length 2).
//   ncs_fuzz_seeds DIRECTORY
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <zlib.h>

#include "bytes.h"
#include "files.h"
#include "codec/ncs.h"
#include "platform/ncs/ncs_ext.h"

namespace {

struct Seed {
    const char* name;
    uint32_t width, height, bands;
    float ratio;
    // Lossy tiles of classic code blocks; the others' are high-throughput where the tree
    // has them.
    bool classic = false;
};

// Lossless and lossy, grey and RGB, single pixels, two tiles across and down; lossy
// tiles of both block coders.
constexpr Seed kSeeds[] = {
    {"rgb-lossless.ecw", 33, 17, 3, 1},
    {"grey-lossy.ecw", 40, 30, 1, 10},
    {"rgb-two-tiles.ecw", 1030, 4, 3, 20},
    {"grey-two-tile-rows.ecw", 3, 1030, 1, 1},
    {"pixel.ecw", 1, 1, 3, 50},
    {"rgb-lossy.ecw", 40, 30, 3, 10},
    {"rgb-classic.ecw", 40, 30, 3, 10, true},
    {"grey-classic-two-tiles.ecw", 1030, 4, 1, 20, true},
};

using testbytes::Bytes;
using testbytes::get64le;
using testbytes::put64le;

// Hostile variants of the two-tile seed. Its index starts at 40: per tile a u64
// offset, a u64 length and a u32 checksum; a tile's SIZ gives its width at 8 from
// its start. The checksums are made true again after the damage (reseal), so that
// the fuzzer starts from files that reach the checks behind them.
constexpr size_t kEntry = 20;
struct Hostile {
    const char* name;
    void (*damage)(Bytes&);
};

constexpr Hostile kHostile[] = {
    {"hostile-index-outside.ecw", [](Bytes& b) { put64le(b, 40, uint64_t{1} << 62); }},
    {"hostile-tiles-swapped.ecw",
     [](Bytes& b) {
         for (size_t i = 0; i < kEntry; ++i) std::swap(b[40 + i], b[40 + kEntry + i]);
     }},
    {"hostile-tile-too-wide.ecw",
     [](Bytes& b) {
         size_t siz = size_t(get64le(b, 40)) + 8;
         b[siz] = b[siz + 1] = 0x7F;
     }},
    {"hostile-huge-claim.ecw",
     [](Bytes& b) {
         b.resize(48);
         for (size_t i = 8; i < 16; ++i) b[i] = 0xFF;
         b[16] = 64, b[17] = b[18] = 0, b[20] = 6;
         put64le(b, 24, uint64_t{1} << 52);
         put64le(b, 32, b.size());
     }},
    {"hostile-version-1.ecw", [](Bytes& b) { b[3] = 1; }},
};

void reseal(Bytes& b) {
    const uint64_t count = get64le(b, 24);
    for (uint64_t t = 0; t < count && 40 + kEntry * (t + 1) <= b.size(); ++t) {
        const uint64_t at = get64le(b, 40 + kEntry * t), length = get64le(b, 48 + kEntry * t);
        if (at > b.size() || length > b.size() - at) continue;
        const uLong crc = crc32(crc32(0L, Z_NULL, 0), b.data() + at, uInt(length));
        for (int i = 0; i < 4; ++i) b[56 + kEntry * t + size_t(i)] = uint8_t(crc >> (8 * i));
    }
}

NCSBoolean pattern(NCSEcwCompressClient* client, uint32_t line, float** bands) {
    for (uint32_t b = 0; b < client->inputBands; ++b)
        for (uint32_t x = 0; x < client->width; ++x)
            bands[b][x] = float((x * 31 + line * 17 + b * 80 + (x * line) % 7) % 256);
    return NCS_TRUE;
}

// The compressor's block coder of lossy tiles, set for the clients opened after it;
// a tree without high-throughput coding keeps classic.
void codeClassicTiles(bool classic) {
    NCSEcwSetBlockCoder(classic ? NCS_CODER_CLASSIC : NCS_CODER_HIGH_THROUGHPUT);
}

bool write(const Seed& seed, const std::string& path) {
    std::remove(path.c_str());
    codeClassicTiles(seed.classic);
    NCSEcwCompressClient* client = NCSEcwCompressAllocClient();
    if (client == nullptr) return false;
    client->inputBands = seed.bands;
    client->compressionFormat = seed.bands == 1 ? NCS_FORMAT_GREYSCALE : NCS_FORMAT_RGB;
    client->width = seed.width;
    client->height = seed.height;
    client->targetCompressionRatio = seed.ratio;
    std::snprintf(client->outputFileName, NCS_MAX_PATH, "%s", path.c_str());
    client->readCallback = pattern;
    bool ok = NCSEcwCompressOpen(client, NCS_FALSE) == NCS_SUCCESS &&
              NCSEcwCompress(client) == NCS_SUCCESS && NCSEcwCompressClose(client) == NCS_SUCCESS;
    NCSEcwCompressFreeClient(client);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    for (const Seed& seed : kSeeds) {
        if (!write(seed, dir + "/" + seed.name)) {
            std::fprintf(stderr, "cannot write %s\n", seed.name);
            return 1;
        }
    }
    // 129 bytes: the pixel's header and index, its tile cut after SOC, SIZ and COD
    // (65 bytes), then a QCD marker of length 2.
    Bytes pixel = testfiles::readFile(dir + "/pixel.ecw");
    const size_t tile = 40 + kEntry;
    if (pixel.size() < tile + 65) return 1;
    pixel.resize(tile + 65);
    pixel.insert(pixel.end(), {0xFF, 0x5C, 0x00, 0x02});
    put64le(pixel, 48, pixel.size() - tile);
    put64le(pixel, 32, pixel.size());
    reseal(pixel);
    if (!testfiles::writeFile(dir + "/hostile-qcd-of-no-fields.ecw", pixel)) return 1;
    const Bytes sound = testfiles::readFile(dir + "/rgb-two-tiles.ecw");
    for (const Hostile& hostile : kHostile) {
        Bytes bytes = sound;
        if (bytes.size() < 80) return 1;
        hostile.damage(bytes);
        reseal(bytes);
        if (!testfiles::writeFile(dir + "/" + hostile.name, bytes)) {
            std::fprintf(stderr, "cannot write %s\n", hostile.name);
            return 1;
        }
    }
    return 0;
}
