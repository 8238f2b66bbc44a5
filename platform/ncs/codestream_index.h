// Where the main header and each tile lie in a codestream, found by walking its
// marker segments. Our compressor writes one tile-part per tile, in raster
// order; a codestream laid out otherwise is refused.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/ncs.h"
#include "platform/ncs/container.h"
#include "platform/ncs/file_io.h"

namespace ncs {

// Offsets are from the codestream's first byte.
struct ByteSpan {
    uint64_t offset = 0;
    uint64_t length = 0;
};

struct CodestreamIndex {
    ByteSpan mainHeader;          // SOC up to the first SOT
    std::vector<ByteSpan> tiles;  // SOT through the tile's data, by tile index
};

NCSError indexCodestream(File& file, const ContainerHeader& header, CodestreamIndex& index);

}  // namespace ncs
