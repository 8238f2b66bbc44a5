// The rows of tiles of a save, from its lines to its output: each row probed, planned
// by the rate control, coded with the lossless floor, settled and written in order.
#pragma once

#include "codec/ncs.h"
#include "platform/ncs/container/container.h"
#include "platform/ncs/container/file_io.h"
#include "platform/ncs/encoding/block_coder.h"

namespace ncs {

// Codes the image of an opened client into output, whose header has been written
// without a file length; the tiles, the index and the complete header follow.
NCSError encodeImage(NCSEcwCompressClient* client, const NCSEcwCompressClient& settings,
                     BlockCoder coder, ContainerHeader& header, File& output);

}  // namespace ncs
