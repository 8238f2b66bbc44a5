// The block coder a lossy tile is coded with: classic, every coding pass kept (the best
// picture per byte), or high-throughput (several times faster, for about a tenth more
// bytes), where this build has it. Lossless tiles are always classic.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/ncs.h"
#include "platform/ncs/container/container.h"
#include "platform/ncs/encoding/tile_encoder.h"

namespace ncs {

enum class BlockCoder { classic, highThroughput };

// Whether this build can code lossy tiles with high-throughput blocks.
bool haveHighThroughput();

// Tile (tx, ty) of row at step with coder; a lossless file's tiles are classic 5/3.
NCSError encodeTileWith(BlockCoder coder, const ContainerHeader& header, float step,
                        const TileRowPixels& row, uint32_t tx, uint32_t ty, unsigned threads,
                        std::vector<uint8_t>& codestream);

}  // namespace ncs
