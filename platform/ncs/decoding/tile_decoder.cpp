#include "platform/ncs/decoding/tile_decoder.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/ncs/ncs_ext.h"
#include "platform/ncs/openjpeg/opj_account.h"
#include "platform/ncs/openjpeg/opj_adapter.h"
#include "platform/ncs/openjpeg/opj_quantiser.h"
#include "platform/ncs/runtime/status.h"
#include "platform/ncs/container/tile_codestream.h"

namespace ncs {
namespace {

LevelArea tileAtLevel(const ContainerHeader& h, uint32_t tx, uint32_t ty, uint32_t reduce) {
    TileRect t = tileRect(h, tx, ty);
    return {levelLength(t.x0, reduce), levelLength(t.y0, reduce), levelLength(t.x1, reduce),
            levelLength(t.y1, reduce)};
}

LevelArea intersect(const LevelArea& a, const LevelArea& b) {
    return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

// File pixels behind a level coordinate, limited to the image.
uint32_t toFile(uint32_t levelCoord, uint32_t reduce, uint32_t limit) {
    return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{levelCoord} << reduce, limit));
}

// Tiles read and decoded by one task when each task reads its own: runs enough for
// eight a core, and at most this many tiles, so that the last runs end together.
constexpr uint32_t kRunsPerCore = 8;
constexpr uint32_t kMaxRun = 256;

// The sums of one tile for the output columns [j0, j1) that it meets: per plane and
// row, j1 - j0 floats.
struct ColumnPart {
    uint32_t j0 = 0;
    uint32_t j1 = 0;
    std::vector<float> sums;
};

// The columns of a row of tiles mixed as its tiles are decoded. Each tile's part is
// added into the strip in tile order, whichever tile finishes first, so the result is
// the same on any number of threads; what waits for its turn is at most the tiles
// in flight, as tasks are taken in order.
class ColumnSums {
   public:
    ColumnSums(Strip& strip, size_t tiles) : strip_(strip), waiting_(tiles) {}

    void add(size_t tile, std::unique_ptr<ColumnPart> part) {
        std::lock_guard<std::mutex> lock(mutex_);
        waiting_[tile] = std::move(part);
        for (; next_ < waiting_.size() && waiting_[next_]; ++next_) {
            addToStrip(*waiting_[next_]);
            waiting_[next_].reset();
        }
    }

   private:
    void addToStrip(const ColumnPart& part) {
        const size_t width = part.j1 - part.j0, lines = strip_.mixed.size() / strip_.width;
        for (size_t line = 0; line < lines; ++line) {
            float* out = strip_.mixed.data() + line * strip_.width + part.j0;
            const float* in = part.sums.data() + line * width;
            for (size_t j = 0; j < width; ++j) out[j] += in[j];
        }
    }

    Strip& strip_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<ColumnPart>> waiting_;
    size_t next_ = 0;
};

// One tile of a row of tiles, decoded into the columns of the strip that it covers,
// or (columns set) into the sums of the output columns it meets.
struct TileJob {
    const ContainerHeader* header;
    const std::vector<uint8_t>* bytes;
    uint32_t reduce;
    LevelArea area;  // the part of the row to decode, at the level
    uint32_t tx, ty;
    unsigned threads;  // the tile codec's own
    const std::vector<uint32_t>* bands;
    Strip* strip;
    const AxisTaps* columns = nullptr;
    std::shared_ptr<ColumnSums> sums;
    size_t place = 0;  // the tile's place in the row, for sums

