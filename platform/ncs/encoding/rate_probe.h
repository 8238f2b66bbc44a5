// A probe of a row of tiles for the rate control: the middle part of each tile's
// columns over the row's full height, each coded at a step as a tile of its own with
// the row's levels. Its bytes a pixel are those of the row's own coding, as nearly as a
// sample can tell, with no model in between.
#pragma once

#include "codec/ncs.h"
#include "platform/ncs/encoding/block_coder.h"
#include "platform/ncs/container/container.h"
#include "platform/ncs/encoding/rate_control.h"
#include "platform/ncs/encoding/tile_encoder.h"
#include "platform/ncs/runtime/worker_pool.h"

namespace ncs {

// Row ty's lines in row, all of them in, coded at step with coder, the middle
// 1 / part of each tile's columns; probe is then their bytes a pixel at step.
NCSError probeRow(const ContainerHeader& header, const TileRowPixels& row, uint32_t ty,
                  float step, BlockCoder coder, uint32_t part, unsigned threads,
                  WorkerPool& pool, Coding& probe);

}  // namespace ncs
