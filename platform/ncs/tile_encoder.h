// Encodes one tile of a row of tiles into its own codestream in memory: the codec
// sees that tile alone, as a whole image at the origin.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/ncs.h"
#include "platform/ncs/container.h"

namespace ncs {

// Bytes of a row of tiles as the compressor collects them: plane b, row y of the
// row of tiles at bytes[(b * rowCount + y) * width].
struct TileRowPixels {
    uint32_t rowCount = 0;
    std::vector<uint8_t> bytes;
};

// A ratio above 1 is lossy (irreversible 9/7, rate-controlled over the whole file);
// 1 is lossless (reversible 5/3). threads are the codec's own, for its code blocks.
NCSError encodeTile(const ContainerHeader& header, float ratio, const TileRowPixels& row,
                    uint32_t tx, uint32_t ty, unsigned threads, std::vector<uint8_t>& codestream);

}  // namespace ncs
