// Encodes an image into a tiled JPEG 2000 codestream a row of tiles at a time;
// the codec never sees more of the image than one tile.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/ncs.h"
#include "platform/ncs/container.h"
#include "platform/ncs/opj_adapter.h"

namespace ncs {

class TileRowEncoder {
public:
    TileRowEncoder() = default;
    TileRowEncoder(const TileRowEncoder&) = delete;
    TileRowEncoder& operator=(const TileRowEncoder&) = delete;

    // Starts the codestream at kHeaderSize in file. A ratio above 1 is lossy
    // (irreversible 9/7, rate-controlled); 1 is lossless (reversible 5/3).
    NCSError start(File& file, const ContainerHeader& header, float ratio);
    // The rows of tile row tileRow: plane b, row y at rows[(b * rowCount + y) * width].
    NCSError writeRow(uint32_t tileRow, const uint8_t* rows, uint32_t rowCount);
    // Ends the codestream; length is its size in bytes.
    NCSError finish(uint64_t& length);

private:
    NCSError setUp(float ratio);
    NCSError failure() const;
    template <typename Sample>
    OPJ_UINT32 gatherTile(uint32_t x0, uint32_t width, const uint8_t* rows, uint32_t rowCount,
                          std::vector<Sample>& tile) const;

    const ContainerHeader* header_ = nullptr;
    CodestreamSink sink_;
    StreamPtr stream_;
    CodecPtr codec_;
    ImagePtr image_;
    bool codecFailed_ = false;
    // One tile for the codec, one byte a sample at 8 bits of precision, two above.
    std::vector<uint8_t> tile8_;
    std::vector<uint16_t> tile16_;
};

}  // namespace ncs
