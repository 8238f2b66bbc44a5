#include "platform/ncs/tile_decoder.h"

#include <algorithm>
#include <cstring>

#include "platform/ncs/ncs_ext.h"

namespace ncs {
namespace {

// One tile's bounds at a level, half-open.
LevelArea tileAtLevel(const ContainerHeader& h, uint32_t tx, uint32_t ty, uint32_t reduce) {
    uint32_t x0 = tx * h.tileWidth;
    uint32_t y0 = ty * h.tileHeight;
    uint32_t x1 = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{x0} + h.tileWidth, h.width));
    uint32_t y1 = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{y0} + h.tileHeight, h.height));
    return {levelLength(x0, reduce), levelLength(y0, reduce), levelLength(x1, reduce),
            levelLength(y1, reduce)};
}

// File pixels behind a level coordinate, limited to the image.
uint32_t toFile(uint32_t levelCoord, uint32_t reduce, uint32_t limit) {
    return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{levelCoord} << reduce, limit));
}

}  // namespace

uint32_t levelLength(uint32_t length, uint32_t reduce) {
    return static_cast<uint32_t>((uint64_t{length} + (uint64_t{1} << reduce) - 1) >> reduce);
}

NCSError TileRowDecoder::start(File& file, const ContainerHeader& header, uint32_t reduce,
                               const LevelArea& area, int threads) {
    header_ = &header;
    reduce_ = reduce;
    area_ = area;
    source_ = {&file, kHeaderSize, header.codestreamLength, 0};
    stream_ = makeReadStream(source_);
    if (!stream_) return NCS_ERR_NO_MEMORY;
    NCSError status = openCodec(reduce, threads);
    if (status != NCS_SUCCESS) return status;
    opj_image_t* image = nullptr;
    bool read = opj_read_header(stream_.get(), codec_.get(), &image);
    image_.reset(image);
    if (!read || !image_) return NCS_ERR_CORRUPT;
    if ((status = checkMainHeader()) != NCS_SUCCESS || (status = checkTiling()) != NCS_SUCCESS)
        return status;
    chooseTiles();
    if (area.x1 <= area.x0 || area.y1 <= area.y0) return NCS_SUCCESS;
    uint32_t w = header.width, h = header.height;
    if (!opj_set_decode_area(codec_.get(), image_.get(), int32_t(toFile(area.x0, reduce, w)),
                             int32_t(toFile(area.y0, reduce, h)), int32_t(toFile(area.x1, reduce, w)),
                             int32_t(toFile(area.y1, reduce, h))))
        return NCS_ERR_CORRUPT;
    size_t tileSamples = size_t{levelLength(header.tileWidth, reduce)} *
                         levelLength(header.tileHeight, reduce) * header.bandCount;
    tileBytes_.resize(tileSamples);
    return NCS_SUCCESS;
}

NCSError TileRowDecoder::openCodec(uint32_t reduce, int threads) {
    codec_.reset(opj_create_decompress(OPJ_CODEC_J2K));
    if (!codec_) return NCS_ERR_NO_MEMORY;
    silenceCodec(codec_.get(), &codecFailed_);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    parameters.cp_reduce = reduce;
    if (!opj_setup_decoder(codec_.get(), &parameters)) return NCS_ERR_CODEC;
    if (threads > 0 && !opj_codec_set_threads(codec_.get(), threads)) return NCS_ERR_CODEC;
    return NCS_SUCCESS;
}

// The codestream must describe the image the container promises, 8 bits unsigned.
NCSError TileRowDecoder::checkMainHeader() const {
    const opj_image_t& image = *image_;
    const ContainerHeader& h = *header_;
    if (image.x0 != 0 || image.y0 != 0 || image.x1 != h.width || image.y1 != h.height ||
        image.numcomps != h.bandCount || image.comps == nullptr)
        return NCS_ERR_CORRUPT;
    for (uint32_t c = 0; c < image.numcomps; ++c) {
        const opj_image_comp_t& comp = image.comps[c];
        if (comp.dx != 1 || comp.dy != 1 || comp.prec != 8 || comp.sgnd != 0)
            return NCS_ERR_CORRUPT;
    }
    return NCS_SUCCESS;
}

