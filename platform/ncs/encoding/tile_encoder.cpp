/*
 * Codes one tile of a row of tiles into a JPEG 2000 codestream in memory through OpenJPEG.
 * encodeTile waits for the row's lines and picks the sample type by precision; encodeSamples then
 * gathers the planes, describes them to the codec and runs setup, start, write and end in that
 * order into a memory sink. The caller's codestream is replaced only once all of these have
 * succeeded. keepClassicLosslessIfSmaller runs the same path again with the reversible transform
 * and keeps the smaller result, while takeBlock cuts a smaller row out of a larger one.
 */
#include "platform/ncs/encoding/tile_encoder.h"

#include <cstring>
#include <string>

#include "platform/ncs/ncs_ext.h"
#include "platform/ncs/openjpeg/opj_account.h"
#include "platform/ncs/openjpeg/opj_adapter.h"
#include "platform/ncs/openjpeg/opj_quantiser.h"
#include "platform/ncs/runtime/status.h"
#include "platform/ncs/container/tile_codestream.h"

namespace ncs {
namespace {

// The image holds sizes and precision but no samples, which reach the codec through
// opj_write_tile. Null when the allocation fails, so the caller must check.
ImagePtr makeImage(const ContainerHeader& h, const TileRect& t) {
    opj_image_cmptparm_t comps[3];
    std::memset(comps, 0, sizeof comps);
    for (uint32_t c = 0; c < h.bandCount; ++c) {
        comps[c].dx = comps[c].dy = 1;
        comps[c].w = t.width();
        comps[c].h = t.height();
        comps[c].prec = h.precision;
        comps[c].sgnd = 0;
    }
    OPJ_COLOR_SPACE space = h.bandCount == 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY;
    ImagePtr image(opj_image_tile_create(h.bandCount, comps, space));
    if (image) {
        image->x0 = image->y0 = 0;
        image->x1 = t.width();
        image->y1 = t.height();
    }
    return image;
}

// One layer of every coding pass: lossless with the reversible transform, and with
// the irreversible one all that the file's step leaves.
opj_cparameters_t parametersFor(const ContainerHeader& h) {
    opj_cparameters_t p;
    opj_set_default_encoder_parameters(&p);
    // The nominal tile side, not the tile's own: the codec wants a tile of at least
    // 2^levels a side, which edge tiles cut by the image are not.
    p.tile_size_on = OPJ_TRUE;
    p.cp_tx0 = p.cp_ty0 = 0;
    // An edge tile 40 wide under a side of 256 still gives one codec tile, number 0, since its
    // image starts at the grid's origin.
    p.cp_tdx = p.cp_tdy = static_cast<int>(h.tileSide);
    // Resolutions count the coarsest band too: 5 levels make 6.
    p.numresolution = h.levels + 1;
    p.cblockw_init = p.cblockh_init = 1 << kCodeBlockExponent;
    p.irreversible = h.transform == Transform::Irreversible97 ? 1 : 0;
    p.cp_disto_alloc = 1;
    // The colour transform works on three components, so a file of any other band count goes
    // without it.
    p.tcp_mct = h.bandCount == 3 ? 1 : 0;
    // A rate of 0 keeps every coding pass.
    p.tcp_numlayers = 1;
    p.tcp_rates[0] = 0.0f;
    return p;
}

// Copies the tile out of the row, plane after plane, at the coded precision.
template <typename Sample>
std::vector<Sample> gatherTile(const ContainerHeader& h, const TileRect& t,
                               const TileRowPixels& row) {
    std::vector<Sample> tile(size_t{t.width()} * t.height() * h.bandCount);
    // The precision must not be below kMinPrecision, or the difference wraps to a huge shift. Two
    // bits above it, a sample of 200 is coded as 800.
    const unsigned shift = h.precision - kMinPrecision;
    Sample* out = tile.data();
    for (uint32_t b = 0; b < h.bandCount; ++b) {
        for (uint32_t y = 0; y < t.height(); ++y, out += t.width()) {
            // Planes follow each other every rowCount lines: with width 1000, rowCount 256, b 1, y
            // 2 and x0 512 the offset is (256 + 2) * 1000 + 512 = 258512.
            const uint8_t* in = row.bytes.data() + (size_t{b} * row.rowCount + y) * h.width + t.x0;
            for (uint32_t x = 0; x < t.width(); ++x) out[x] = static_cast<Sample>(in[x] << shift);
        }
    }
    return tile;
}

template <typename Sample>
NCSError encodeSamples(const ContainerHeader& h, const TileRect& t, float step,
                       const TileRowPixels& row, unsigned threads, uint64_t tileIndex,
                       std::vector<uint8_t>& codestream) {
    std::vector<Sample> samples = gatherTile<Sample>(h, t, row);
    // Before the codec, so that the codec and its threads go first.
    OpjAccount account(tileEncodeBudget(h));
    OpjAccountScope scope(account);
    BaseStep steps(h.levels, h.transform == Transform::Irreversible97 ? step : 0.0f);
    MemorySink sink;
    StreamPtr stream = makeWriteStream(sink);
    Codec codec(false);
    ImagePtr image = makeImage(h, t);
    if (!stream || !codec || !image) return fail(NCS_ERR_NO_MEMORY, "no memory for a tile's codec");
    opj_cparameters_t parameters = parametersFor(h);
    bool ok = codec.ok(opj_setup_encoder(codec.get(), &parameters, image.get()));
    // Threads the codec cannot start leave it on this one: the result is the same.
    if (ok && threads > 1) opj_codec_set_threads(codec.get(), int(threads));
    ok = ok && codec.ok(opj_start_compress(codec.get(), image.get(), stream.get()));
    auto* data = reinterpret_cast<OPJ_BYTE*>(samples.data());
    auto bytes = static_cast<OPJ_UINT32>(samples.size() * sizeof(Sample));
    // The codec derives the bytes per sample from the image's precision, so Sample has to match
    // what makeImage declared.
    ok = ok && codec.ok(opj_write_tile(codec.get(), 0, data, bytes, stream.get()));
    ok = ok && codec.ok(opj_end_compress(codec.get(), stream.get()));
    // Memory failures are told before the general codec error, which they usually cause as well; a
    // failed account refuses the tile even if every call reported success.
    if (sink.failed) return fail(NCS_ERR_NO_MEMORY, "no memory for a tile's codestream");
    if (account.failed()) return account.verdict(NCS_ERR_NO_MEMORY);
    if (!ok)
        return fail(NCS_ERR_CODEC,
                    codec.explained("the codec failed on tile " + std::to_string(tileIndex)));
    codestream = std::move(sink.bytes);
    return NCS_SUCCESS;
}

}  // namespace

NCSError encodeTile(const ContainerHeader& h, float step, const TileRowPixels& row, uint32_t tx,
                    uint32_t ty, unsigned threads, std::vector<uint8_t>& codestream) {
    const TileRect t = tileRect(h, tx, ty);
    // Row by row from 0, for messages only: tx 3, ty 2 in a file 5 tiles across is tile 13.
    const uint64_t tileIndex = uint64_t{ty} * tilesAcross(h) + tx;
    // The codec takes the whole tile at once.
    if (!row.complete())
        return fail(NCS_ERR_CANCELLED,
                    "the lines of tile " + std::to_string(tileIndex) + " stopped coming");
    return h.precision > kMinPrecision
               ? encodeSamples<uint16_t>(h, t, step, row, threads, tileIndex, codestream)
               : encodeSamples<uint8_t>(h, t, step, row, threads, tileIndex, codestream);
}

// Does not wait on row's gate, so the lines asked for must already be in, and block's own gate is
// left as it was. The lines are packed without gaps: whoever codes block needs a header whose
// width is this width. row and block must be different objects, as block is resized before row is
// read.
void takeBlock(const ContainerHeader& h, const TileRowPixels& row, uint32_t from,
               uint32_t lines, uint32_t x0, uint32_t width, TileRowPixels& block) {
    block.rowCount = lines;
    block.bytes.fit(size_t{lines} * width * h.bandCount);
    uint8_t* out = block.bytes.data();
    for (uint32_t b = 0; b < h.bandCount; ++b)
        for (uint32_t y = from; y < from + lines; ++y, out += width)
            std::memcpy(out, row.bytes.data() + (size_t{b} * row.rowCount + y) * h.width + x0,
                        width);
}

NCSError keepClassicLosslessIfSmaller(const ContainerHeader& h, const TileRowPixels& row,
                                      uint32_t tx, uint32_t ty, unsigned threads,
                                      std::vector<uint8_t>& codestream, size_t* losslessBytes) {
    ContainerHeader lossless = h;
    lossless.transform = Transform::Reversible53;
    std::vector<uint8_t> exact;
    NCSError status = encodeTile(lossless, 0.0f, row, tx, ty, threads, exact);
    // After a failure exact is still empty, so the size given is 0 and means nothing without the
    // status.
    if (losslessBytes != nullptr) *losslessBytes = exact.size();
    // The status is tested first because an empty exact would pass as the smaller and wipe out a
    // good lossy tile. A tie, say 5000 bytes each, goes to the exact coding.
    if (status == NCS_SUCCESS && exact.size() <= codestream.size()) codestream.swap(exact);
    return status;
}

}  // namespace ncs
