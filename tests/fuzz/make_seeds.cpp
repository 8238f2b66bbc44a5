// Writes the fuzzer's seed corpus: small files of every kind the compressor makes.
//   ncs_fuzz_seeds DIRECTORY
#include <cstdio>
#include <string>
#include <vector>

#include "codec/ncs.h"

namespace {

struct Seed {
    const char* name;
    uint32_t width, height, bands;
    float ratio;
};

// Lossless and lossy, grey and RGB, single pixels, two tiles across and down.
constexpr Seed kSeeds[] = {
    {"rgb-lossless.ecw", 33, 17, 3, 1},
    {"grey-lossy.ecw", 40, 30, 1, 10},
    {"rgb-two-tiles.ecw", 1030, 4, 3, 20},
    {"grey-two-tile-rows.ecw", 3, 1030, 1, 1},
    {"pixel.ecw", 1, 1, 3, 50},
};

NCSBoolean pattern(NCSEcwCompressClient* client, uint32_t line, float** bands) {
    for (uint32_t b = 0; b < client->inputBands; ++b)
        for (uint32_t x = 0; x < client->width; ++x)
            bands[b][x] = float((x * 31 + line * 17 + b * 80 + (x * line) % 7) % 256);
    return NCS_TRUE;
}

bool write(const Seed& seed, const std::string& path) {
    std::remove(path.c_str());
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
    for (const Seed& seed : kSeeds) {
        if (!write(seed, std::string(argv[1]) + "/" + seed.name)) {
            std::fprintf(stderr, "cannot write %s\n", seed.name);
            return 1;
        }
    }
    return 0;
}
