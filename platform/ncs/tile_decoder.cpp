/*
 * Decodes an area of a tiled JPEG 2000 image, at a resolution level, into strips of 8-bit samples,
 * one row of tiles after another. TileRowDecoder::start turns the area into ranges of tile columns
 * and rows. decodeRow then sizes a strip, makes one job a tile and spreads the jobs over threads.
 * A job opens its own codec over the main header and its tile, and writes only its tile's columns
 * of the shared strip. start must come before the other methods of the decoder, which keeps
 * pointers to the file, header and index, so these must outlive its use. checkCodestream
 * separately compares what the codec reads with the container's header.
 */
#include "platform/ncs/tile_decoder.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "platform/ncs/ncs_ext.h"
#include "platform/ncs/opj_adapter.h"

namespace ncs {
namespace {

// Our limit on tiles decoded at once: each holds a decoded tile or two.
constexpr unsigned kMaxTileWorkers = 8;
// Below this many samples in a row of tiles, worker threads cost more than they save.
constexpr uint64_t kThreadedSamples = uint64_t{1} << 16;

// Both edges are rounded up from file pixels by levelLength, so neighbouring tiles meet without
// gap or overlap. With tiles 1024 wide, an image 1500 wide and reduce 1, tile column 1 runs from
// 512 to 750.
LevelArea tileAtLevel(const ContainerHeader& h, uint32_t tx, uint32_t ty, uint32_t reduce) {
    uint32_t x0 = tx * h.tileWidth;
    uint32_t y0 = ty * h.tileHeight;
    uint32_t x1 = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{x0} + h.tileWidth, h.width));
    uint32_t y1 = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{y0} + h.tileHeight, h.height));
    return {levelLength(x0, reduce), levelLength(y0, reduce), levelLength(x1, reduce),
            levelLength(y1, reduce)};
}

