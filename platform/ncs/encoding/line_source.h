// The lines of a save, pulled through the client's read callback on the calling
// thread: every line once, in order, the cancel callback polled before each and the
// status callback told after it.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/ncs.h"
#include "platform/ncs/encoding/line_gate.h"
#include "platform/ncs/encoding/tile_encoder.h"

namespace ncs {

// Pulls the lines of one tile row through the read callback, as bytes, plane by plane.
class LineSource {
   public:
    LineSource(NCSEcwCompressClient* client, const NCSEcwCompressClient& settings);

    // The image's first line, before anything is taken for the rows of pixels: a
    // source that has none to give costs no more than a line.
    NCSError takeFirstLine();

    // Every kGateLines lines and the last, the gate tells coders that they are in.
    NCSError takeRows(uint32_t firstLine, TileRowPixels& row, LineGate& gate);

   private:
    NCSError fetch(uint32_t line);

    // Our choice: coders woken a few times a tile's code-block row, not every line.
    static constexpr uint32_t kGateLines = 16;
    bool firstFetched_ = false;
    NCSEcwCompressClient* client_;
    const NCSEcwCompressClient& settings_;
    std::vector<std::vector<float>> lines_;
    std::vector<float*> pointers_;
};

}  // namespace ncs
