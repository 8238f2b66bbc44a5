// The marker segments of a tile's codestream, checked against the container before
// OpenJPEG sees a byte of it: OpenJPEG allocates for whatever SIZ and COD claim
// while it reads the header, so only the tiling, code blocks and levels that our
// compressor writes may reach it.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/ncs.h"
#include "platform/ncs/container.h"

namespace ncs {

// Code blocks of 64 x 64 samples: OpenJPEG's default, and the only size we write.
constexpr uint8_t kCodeBlockExponent = 6;

// NCS_SUCCESS when bytes are one codestream as our compressor writes it for tile:
// SOC, SIZ, COD, QCD, at most one COM, one tile-part (SOT, SOD) and EOC at the end.
NCSError checkTileCodestream(const ContainerHeader& header, const TileRect& tile,
                             uint64_t tileIndex, const std::vector<uint8_t>& bytes);

}  // namespace ncs