// Areas that do not meet give an end before its start, so the differences of the result are only
// lengths when the two overlap.
LevelArea intersect(const LevelArea& a, const LevelArea& b) {
    return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

// File pixels behind a level coordinate, limited to the image.
int32_t toFile(uint32_t levelCoord, uint32_t reduce, uint32_t limit) {
    // The shift is done in 64 bits, since a rounded-up level edge can lie past the image: 1001
    // pixels at reduce 3 are 126 samples, and 126 << 3 is 1008, cut back to 1001.
    return static_cast<int32_t>(std::min<uint64_t>(uint64_t{levelCoord} << reduce, limit));
}

// The image the codestream describes must be the container's, unsigned at its precision.
NCSError checkImage(const opj_image_t& image, const ContainerHeader& h) {
    if (image.x0 != 0 || image.y0 != 0 || image.x1 != h.width || image.y1 != h.height ||
        image.numcomps != h.bandCount || image.comps == nullptr)
        return NCS_ERR_CORRUPT;
    // The copying below reckons with planes of equal size and a shift taken from the header's
    // precision, so a subsampled, signed or differently deep component is refused here.
    for (uint32_t c = 0; c < image.numcomps; ++c) {
        const opj_image_comp_t& comp = image.comps[c];
        if (comp.dx != 1 || comp.dy != 1 || comp.prec != h.precision || comp.sgnd != 0)
            return NCS_ERR_CORRUPT;
    }
    return NCS_SUCCESS;
}

// Needs a codec whose main header has been read. The tile index and tile areas are computed from
// the container's header alone, so the codec's grid has to be the same one.
NCSError checkTiling(opj_codec_t* codec, const ContainerHeader& h) {
    CodestreamInfoPtr info(opj_get_cstr_info(codec));
    if (!info || info->tx0 != 0 || info->ty0 != 0 || info->tdx != h.tileWidth ||
        info->tdy != h.tileHeight || info->tw != tilesAcross(h) || info->th != tilesDown(h) ||
        info->nbcomps != h.bandCount || info->m_default_tile_info.tccp_info == nullptr)
        return NCS_ERR_CORRUPT;
    // The codec's qmfbid is 1 for the reversible 5/3 wavelet and 0 for the 9/7.
    uint32_t wavelet = h.transform == Transform::Reversible53 ? 1 : 0;
    for (uint32_t c = 0; c < info->nbcomps; ++c) {
        const opj_tccp_info_t& tccp = info->m_default_tile_info.tccp_info[c];
        // A transform of n levels has n + 1 resolutions, the smallest being the last low-pass
        // band.
        if (tccp.numresolutions != uint32_t{h.levels} + 1 || tccp.qmfbid != wavelet)
            return NCS_ERR_CORRUPT;
    }
    return NCS_SUCCESS;
}

// A codec over the main header and at most one tile of the codestream.
class PieceCodec {
public:
    PieceCodec() = default;
    // Not copyable, because open gives the codec the address of failed_.
    PieceCodec(const PieceCodec&) = delete;
    PieceCodec& operator=(const PieceCodec&) = delete;

    // Sets up the codec and reads the main header, so that a tile can be decoded next. Offsets in
    // the index count from the end of the container's header, hence kHeaderSize. With threads at 0
    // the codec is left without a thread setting.
    NCSError open(File& file, const ContainerHeader& h, ByteSpan mainHeader, ByteSpan tile,
                  uint32_t reduce, int threads) {
        source_.file = &file;
        source_.pieces[0] = {kHeaderSize + mainHeader.offset, mainHeader.length};
        source_.pieces[1] = {kHeaderSize + tile.offset, tile.length};
        stream_ = makePiecedStream(source_);
        codec_.reset(opj_create_decompress(OPJ_CODEC_J2K));
        if (!stream_ || !codec_) return NCS_ERR_NO_MEMORY;
        silenceCodec(codec_.get(), &failed_);
        opj_dparameters_t parameters;
        opj_set_default_decoder_parameters(&parameters);
        parameters.cp_reduce = reduce;
        if (!opj_setup_decoder(codec_.get(), &parameters) ||
            (threads > 0 && !opj_codec_set_threads(codec_.get(), threads)))
            return NCS_ERR_CODEC;
        opj_image_t* image = nullptr;
        bool read = opj_read_header(stream_.get(), codec_.get(), &image);
        // The image is taken over before the result is tested, so that one handed back along with
        // a failure is still released.
        image_.reset(image);
        return read && image_ ? checkImage(*image_, h) : NCS_ERR_CORRUPT;
    }

    opj_codec_t* codec() const { return codec_.get(); }
    opj_stream_t* stream() const { return stream_.get(); }
    opj_image_t* image() const { return image_.get(); }

private:
    // Members are destroyed in reverse order, so the source outlives the stream made over it.
    PiecedSource source_;
    StreamPtr stream_;
    CodecPtr codec_;
    ImagePtr image_;
    bool failed_ = false;
};

// One tile of a row of tiles, decoded into the columns of the strip that it covers.
struct TileJob {
    File* file;
    const ContainerHeader* header;
    const CodestreamIndex* index;
    uint32_t reduce;
    LevelArea area;  // the view's, at the level
    uint32_t tx, ty;
    int threads;
    const std::vector<uint32_t>* bands;
    Strip* strip;
};

// Samples of the coded precision back to bytes, rounded.
template <typename Sample>
void copyRow(const Sample* in, uint8_t* out, uint32_t width, unsigned shift) {
    if constexpr (sizeof(Sample) == 1) {
        std::memcpy(out, in, width);
    } else {
        // Adding half a step before the shift rounds to nearest. At 10 bits the shift is 2 and
        // half is 2: 513 becomes 515 >> 2 = 128, while 1023 becomes 256, which the clamp brings
        // back to 255.
        const int32_t half = shift > 0 ? 1 << (shift - 1) : 0;
        for (uint32_t x = 0; x < width; ++x)
            out[x] =
                static_cast<uint8_t>(std::clamp<int32_t>((int32_t(in[x]) + half) >> shift, 0, 255));
    }
}

// The samples hold the file's bands as whole planes, one after another. Band numbers select planes
// and their place in the list selects the strip's: for bands {2, 0}, plane 2 goes to strip plane
// 0. The tile must lie inside the job's area, or the column offset would wrap.
template <typename Sample>
void copyTile(const TileJob& job, const Sample* samples, const LevelArea& tile) {
    size_t width = tile.x1 - tile.x0, planeSize = width * (tile.y1 - tile.y0);
    unsigned shift = job.header->precision - kMinPrecision;
    for (size_t p = 0; p < job.bands->size(); ++p) {
        const Sample* plane = samples + (*job.bands)[p] * planeSize;
        for (uint32_t y = tile.y0; y < tile.y1; ++y)
            copyRow(plane + (y - tile.y0) * width, job.strip->row(p, y) + (tile.x0 - job.area.x0),
                    uint32_t(width), shift);
    }
}

// A tile that lies wholly inside the area: the codec hands it over as samples of
// one byte (8 bits of precision) or two.
NCSError decodeWholeTile(const TileJob& job, PieceCodec& piece, const LevelArea& tile) {
    const ContainerHeader& h = *job.header;
    OPJ_UINT32 index = 0, size = 0, comps = 0;
    OPJ_INT32 x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    OPJ_BOOL goOn = OPJ_FALSE;
    if (!opj_read_tile_header(piece.codec(), piece.stream(), &index, &size, &x0, &y0, &x1, &y1,
                              &comps, &goOn) ||
        !goOn)
        return NCS_ERR_CORRUPT;
    size_t sampleSize = h.precision > kMinPrecision ? 2 : 1;
    size_t samples = size_t{tile.x1 - tile.x0} * (tile.y1 - tile.y0) * h.bandCount;
    // The size is compared before decoding because the buffer is made from our own count. A 256 x
    // 256 tile of three 12-bit bands must announce 196608 samples, 393216 bytes.
    if (index != job.ty * tilesAcross(h) + job.tx || comps != h.bandCount ||
        size != samples * sampleSize)
        return NCS_ERR_CORRUPT;
    if (sampleSize == 1) {
        std::vector<uint8_t> bytes(samples);
        if (!opj_decode_tile_data(piece.codec(), index, bytes.data(), size, piece.stream()))
            return NCS_ERR_CORRUPT;
        copyTile(job, bytes.data(), tile);
    } else {
        std::vector<uint16_t> words(samples);
        if (!opj_decode_tile_data(piece.codec(), index, reinterpret_cast<OPJ_BYTE*>(words.data()),
                                  size, piece.stream()))
            return NCS_ERR_CORRUPT;
        copyTile(job, words.data(), tile);
    }
    return NCS_SUCCESS;
}

// A tile that the area cuts: only the code blocks that meet the cut are decoded.
NCSError decodeTilePart(const TileJob& job, PieceCodec& piece, const LevelArea& part) {
    const ContainerHeader& h = *job.header;
    opj_image_t* image = piece.image();
    // The codec wants the area in file pixels and rounds it up to the level again, which returns
    // the same level coordinates: 100 at reduce 2 becomes 400, and 400 / 4 is 100.
    int32_t x0 = toFile(part.x0, job.reduce, h.width), y0 = toFile(part.y0, job.reduce, h.height);
    if (!opj_set_decode_area(piece.codec(), image, x0, y0, toFile(part.x1, job.reduce, h.width),
                             toFile(part.y1, job.reduce, h.height)) ||
        !opj_decode(piece.codec(), piece.stream(), image))
        return NCS_ERR_CORRUPT;
    uint32_t width = part.x1 - part.x0;
    unsigned shift = h.precision - kMinPrecision;
    for (size_t p = 0; p < job.bands->size(); ++p) {
        // The codec gives the component's size at the level but its offset in file pixels.
        const opj_image_comp_t& comp = image->comps[(*job.bands)[p]];
        // These sizes bound the copy below, so they are tested before a sample is read.
        if (comp.data == nullptr || comp.x0 != uint32_t(x0) || comp.y0 != uint32_t(y0) ||
            comp.w != width || comp.h != part.y1 - part.y0)
            return NCS_ERR_CORRUPT;
        for (uint32_t y = part.y0; y < part.y1; ++y)
            copyRow(comp.data + size_t{y - part.y0} * width,
                    job.strip->row(p, y) + (part.x0 - job.area.x0), width, shift);
    }
    return NCS_SUCCESS;
}

// The codec lives only for this job, so concurrent jobs share no decoding state.
NCSError runTileJob(const TileJob& job) {
    const ContainerHeader& h = *job.header;
    PieceCodec piece;
    NCSError status = piece.open(*job.file, h, job.index->mainHeader,
                                 job.index->tiles[size_t{job.ty} * tilesAcross(h) + job.tx],
                                 job.reduce, job.threads);
    if (status != NCS_SUCCESS) return status;
    LevelArea tile = tileAtLevel(h, job.tx, job.ty, job.reduce);
    LevelArea part = intersect(tile, job.area);
    bool whole =
        part.x0 == tile.x0 && part.y0 == tile.y0 && part.x1 == tile.x1 && part.y1 == tile.y1;
    return whole ? decodeWholeTile(job, piece, tile) : decodeTilePart(job, piece, part);
}

// Runs jobs on `workers` threads (the caller's among them); the first failure wins.
NCSError runJobs(const std::vector<TileJob>& jobs, unsigned workers) {
    std::atomic<size_t> next{0};
    std::atomic<NCSError> failure{NCS_SUCCESS};
    auto work = [&] {
        // The counter hands each job to one thread. After a failure no thread that sees it takes
        // another job, though jobs under way run to their end, so the strip may be left partly
        // filled.
        for (size_t i; failure.load() == NCS_SUCCESS && (i = next++) < jobs.size();) {
            NCSError status;
            try {
                status = runTileJob(jobs[i]);
            } catch (...) {
                // An exception leaving a thread's function would end the process, so it becomes a
                // status here.
                status = NCS_ERR_NO_MEMORY;
            }
            // Reset for each job, since a failed exchange overwrites it with the failure already
            // stored.
            NCSError none = NCS_SUCCESS;
            if (status != NCS_SUCCESS) failure.compare_exchange_strong(none, status);
        }
    };
    std::vector<std::thread> helpers;
    for (unsigned w = 1; w < workers; ++w) helpers.emplace_back(work);
    work();
    // The helpers refer to this function's locals and the caller's jobs, so they must end before
    // it returns.
    for (std::thread& t : helpers) t.join();
    return failure.load();
}

}  // namespace

