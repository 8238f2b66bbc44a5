/*
 * Pulls a save's lines from the client one at a time into one float buffer per band, then turns
 * each into bytes in the tile row's planes. The buffers hold a single line, so a line must be
 * converted before the next is fetched. Coders on other threads learn of finished lines through
 * the gate.
 */
#include "platform/ncs/encoding/line_source.h"

#include <string>

#include "platform/ncs/container/samples.h"
#include "platform/ncs/ncs_ext.h"
#include "platform/ncs/runtime/status.h"

namespace ncs {

LineSource::LineSource(NCSEcwCompressClient* client, const NCSEcwCompressClient& settings)
    : client_(client),
      settings_(settings),
      lines_(settings.inputBands),
      pointers_(settings.inputBands) {
    for (size_t b = 0; b < lines_.size(); ++b) {
        lines_[b].assign(settings.width, 0.0f);
        pointers_[b] = lines_[b].data();
    }
}

NCSError LineSource::takeFirstLine() {
    NCSError status = fetch(0);
    if (status == NCS_SUCCESS) firstFetched_ = true;
    return status;
}

NCSError LineSource::takeRows(uint32_t firstLine, TileRowPixels& row, LineGate& gate) {
    for (uint32_t y = 0; y < row.rowCount; ++y) {
        uint32_t line = firstLine + y;
        const bool fetched = line == 0 && firstFetched_;
        NCSError status = fetched ? NCS_SUCCESS : fetch(line);
        // The gate stays open here: coders waiting on it give up only once the caller closes it.
        if (status != NCS_SUCCESS) return status;
        for (size_t b = 0; b < lines_.size(); ++b) {
            uint8_t* out = row.bytes.data() + (b * row.rowCount + y) * size_t{settings_.width};
            toBytes(lines_[b].data(), out, settings_.width);
        }
        if (settings_.statusCallback) settings_.statusCallback(client_, line);
        if ((y + 1) % kGateLines == 0 || y + 1 == row.rowCount) gate.advance(y + 1);
    }
    return NCS_SUCCESS;
}

NCSError LineSource::fetch(uint32_t line) {
    if (settings_.cancelCallback && settings_.cancelCallback(client_))
        return fail(NCS_ERR_CANCELLED, "cancelled before line " + std::to_string(line));
    if (!settings_.readCallback(client_, line, pointers_.data()))
        return fail(NCS_ERR_READ_CALLBACK, "line " + std::to_string(line) + " not supplied");
    return NCS_SUCCESS;
}

}  // namespace ncs
