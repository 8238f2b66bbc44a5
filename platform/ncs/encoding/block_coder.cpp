/*
 * Picks the encoder for each tile from the coder asked for and the file's transform, within what
 * NCS_HAVE_HT compiled in.
 */
#include "platform/ncs/encoding/block_coder.h"

#ifdef NCS_HAVE_HT
#include "platform/ncs/encoding/ht_encoder.h"
#endif

namespace ncs {

bool haveHighThroughput() {
#ifdef NCS_HAVE_HT
    return true;
#else
    return false;
#endif
}

NCSError encodeTileWith(BlockCoder coder, const ContainerHeader& h, float step,
                        const TileRowPixels& row, uint32_t tx, uint32_t ty, unsigned threads,
                        std::vector<uint8_t>& codestream) {
#ifdef NCS_HAVE_HT
    if (coder == BlockCoder::highThroughput && h.transform == Transform::Irreversible97)
        return encodeTileAtStep(h, row, tx, ty, step, threads, codestream);
#else
    (void)coder;
#endif
    // Without NCS_HAVE_HT a highThroughput request also lands here and raises no error, so
    // NCSEcwSetBlockCoder checks haveHighThroughput before storing that choice.
    return encodeTile(h, step, row, tx, ty, threads, codestream);
}

}  // namespace ncs