// Divides by 2^reduce, rounding up: 1001 at reduce 3 is (1001 + 7) >> 3 = 126. The sum is 64 bits
// wide so that lengths near the 32-bit limit do not wrap.
uint32_t levelLength(uint32_t length, uint32_t reduce) {
    return static_cast<uint32_t>((uint64_t{length} + (uint64_t{1} << reduce) - 1) >> reduce);
}

// Reads at full resolution and decodes no samples. The index must hold at least one tile.
NCSError checkCodestream(File& file, const ContainerHeader& header, const CodestreamIndex& index) {
    // The codec reads the main header up to a tile's SOT, so the first tile comes along.
    PieceCodec piece;
    NCSError status = piece.open(file, header, index.mainHeader, index.tiles.front(), 0, 0);
    return status == NCS_SUCCESS ? checkTiling(piece.codec(), header) : status;
}

void TileRowDecoder::start(File& file, const ContainerHeader& h, const CodestreamIndex& index,
                           uint32_t reduce, const LevelArea& area) {
    file_ = &file;
    header_ = &h;
    index_ = &index;
    reduce_ = reduce;
    area_ = area;
    // An empty area leaves both row bounds at 0, so there is no row to decode.
    nextTileRow_ = tileRowEnd_ = 0;
    if (area.x1 <= area.x0 || area.y1 <= area.y0) return;
    int32_t x0 = toFile(area.x0, reduce, h.width), x1 = toFile(area.x1, reduce, h.width);
    int32_t y0 = toFile(area.y0, reduce, h.height), y1 = toFile(area.y1, reduce, h.height);
    tileColBegin_ = uint32_t(x0) / h.tileWidth;
    // The end is exclusive and rounded up: with tiles 256 wide, an area ending at pixel 1000 ends
    // at column 4, and one ending at 1024 does too.
    tileColEnd_ = static_cast<uint32_t>((uint64_t(x1) + h.tileWidth - 1) / h.tileWidth);
    nextTileRow_ = uint32_t(y0) / h.tileHeight;
    tileRowEnd_ = static_cast<uint32_t>((uint64_t(y1) + h.tileHeight - 1) / h.tileHeight);
}

