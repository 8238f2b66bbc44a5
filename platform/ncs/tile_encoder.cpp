#include "platform/ncs/tile_encoder.h"

#include <algorithm>
#include <cstring>

#include "platform/ncs/ncs_ext.h"

namespace ncs {
namespace {

ImagePtr makeImage(const ContainerHeader& h) {
    opj_image_cmptparm_t comps[3];
    std::memset(comps, 0, sizeof comps);
    for (uint32_t c = 0; c < h.bandCount; ++c) {
        comps[c].dx = comps[c].dy = 1;
        comps[c].w = h.width;
        comps[c].h = h.height;
        comps[c].prec = h.precision;
        comps[c].sgnd = 0;
    }
    OPJ_COLOR_SPACE space = h.bandCount == 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY;
    ImagePtr image(opj_image_tile_create(h.bandCount, comps, space));
    if (image) {
        image->x0 = image->y0 = 0;
        image->x1 = h.width;
        image->y1 = h.height;
    }
    return image;
}

opj_cparameters_t parametersFor(const ContainerHeader& h, float ratio) {
    opj_cparameters_t p;
    opj_set_default_encoder_parameters(&p);
    p.tile_size_on = OPJ_TRUE;
    p.cp_tx0 = p.cp_ty0 = 0;
    p.cp_tdx = static_cast<int>(h.tileWidth);
    p.cp_tdy = static_cast<int>(h.tileHeight);
    p.numresolution = h.levels + 1;
    p.irreversible = h.transform == Transform::Irreversible97 ? 1 : 0;
    p.tcp_numlayers = 1;
    // The codec's rate is against samples of the coded precision, ours against bytes.
    // A rate of 0 keeps every coding pass: lossless with the reversible transform.
    p.tcp_rates[0] = h.transform == Transform::Irreversible97 ? ratio * h.precision / 8.0f : 0.0f;
    p.cp_disto_alloc = 1;
    p.tcp_mct = h.bandCount == 3 ? 1 : 0;
    return p;
}

}  // namespace

NCSError TileRowEncoder::start(File& file, const ContainerHeader& header, float ratio) {
    header_ = &header;
    sink_ = {&file, kHeaderSize, 0, 0, false};
    if (!file.seek(kHeaderSize)) return NCS_ERR_FILE_IO;
    stream_ = makeWriteStream(sink_);
    codec_.reset(opj_create_compress(OPJ_CODEC_J2K));
    image_ = makeImage(header);
    if (!stream_ || !codec_ || !image_) return NCS_ERR_NO_MEMORY;
    silenceCodec(codec_.get(), &codecFailed_);
    NCSError status = setUp(ratio);
    if (status != NCS_SUCCESS) return status;
    size_t samples = size_t{header.tileWidth} * header.tileHeight * header.bandCount;
    if (header.precision > kMinPrecision) {
        tile16_.resize(samples);
    } else {
        tile8_.resize(samples);
    }
    return NCS_SUCCESS;
}

NCSError TileRowEncoder::setUp(float ratio) {
    opj_cparameters_t parameters = parametersFor(*header_, ratio);
    int threads = machineThreads();
    if (!opj_setup_encoder(codec_.get(), &parameters, image_.get()) ||
        (threads > 0 && !opj_codec_set_threads(codec_.get(), threads)) ||
        !opj_start_compress(codec_.get(), image_.get(), stream_.get()))
        return failure();
    return NCS_SUCCESS;
}

NCSError TileRowEncoder::failure() const { return sink_.failed ? NCS_ERR_FILE_IO : NCS_ERR_CODEC; }

// Copies one tile out of the row, plane after plane, at the coded precision.
template <typename Sample>
OPJ_UINT32 TileRowEncoder::gatherTile(uint32_t x0, uint32_t width, const uint8_t* rows,
                                      uint32_t rowCount, std::vector<Sample>& tile) const {
    const ContainerHeader& h = *header_;
    const unsigned shift = h.precision - kMinPrecision;
    Sample* out = tile.data();
    for (uint32_t b = 0; b < h.bandCount; ++b) {
        for (uint32_t y = 0; y < rowCount; ++y, out += width) {
            const uint8_t* in = rows + (size_t{b} * rowCount + y) * h.width + x0;
            for (uint32_t x = 0; x < width; ++x) out[x] = static_cast<Sample>(in[x] << shift);
        }
    }
    return static_cast<OPJ_UINT32>(size_t(out - tile.data()) * sizeof(Sample));
}

NCSError TileRowEncoder::writeRow(uint32_t tileRow, const uint8_t* rows, uint32_t rowCount) {
    const ContainerHeader& h = *header_;
    uint32_t across = tilesAcross(h);
    for (uint32_t tx = 0; tx < across; ++tx) {
        uint32_t x0 = tx * h.tileWidth;
        uint32_t width = std::min(h.tileWidth, h.width - x0);
        bool wide = h.precision > kMinPrecision;
        OPJ_UINT32 bytes = wide ? gatherTile(x0, width, rows, rowCount, tile16_)
                                : gatherTile(x0, width, rows, rowCount, tile8_);
        auto* data = wide ? reinterpret_cast<OPJ_BYTE*>(tile16_.data()) : tile8_.data();
        if (!opj_write_tile(codec_.get(), tileRow * across + tx, data, bytes, stream_.get()))
            return failure();
    }
    return NCS_SUCCESS;
}

NCSError TileRowEncoder::finish(uint64_t& length) {
    if (!opj_end_compress(codec_.get(), stream_.get()) || sink_.failed) return failure();
    length = sink_.end;
    return NCS_SUCCESS;
}

}  // namespace ncs
