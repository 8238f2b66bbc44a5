// Encodes one tile with high-throughput block coding (irreversible 9/7, one base
// quantisation step, no rate control) into its own codestream in memory, of the same
// form as the classic tiles: the tile alone, as a whole image at the origin. Built
// only where the high-throughput encoder library is found (NCS_HAVE_HT).
#pragma once

#include <cstdint>
#include <vector>

#include "codec/ncs.h"
#include "platform/ncs/container/container.h"
#include "platform/ncs/encoding/tile_encoder.h"

namespace ncs {

// step: the base quantisation step as a fraction of the samples' range; each
// sub-band's step is it divided by the sub-band's synthesis gain. (Inside, step 0
// codes the tile losslessly, to measure it: such tiles are never stored.)
NCSError encodeTileHt(const ContainerHeader& header, const TileRowPixels& row, uint32_t tx,
                      uint32_t ty, float step, std::vector<uint8_t>& codestream);

// A tile of a lossy file at step. A tile of 2^levels lines or fewer (the last row
// of some images) is coded with classic blocks at the same step instead:
// the high-throughput encoder garbles a tile whose coarsest level is one line high.
NCSError encodeTileAtStep(const ContainerHeader& header, const TileRowPixels& row,
                          uint32_t tx, uint32_t ty, float step, unsigned threads,
                          std::vector<uint8_t>& codestream);

}  // namespace ncs
