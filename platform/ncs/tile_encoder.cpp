#include "platform/ncs/tile_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "platform/ncs/ncs_ext.h"
#include "platform/ncs/opj_account.h"
#include "platform/ncs/opj_adapter.h"
#include "platform/ncs/opj_quantiser.h"
#include "platform/ncs/status.h"
#include "platform/ncs/tile_codestream.h"

namespace ncs {
namespace {

// Describes the tile without its pixels: opj_image_tile_create allocates no sample data, which
// arrives later through opj_write_tile. It also leaves the image's bounds to the caller, so they
// are set here, with the origin at 0 wherever the tile lies in the file.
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

// A coarser try is kept only when its steps coded at least this multiple of the
// tile's share: then the rate control still cut planes from every part of the tile,
// and the result is the one the finest steps give. Measured at ratio 20 on a detailed
// photo and a smooth one (53 dB): 1.2 lost 0.14 dB on the first, 1.3 and more 0.01 dB
// or nothing.
constexpr double kHeadroom = 1.4;
// What one step finer adds, at least, to all that a photo's tile codes: 1.55 to 1.8
// measured; the lower bound, so that the next try is rather too fine than too coarse.
constexpr double kGrowthPerStep = 1.5;

// The tile's share of the file: its bytes at the ratio, less its index entry.
double tileShare(const ContainerHeader& h, const TileRect& t, float ratio) {
    double raw = double(t.width()) * t.height() * h.bandCount;
    return std::max(raw / ratio - double(indexEntrySize(h)), 64.0);
}

// Where a tile's steps start: about what a photo's tiles need, from a photo at
// ratio 20 and 9 coded bits (4) and about 1.3 steps for each doubling of the ratio.
unsigned startCoarseness(const ContainerHeader& h, float ratio) {
    double c = 4.0 + 1.3 * std::log2(double(ratio) / 20.0) + (int(h.precision) - 9);
    return static_cast<unsigned>(std::clamp(std::lround(c), 0L, long{kMaxCoarseness}));
}

// The codec's rate for a layer of the given bytes: the ratio of the tile's samples
// at the coded precision to them.
float codecRate(const ContainerHeader& h, const TileRect& t, double bytes) {
    double raw = double(t.width()) * t.height() * h.bandCount;
    return static_cast<float>(raw * h.precision / 8.0 / bytes);
}

// probe: two layers, the tile's share and then everything else, each packet after
// a SOP marker so that the second layer can be cut off (firstLayerOnly).
opj_cparameters_t parametersFor(const ContainerHeader& h, const TileRect& t, float ratio,
                                bool probe) {
    opj_cparameters_t p;
    opj_set_default_encoder_parameters(&p);
    // The nominal tile side, not the tile's own: the codec wants a tile of at least
    // 2^levels a side, which edge tiles cut by the image are not.
    p.tile_size_on = OPJ_TRUE;
    p.cp_tx0 = p.cp_ty0 = 0;
    p.cp_tdx = p.cp_tdy = static_cast<int>(h.tileSide);
    p.numresolution = h.levels + 1;
    p.cblockw_init = p.cblockh_init = 1 << kCodeBlockExponent;
    p.irreversible = h.transform == Transform::Irreversible97 ? 1 : 0;
    p.cp_disto_alloc = 1;
    p.tcp_mct = h.bandCount == 3 ? 1 : 0;
    // A rate of 0 keeps every coding pass: lossless with the reversible transform.
    p.tcp_numlayers = 1;
    p.tcp_rates[0] = 0.0f;
    if (h.transform != Transform::Irreversible97) return p;
    double share = tileShare(h, t, ratio);
    if (probe) {
        // The codec counts the markers that go, and leaves out the end marker, which
        // a single layer's budget includes.
        share += double(kSopBytes) * packetsPerLayer(h) - 2.0;
        p.tcp_numlayers = 2;
        p.tcp_rates[1] = 0.0f;
        p.csty |= 0x02;  // SOP
    }
    p.tcp_rates[0] = codecRate(h, t, share);
    return p;
}

// Copies the tile out of the row, plane after plane, at the coded precision.
template <typename Sample>
std::vector<Sample> gatherTile(const ContainerHeader& h, const TileRect& t,
                               const TileRowPixels& row) {
    std::vector<Sample> tile(size_t{t.width()} * t.height() * h.bandCount);
    // Scales the bytes up to the coded precision: with a shift of 4, byte 255 becomes 4080.
    const unsigned shift = h.precision - kMinPrecision;
    Sample* out = tile.data();
    for (uint32_t b = 0; b < h.bandCount; ++b) {
        for (uint32_t y = 0; y < t.height(); ++y, out += t.width()) {
            const uint8_t* in = row.bytes.data() + (size_t{b} * row.rowCount + y) * h.width + t.x0;
            for (uint32_t x = 0; x < t.width(); ++x) out[x] = static_cast<Sample>(in[x] << shift);
        }
    }
    return tile;
}

// One try: the tile's samples into a codestream, with steps made coarser.
template <typename Sample>
NCSError encodeOnce(const ContainerHeader& h, const TileRect& t, float ratio,
                    std::vector<Sample>& samples, unsigned threads, unsigned coarseness,
                    uint64_t tileIndex, std::vector<uint8_t>& codestream) {
    // Before the codec, so that the codec and its threads go first.
    OpjAccount account(tileEncodeBudget(h));
    OpjAccountScope scope(account);
    CoarserSteps steps(h.levels, coarseness);
    MemorySink sink;
    StreamPtr stream = makeWriteStream(sink);
    Codec codec(false);
    ImagePtr image = makeImage(h, t);
    if (!stream || !codec || !image) return fail(NCS_ERR_NO_MEMORY, "no memory for a tile's codec");
    opj_cparameters_t parameters = parametersFor(h, t, ratio, coarseness > 0);
    bool ok = codec.ok(opj_setup_encoder(codec.get(), &parameters, image.get()));
    // Threads the codec cannot start leave it on this one: the result is the same.
    if (ok && threads > 1) opj_codec_set_threads(codec.get(), int(threads));
    ok = ok && codec.ok(opj_start_compress(codec.get(), image.get(), stream.get()));
    auto* data = reinterpret_cast<OPJ_BYTE*>(samples.data());
    auto bytes = static_cast<OPJ_UINT32>(samples.size() * sizeof(Sample));
    ok = ok && codec.ok(opj_write_tile(codec.get(), 0, data, bytes, stream.get()));
    ok = ok && codec.ok(opj_end_compress(codec.get(), stream.get()));
    if (sink.failed) return fail(NCS_ERR_NO_MEMORY, "no memory for a tile's codestream");
    if (account.failed()) return account.verdict(NCS_ERR_NO_MEMORY);
    if (!ok)
        return fail(NCS_ERR_CODEC,
                    codec.explained("the codec failed on tile " + std::to_string(tileIndex)));
    codestream = std::move(sink.bytes);
    return NCS_SUCCESS;
}

// The tile at the coarsest steps that still leave the rate control planes to cut.
// Lossless tiles and tiles whose steps reach 0 are coded once, as they are.
template <typename Sample>
NCSError encodeSamples(const ContainerHeader& h, const TileRect& t, float ratio,
                       const TileRowPixels& row, unsigned threads, uint64_t tileIndex,
                       std::vector<uint8_t>& codestream) {
    std::vector<Sample> samples = gatherTile<Sample>(h, t, row);
    const bool lossy = h.transform == Transform::Irreversible97;
    const double share = tileShare(h, t, ratio);
    unsigned coarseness = lossy ? startCoarseness(h, ratio) : 0;
    for (;;) {
        std::vector<uint8_t> tried;
        NCSError status = encodeOnce(h, t, ratio, samples, threads, coarseness, tileIndex, tried);
        if (status != NCS_SUCCESS || coarseness == 0) {
            codestream = std::move(tried);
            return status;
        }
        // Both layers: every plane the steps allow.
        const double everything = double(tried.size());
        if (everything >= kHeadroom * share) {
            if (firstLayerOnly(tried, packetsPerLayer(h), codestream)) return NCS_SUCCESS;
            return fail(NCS_ERR_CODEC, "the codec wrote tile " + std::to_string(tileIndex) +
                                           " in a form we did not ask for");
        }
        const double steps = std::ceil(std::log(kHeadroom * share / everything) /
                                       std::log(kGrowthPerStep));
        coarseness = steps >= coarseness ? 0 : coarseness - static_cast<unsigned>(steps);
    }
}

}  // namespace

NCSError encodeTile(const ContainerHeader& h, float ratio, const TileRowPixels& row, uint32_t tx,
                    uint32_t ty, unsigned threads, std::vector<uint8_t>& codestream) {
    const TileRect t = tileRect(h, tx, ty);
    const uint64_t tileIndex = uint64_t{ty} * tilesAcross(h) + tx;
    return h.precision > kMinPrecision
               ? encodeSamples<uint16_t>(h, t, ratio, row, threads, tileIndex, codestream)
               : encodeSamples<uint8_t>(h, t, ratio, row, threads, tileIndex, codestream);
}

}  // namespace ncs