    uint64_t tileIndex() const { return uint64_t{ty} * tilesAcross(*header) + tx; }
};

NCSError damaged(const TileJob& job, const std::string& what) {
    return fail(NCS_ERR_CORRUPT,
                "tile " + std::to_string(job.tileIndex()) + " is damaged: " + what);
}

// The image OpenJPEG read must be the tile, unsigned at the file's precision.
bool isTheTile(const opj_image_t& image, const ContainerHeader& h, const TileRect& t) {
    if (image.x0 != 0 || image.y0 != 0 || image.x1 != t.width() || image.y1 != t.height() ||
        image.numcomps != h.bandCount || image.comps == nullptr)
        return false;
    for (uint32_t c = 0; c < image.numcomps; ++c) {
        const opj_image_comp_t& comp = image.comps[c];
        if (comp.dx != 1 || comp.dy != 1 || comp.prec != h.precision || comp.sgnd != 0)
            return false;
    }
    return true;
}

// Samples of the coded precision back to bytes, rounded.
void copyRow(const OPJ_INT32* in, uint8_t* out, uint32_t width, unsigned shift) {
    const int32_t half = shift > 0 ? 1 << (shift - 1) : 0;
    for (uint32_t x = 0; x < width; ++x)
        out[x] = static_cast<uint8_t>(std::clamp<int32_t>((in[x] + half) >> shift, 0, 255));
}

// What the codec was asked to decode of a tile: an area at the level (in the row's
// coordinates) and the same in the tile's file pixels.
struct DecodedArea {
    LevelArea level;
    uint32_t fileX0 = 0;  // tile-local, half-open
    uint32_t fileY0 = 0;
    uint32_t fileX1 = 0;
    uint32_t fileY1 = 0;
};

// Copies part, which lies inside what was decoded, into the strip.
NCSError copyPart(const TileJob& job, const opj_image_t& image, const DecodedArea& decoded,
                  const LevelArea& part) {
    const LevelArea& area = decoded.level;
    const uint32_t width = part.x1 - part.x0, stride = area.x1 - area.x0;
    const unsigned shift = job.header->precision - kMinPrecision;
    for (size_t p = 0; p < job.bands->size(); ++p) {
        // The codec gives the component's size at the level but its offset in file pixels.
        const opj_image_comp_t& comp = image.comps[(*job.bands)[p]];
        if (comp.data == nullptr || comp.x0 != decoded.fileX0 || comp.y0 != decoded.fileY0 ||
            comp.w != stride || comp.h != area.y1 - area.y0)
            return damaged(job, "it decoded to another size");
        for (uint32_t y = part.y0; y < part.y1; ++y)
            copyRow(comp.data + size_t{y - area.y0} * stride + (part.x0 - area.x0),
                    job.strip->row(p, y) + (part.x0 - job.area.x0), width, shift);
    }
    return NCS_SUCCESS;
}

// OpenJPEG 2.5.0 decodes high-throughput code blocks wrongly when asked for part of a
// tile (blocks it should decode come out flat), so such tiles are decoded whole. The
// capabilities of SIZ, which follow SOC, the marker and its length, say which (the
// codestream has been checked).
bool isHighThroughput(const std::vector<uint8_t>& codestream) {
    constexpr size_t kRsiz = 6;
    return codestream.size() > kRsiz + 1 && (codestream[kRsiz] & 0x40) != 0;
}

// The sums of the output columns that meet the decoded columns [x0, x0 + width).
std::unique_ptr<ColumnPart> mixColumns(const AxisTaps& taps, const Strip& decoded, uint32_t x0) {
    const uint32_t x1 = x0 + decoded.width;
    auto part = std::make_unique<ColumnPart>();
    const size_t outputs = taps.first.size();
    size_t j0 = 0;
    while (j0 < outputs && taps.first[j0] + taps.count[j0] <= x0) ++j0;
    size_t j1 = j0;
    while (j1 < outputs && taps.first[j1] < x1) ++j1;
    part->j0 = uint32_t(j0);
    part->j1 = uint32_t(j1);
    const size_t lines = decoded.bytes.size() / std::max<size_t>(decoded.width, 1);
    part->sums.assign(lines * (j1 - j0), 0.0f);
    for (size_t line = 0; line < lines; ++line) {
        const uint8_t* in = decoded.bytes.data() + line * decoded.width;
        float* out = part->sums.data() + line * (j1 - j0);
        for (size_t j = j0; j < j1; ++j) {
            const uint32_t from = std::max(taps.first[j], x0);
            const uint32_t to = std::min(taps.first[j] + taps.count[j], x1);
            float sum = 0.0f;
            for (uint32_t x = from; x < to; ++x)
                sum += taps.weight(j, x - taps.first[j]) * float(in[x - x0]);
            out[j - j0] = sum;
        }
    }
    return part;
}

class TileDecoder {
   public:
    explicit TileDecoder(const TileJob& job) : job_(job), codec_(true) {}