// All tiles of a row share their top and bottom, so the first column's tile gives the row's
// height.
LevelArea TileRowDecoder::nextRowArea(bool wholeHeight) const {
    LevelArea tiles = tileAtLevel(*header_, tileColBegin_, nextTileRow_, reduce_);
    LevelArea row = intersect(tiles, area_);
    if (wholeHeight) {
        row.y0 = tiles.y0;
        row.y1 = tiles.y1;
    }
    return row;
}

// True when the view cuts neither the top nor the bottom of the next row of tiles.
bool TileRowDecoder::coversWholeRow() const {
    LevelArea whole = nextRowArea(true), part = nextRowArea(false);
    return whole.y0 == part.y0 && whole.y1 == part.y1;
}

uint64_t TileRowDecoder::wholeRowBytes(size_t bands) const {
    LevelArea row = nextRowArea(true);
    return uint64_t{bands} * (row.y1 - row.y0) * (row.x1 - row.x0);
}

// With wholeHeight, only the view's left and right edges can cut a tile. A failure leaves the
// decoder at the same row, so a later call tries that row again.
NCSError TileRowDecoder::decodeRow(const std::vector<uint32_t>& bands, bool wholeHeight,
                                   Strip& strip) {
    if (finished()) return NCS_ERR_STATE;
    LevelArea row = nextRowArea(wholeHeight);
    // The strip's own frame: columns from the view, rows from the tiles.
    LevelArea area{area_.x0, row.y0, area_.x1, row.y1};
    strip.y0 = row.y0;
    strip.y1 = row.y1;
    strip.width = area_.x1 - area_.x0;
    strip.bytes.resize(bands.size() * (strip.y1 - strip.y0) * size_t{strip.width});
    unsigned tiles = tileColEnd_ - tileColBegin_;
    unsigned cores = static_cast<unsigned>(machineThreads());
    // Counts all the file's bands, not just those asked for, because the codec decodes them all.
    uint64_t samples = uint64_t{strip.width} * (strip.y1 - strip.y0) * header_->bandCount;
    unsigned workers =
        samples < kThreadedSamples ? 1 : std::clamp(std::min(tiles, cores), 1u, kMaxTileWorkers);
    // Cores left over go to the codecs: 16 cores and 3 tiles give 3 workers with 5 threads each,
    // while 8 cores and 5 tiles give 5 workers and 0 threads, as 8 / 5 is below 2.
    int threadsEach = samples < kThreadedSamples || cores / workers < 2 ? 0 : int(cores / workers);
    std::vector<TileJob> jobs;
    for (uint32_t tx = tileColBegin_; tx < tileColEnd_; ++tx)
        jobs.push_back({file_, header_, index_, reduce_, area, tx, nextTileRow_, threadsEach,
                        &bands, &strip});
    NCSError status = runJobs(jobs, workers);
    if (status == NCS_SUCCESS) ++nextTileRow_;
    return status;
}

}  // namespace ncs