NCSError TileRowDecoder::checkTiling() const {
    CodestreamInfoPtr info(opj_get_cstr_info(codec_.get()));
    const ContainerHeader& h = *header_;
    if (!info || info->tx0 != 0 || info->ty0 != 0 || info->tdx != h.tileWidth ||
        info->tdy != h.tileHeight || info->tw != tilesAcross(h) || info->th != tilesDown(h) ||
        info->nbcomps != h.bandCount || info->m_default_tile_info.tccp_info == nullptr)
        return NCS_ERR_CORRUPT;
    uint32_t wavelet = h.transform == Transform::Reversible53 ? 1 : 0;
    for (uint32_t c = 0; c < info->nbcomps; ++c) {
        const opj_tccp_info_t& tccp = info->m_default_tile_info.tccp_info[c];
        if (tccp.numresolutions != uint32_t{h.levels} + 1 || tccp.qmfbid != wavelet)
            return NCS_ERR_CORRUPT;
    }
    return NCS_SUCCESS;
}

void TileRowDecoder::chooseTiles() {
    const ContainerHeader& h = *header_;
    if (area_.x1 <= area_.x0 || area_.y1 <= area_.y0) {
        nextTileRow_ = tileRowEnd_ = 0;
        return;
    }
    uint32_t x0 = toFile(area_.x0, reduce_, h.width), x1 = toFile(area_.x1, reduce_, h.width);
    uint32_t y0 = toFile(area_.y0, reduce_, h.height), y1 = toFile(area_.y1, reduce_, h.height);
    tileColBegin_ = x0 / h.tileWidth;
    tileColEnd_ = static_cast<uint32_t>((uint64_t{x1} + h.tileWidth - 1) / h.tileWidth);
    nextTileRow_ = y0 / h.tileHeight;
    tileRowEnd_ = static_cast<uint32_t>((uint64_t{y1} + h.tileHeight - 1) / h.tileHeight);
}

NCSError TileRowDecoder::decodeRow(const std::vector<uint32_t>& bands, Strip& strip) {
    if (finished() || codecFailed_) return NCS_ERR_STATE;
    LevelArea rowArea = tileAtLevel(*header_, tileColBegin_, nextTileRow_, reduce_);
    strip.y0 = std::max(rowArea.y0, area_.y0);
    strip.y1 = std::min(rowArea.y1, area_.y1);
    strip.width = area_.x1 - area_.x0;
    strip.bytes.resize(bands.size() * (strip.y1 - strip.y0) * size_t{strip.width});
    for (uint32_t tx = tileColBegin_; tx < tileColEnd_; ++tx) {
        NCSError status = decodeTile(tx, nextTileRow_, bands, strip);
        if (status != NCS_SUCCESS) {
            codecFailed_ = true;
            return status;
        }
    }
    ++nextTileRow_;
    return NCS_SUCCESS;
}

// The codec hands the tiles that meet the area in codestream order; ours are in
// raster order, so each must be the one expected, with the bounds and size expected.
NCSError TileRowDecoder::decodeTile(uint32_t tx, uint32_t ty, const std::vector<uint32_t>& bands,
                                    Strip& strip) {
    const ContainerHeader& h = *header_;
    OPJ_UINT32 index = 0, size = 0, comps = 0;
    OPJ_INT32 x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    OPJ_BOOL goOn = OPJ_FALSE;
    if (!opj_read_tile_header(codec_.get(), stream_.get(), &index, &size, &x0, &y0, &x1, &y1,
                              &comps, &goOn) || !goOn)
        return NCS_ERR_CORRUPT;
    LevelArea tile = tileAtLevel(h, tx, ty, reduce_);
    size_t planeSize = size_t{tile.x1 - tile.x0} * (tile.y1 - tile.y0);
    if (index != ty * tilesAcross(h) + tx || uint32_t(x0) != tx * h.tileWidth ||
        uint32_t(y0) != ty * h.tileHeight || comps != h.bandCount ||
        size != planeSize * h.bandCount || size > tileBytes_.size())
        return NCS_ERR_CORRUPT;
    if (!opj_decode_tile_data(codec_.get(), index, tileBytes_.data(), size, stream_.get()))
        return NCS_ERR_CORRUPT;
    uint32_t left = std::max(tile.x0, area_.x0), right = std::min(tile.x1, area_.x1);
    for (size_t p = 0; p < bands.size(); ++p) {
        const uint8_t* plane = tileBytes_.data() + bands[p] * planeSize;
        for (uint32_t y = strip.y0; y < strip.y1; ++y) {
            const uint8_t* src = plane + size_t{y - tile.y0} * (tile.x1 - tile.x0) + (left - tile.x0);
            std::memcpy(strip.row(p, y) + (left - area_.x0), src, right - left);
        }
    }
    return NCS_SUCCESS;
}

}  // namespace ncs