    NCSError open() {
        const ContainerHeader& h = *job_.header;
        TileSteps steps;
        NCSError status = checkTileCodestream(h, tile_, job_.tileIndex(), *job_.bytes, steps);
        if (status != NCS_SUCCESS) return status;
        if (h.transform == Transform::Irreversible97 &&
            !stepsAreOurs(h.levels, h.precision, steps.value, steps.count))
            return damaged(job_, "its QCD is not one of ours");
        source_.bytes = job_.bytes;
        stream_ = makeReadStream(source_);
        if (!stream_ || !codec_) return fail(NCS_ERR_NO_MEMORY, "no memory for a tile's codec");
        opj_dparameters_t parameters;
        opj_set_default_decoder_parameters(&parameters);
        parameters.cp_reduce = job_.reduce;
        opj_image_t* image = nullptr;
        bool read = codec_.ok(opj_setup_decoder(codec_.get(), &parameters));
        // Threads the codec cannot start leave it on this one: the result is the same.
        if (read && job_.threads > 1) opj_codec_set_threads(codec_.get(), int(job_.threads));
        read = read && codec_.ok(opj_read_header(stream_.get(), codec_.get(), &image));
        image_.reset(image);
        if (!read || !image_ || !isTheTile(*image_, h, tile_))
            return damaged(job_, codec_.explained("the codec refused its header"));
        return NCS_SUCCESS;
    }

    // Only the code blocks that meet the part of the tile asked for are decoded, but
    // for high-throughput tiles.
    NCSError decode() {
        const LevelArea level = tileAtLevel(*job_.header, job_.tx, job_.ty, job_.reduce);
        const LevelArea part = intersect(level, job_.area);
        const bool whole = part.x0 == level.x0 && part.y0 == level.y0 && part.x1 == level.x1 &&
                           part.y1 == level.y1;
        DecodedArea decoded{level, 0, 0, tile_.width(), tile_.height()};
        bool ok = true;
        if (!whole && !isHighThroughput(*job_.bytes)) {
            decoded = partInTile(part, level);
            ok = codec_.ok(opj_set_decode_area(codec_.get(), image_.get(), int32_t(decoded.fileX0),
                                               int32_t(decoded.fileY0), int32_t(decoded.fileX1),
                                               int32_t(decoded.fileY1)));
        }
        if (!ok || !codec_.ok(opj_decode(codec_.get(), stream_.get(), image_.get())))
            return damaged(job_, codec_.explained("its coded data"));
        if (!job_.columns) return copyPart(job_, *image_, decoded, part);
        return mixPart(decoded, part);
    }

   private:
    // Part of the tile in tile-local full-resolution pixels.
    DecodedArea partInTile(const LevelArea& part, const LevelArea& level) const {
        return {part, toFile(part.x0 - level.x0, job_.reduce, tile_.width()),
                toFile(part.y0 - level.y0, job_.reduce, tile_.height()),
                toFile(part.x1 - level.x0, job_.reduce, tile_.width()),
                toFile(part.y1 - level.y0, job_.reduce, tile_.height())};
    }

    // The decoded part into a strip of its own, then its columns mixed into the sums.
    NCSError mixPart(const DecodedArea& decoded, const LevelArea& part) {
        Strip local;
        local.y0 = job_.strip->y0;
        local.y1 = job_.strip->y1;
        local.width = part.x1 - part.x0;
        local.bytes.allocate(job_.bands->size() * (local.y1 - local.y0) * size_t{local.width});
        TileJob into = job_;
        into.strip = &local;
        into.area.x0 = part.x0;
        NCSError status = copyPart(into, *image_, decoded, part);
        if (status != NCS_SUCCESS) return status;
        job_.sums->add(job_.place, mixColumns(*job_.columns, local, part.x0));
        return NCS_SUCCESS;
    }

    const TileJob& job_;
    const TileRect tile_ = tileRect(*job_.header, job_.tx, job_.ty);
    MemorySource source_;
    Codec codec_;
    StreamPtr stream_;
    ImagePtr image_;
};

NCSError readTileBytes(File& file, const ContainerHeader& h, const IndexEntry& entry,
                       uint64_t tileIndex, std::vector<uint8_t>& bytes) {
    bytes.resize(entry.length);
    size_t got = 0;
    if (!file.readAt(entry.offset, bytes.data(), bytes.size(), got))
        return fail(NCS_ERR_FILE_IO, "reading tile " + std::to_string(tileIndex) + " failed");
    if (got != bytes.size())
        return fail(NCS_ERR_TRUNCATED, "truncated at tile " + std::to_string(tileIndex));
    return checkTileBytes(h, entry, tileIndex, bytes);
}

NCSError decodeTile(const TileJob& job);

// A tile whose codestream is read here, on the worker, and let go when it is done.
NCSError readAndDecodeTile(TileJob job, File& file, const IndexEntry& entry) {
    std::vector<uint8_t> bytes;
    NCSError status = readTileBytes(file, *job.header, entry, job.tileIndex(), bytes);
    if (status != NCS_SUCCESS) return status;
    job.bytes = &bytes;
    return decodeTile(job);
}

NCSError decodeTile(const TileJob& job) {
    // The account outlives the codec, whose threads and blocks count against it.
    OpjAccount account(tileDecodeBudget(*job.header, job.reduce, job.bytes->size()));
    OpjAccountScope scope(account);
    NCSError status = NCS_SUCCESS;
    {
        TileDecoder decoder(job);
        status = decoder.open();
        if (status == NCS_SUCCESS) status = decoder.decode();
    }
    return account.verdict(status);
}

}  // namespace

uint32_t levelLength(uint32_t length, uint32_t reduce) {
    return static_cast<uint32_t>((uint64_t{length} + (uint64_t{1} << reduce) - 1) >> reduce);
}

void TileRowDecoder::start(File& file, const ContainerHeader& h,
                           const std::vector<IndexEntry>& index, uint32_t reduce,
                           const LevelArea& area) {
    file_ = &file;
    header_ = &h;
    index_ = &index;
    reduce_ = reduce;
    area_ = area;
    nextTileRow_ = tileRowEnd_ = nextLine_ = 0;
    if (area.x1 <= area.x0 || area.y1 <= area.y0) return;
    uint32_t x0 = toFile(area.x0, reduce, h.width), x1 = toFile(area.x1, reduce, h.width);
    uint32_t y0 = toFile(area.y0, reduce, h.height), y1 = toFile(area.y1, reduce, h.height);
    tileColBegin_ = x0 / h.tileSide;
    tileColEnd_ = static_cast<uint32_t>((uint64_t{x1} + h.tileSide - 1) / h.tileSide);
    nextTileRow_ = y0 / h.tileSide;
    tileRowEnd_ = static_cast<uint32_t>((uint64_t{y1} + h.tileSide - 1) / h.tileSide);
}

LevelArea TileRowDecoder::rowArea(uint32_t tileRow, bool wholeHeight) const {
    LevelArea tiles = tileAtLevel(*header_, tileColBegin_, tileRow, reduce_);
    LevelArea row = intersect(tiles, area_);
    if (wholeHeight) {
        row.y0 = tiles.y0;
        row.y1 = tiles.y1;
    }
    return {area_.x0, row.y0, area_.x1, row.y1};
}

bool TileRowDecoder::coversWholeRow() const {
    LevelArea whole = rowArea(nextTileRow_, true), part = rowArea(nextTileRow_, false);
    return whole.y0 == part.y0 && whole.y1 == part.y1;
}

uint64_t TileRowDecoder::wholeRowBytes(size_t bands) const {
    LevelArea row = rowArea(nextTileRow_, true);
    return uint64_t{bands} * (row.y1 - row.y0) * (row.x1 - row.x0);
}

LevelArea TileRowDecoder::restOfRow() const {
    LevelArea rest = rowArea(nextTileRow_, false);
    rest.y0 = std::max(rest.y0, nextLine_);
    return rest;
}

uint64_t TileRowDecoder::restOfRowBytes(size_t bands) const {
    LevelArea rest = restOfRow();
    return uint64_t{bands} * (rest.y1 - rest.y0) * (rest.x1 - rest.x0);
}

uint32_t TileRowDecoder::partLines(size_t bands, uint64_t budget) const {
    LevelArea rest = restOfRow();
    const uint64_t lines = rest.y1 - rest.y0;
    const uint64_t lineBytes = std::max<uint64_t>(uint64_t{bands} * (rest.x1 - rest.x0), 1);
    const uint64_t most = std::max<uint64_t>(budget / lineBytes, 1);
    const uint64_t parts = std::max<uint64_t>((lines + most - 1) / most, 1);
    return uint32_t((lines + parts - 1) / parts);
}

NCSError TileRowDecoder::readRow(TileRowBytes& row, bool bytesInTasks, uint32_t maxLines) {
    if (finished()) return NCS_ERR_STATE;
    const uint64_t across = tilesAcross(*header_);
    const LevelArea rest = restOfRow();
    row.tileRow = nextTileRow_;
    row.y0 = rest.y0;
    row.y1 = maxLines == 0 ? rest.y1
                           : uint32_t(std::min<uint64_t>(rest.y1, uint64_t{rest.y0} + maxLines));
    row.tiles.resize(bytesInTasks ? 0 : tileColEnd_ - tileColBegin_);
    for (uint32_t tx = tileColBegin_; !bytesInTasks && tx < tileColEnd_; ++tx) {
        const uint64_t t = row.tileRow * across + tx;
        NCSError status =
            readTileBytes(*file_, *header_, (*index_)[t], t, row.tiles[tx - tileColBegin_]);
        if (status != NCS_SUCCESS) return status;
    }
    nextLine_ = row.y1;
    if (row.y1 == rest.y1) {
        ++nextTileRow_;
        nextLine_ = 0;
    }
    return NCS_SUCCESS;
}

void TileRowDecoder::decodeRow(WorkerPool& pool, TaskGroup& group, const TileRowBytes& row,
                               const std::vector<uint32_t>& bands, bool wholeHeight,
                               Strip& strip, const AxisTaps* columns) const {
    // This row and the ones decoded with it share the cores.
    const uint64_t inFlight = uint64_t{rowsInFlight_} * (tileColEnd_ - tileColBegin_);
    const unsigned threads = codecThreads(inFlight, usableCores());
    LevelArea area = rowArea(row.tileRow, wholeHeight);
    if (!wholeHeight) {
        area.y0 = row.y0;
        area.y1 = row.y1;
    }
    strip.y0 = area.y0;
    strip.y1 = area.y1;
    std::shared_ptr<ColumnSums> sums;
    if (columns) {
        strip.width = uint32_t(columns->first.size());
        strip.mixed.assign(bands.size() * (strip.y1 - strip.y0) * size_t{strip.width}, 0.0f);
        sums = std::make_shared<ColumnSums>(strip, tileColEnd_ - tileColBegin_);
    } else {
        strip.width = area.x1 - area.x0;
        strip.bytes.allocate(bands.size() * (strip.y1 - strip.y0) * size_t{strip.width});
    }
    auto jobOf = [&, sums](uint32_t tx, const std::vector<uint8_t>* bytes) {
        return TileJob{header_, bytes,  reduce_, area,    tx,   row.tileRow,       threads,
                       &bands,  &strip, columns, sums, tx - tileColBegin_};
    };
    if (!row.tiles.empty()) {
        for (uint32_t tx = tileColBegin_; tx < tileColEnd_; ++tx) {
            TileJob job = jobOf(tx, &row.tiles[tx - tileColBegin_]);
            group.submit(pool, [job] { return decodeTile(job); });
        }
        return;
    }
    // Each task reads and decodes a run of tiles, so that a row of a great many small
    // tiles is not a great many tasks queued at once.
    const uint32_t tiles = tileColEnd_ - tileColBegin_;
    const uint32_t run = std::clamp<uint32_t>(tiles / (kRunsPerCore * usableCores()), 1, kMaxRun);
    for (uint32_t tx0 = tileColBegin_; tx0 < tileColEnd_; tx0 += run) {
        const uint32_t tx1 = std::min(tileColEnd_, tx0 + run);
        TileJob first = jobOf(tx0, nullptr);
        File* file = file_;
        const std::vector<IndexEntry>* index = index_;
        group.submit(pool, [first, tx1, file, index]() -> NCSError {
            for (TileJob job = first; job.tx < tx1; ++job.tx, ++job.place) {
                NCSError status = readAndDecodeTile(job, *file, (*index)[job.tileIndex()]);
                if (status != NCS_SUCCESS) return status;
            }
            return NCS_SUCCESS;
        });
    }
}

}  // namespace ncs
