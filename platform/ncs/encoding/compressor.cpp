// The compressor calls. A client goes Allocated -> Opened (the output file exists,
// incomplete) -> Compressed -> Closed (the file is complete and kept). Any file of
// the client that has not reached Closed is removed when the client fails or is freed.
//
// Open checks the settings (bands matching the format, a size within limits.h, a ratio
// of 1 to 100, a name, a read callback) and creates the output exclusively; a refused
// open leaves the client as it was, to be set right. Compress takes every line once,
// in order, on the calling thread, polling the cancel callback before each line and
// reporting each to the status callback after it; Close completes the file.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "codec/ncs.h"
#include "platform/ncs/runtime/call_guard.h"
#include "platform/ncs/container/container.h"
#include "platform/ncs/container/file_io.h"
#include "platform/ncs/encoding/block_coder.h"
#include "platform/ncs/encoding/ht_encoder.h"
#include "platform/ncs/container/limits.h"
#include "platform/ncs/encoding/lossless_estimate.h"
#include "platform/ncs/ncs_ext.h"
#include "platform/ncs/container/samples.h"
#include "platform/ncs/runtime/status.h"
#include "platform/ncs/encoding/rate_control.h"
#include "platform/ncs/encoding/rate_probe.h"
#include "platform/ncs/encoding/tile_encoder.h"
#include "platform/ncs/runtime/worker_pool.h"

namespace {

// Defaults of a new client: an RGB image at ratio 10, the size still to be set.
constexpr uint32_t kDefaultBands = 3;
constexpr float kDefaultRatio = 10.0f;
constexpr float kMinRatio = 1.0f;
constexpr float kMaxRatio = 100.0f;

enum class Stage { Allocated, Opened, Compressed, Closed, Failed };

// The block coder of the compressions opened from now on (NCSEcwSetBlockCoder).
std::atomic<uint32_t> gBlockCoder{NCS_CODER_CLASSIC};

ncs::BlockCoder blockCoderSet() {
    return gBlockCoder.load() == NCS_CODER_HIGH_THROUGHPUT ? ncs::BlockCoder::highThroughput
                                                           : ncs::BlockCoder::classic;
}

struct ClientState {
    Stage stage = Stage::Allocated;
    NCSEcwCompressClient settings{};  // as they were at open
    ncs::BlockCoder coder = ncs::BlockCoder::classic;  // as set at open
    ncs::ContainerHeader header;
    ncs::File file;
    bool ownsFile = false;  // the output exists and came from this client

    // Takes away the output unless it is complete.
    void discardOutput() {
        file.close();
        if (ownsFile && stage != Stage::Closed) ncs::removeFile(settings.outputFileName);
        ownsFile = false;
    }
    ~ClientState() { discardOutput(); }
};

// The record the caller sees comes first, so that the two pointers convert.
struct CompressorClient {
    NCSEcwCompressClient client;
    ClientState* state;
};

CompressorClient* wrapperOf(NCSEcwCompressClient* client) {
    return reinterpret_cast<CompressorClient*>(client);
}

bool hasName(const NCSEcwCompressClient& c) {
    return c.outputFileName[0] != '\0' && std::memchr(c.outputFileName, 0, NCS_MAX_PATH) != nullptr;
}

bool bandsMatchFormat(const NCSEcwCompressClient& c) {
    return (c.compressionFormat == NCS_FORMAT_RGB && c.inputBands == 3) ||
           (c.compressionFormat == NCS_FORMAT_GREYSCALE && c.inputBands == 1);
}

NCSError checkSettings(const NCSEcwCompressClient& c) {
    if (!bandsMatchFormat(c) || !hasName(c) || c.readCallback == nullptr)
        return ncs::fail(NCS_ERR_ARGUMENT, "the client's bands, name or read callback");
    // Written as a negation so that NaN fails too.
    if (!(c.targetCompressionRatio >= kMinRatio && c.targetCompressionRatio <= kMaxRatio))
        return ncs::fail(NCS_ERR_ARGUMENT, "a compression ratio outside 1 to 100");
    if (c.width == 0 || c.height == 0) return ncs::fail(NCS_ERR_ARGUMENT, "an empty image");
    return NCS_SUCCESS;
}

// What a save of this image holds at most: two rows of tiles of bytes (and a quarter
// of one more while the first row is probed), one line of floats per band, and the
// index. No product overflows: each factor is below 2^33.
uint64_t saveBytes(const ncs::ContainerHeader& h) {
    const uint64_t row = uint64_t{std::min(h.tileSide, h.height)} * h.width * h.bandCount;
    const uint64_t rows = 2 * row + row / 4;
    uint64_t lines = uint64_t{h.width} * h.bandCount * sizeof(float);
    return rows + lines + h.tileCount * sizeof(ncs::IndexEntry);
}

NCSError checkSaveSize(const ncs::ContainerHeader& h) {
    if (saveBytes(h) <= ncs::kMaxSaveBytes) return NCS_SUCCESS;
    return ncs::fail(NCS_ERR_NO_MEMORY, "a save of " + std::to_string(h.width) + " x " +
                                            std::to_string(h.height) + " pixels needs " +
                                            std::to_string(saveBytes(h) >> 30) + " GiB");
}

ncs::ContainerHeader headerFor(const NCSEcwCompressClient& c) {
    ncs::Layout layout = ncs::layoutFor(c.width, c.height, c.inputBands);
    ncs::ContainerHeader h;
    h.width = c.width;
    h.height = c.height;
    h.bandCount = static_cast<uint16_t>(c.inputBands);
    h.tileSide = layout.tileSide;
    h.levels = layout.levels;
    bool lossy = c.targetCompressionRatio > kMinRatio;
    h.transform = lossy ? ncs::Transform::Irreversible97 : ncs::Transform::Reversible53;
    h.precision = ncs::kMinPrecision;
    h.tileCount = uint64_t{ncs::tilesAcross(h)} * ncs::tilesDown(h);
    return h;
}

NCSError writeAt(ClientState& s, uint64_t offset, const void* bytes, size_t size) {
    if (s.file.seek(offset) && s.file.write(bytes, size)) return NCS_SUCCESS;
    return ncs::fail(NCS_ERR_FILE_IO, "writing the output failed");
}

NCSError writeHeader(ClientState& s) {
    uint8_t bytes[ncs::kHeaderSize];
    ncs::encodeHeader(s.header, bytes);
    return writeAt(s, 0, bytes, sizeof bytes);
}

NCSError openOutput(ClientState& s) {
    if (!s.file.createExclusive(s.settings.outputFileName))
        return ncs::fail(NCS_ERR_FILE_OPEN, "cannot create the output, or something is there");
    s.ownsFile = true;
    // Until the end of compression the header gives no file length, so readers refuse it.
    return writeHeader(s);
}

// Pulls the lines of one tile row through the read callback, as bytes, plane by plane.
class LineSource {
   public:
    LineSource(NCSEcwCompressClient* client, const NCSEcwCompressClient& settings)
        : client_(client),
          settings_(settings),
          lines_(settings.inputBands),
          pointers_(settings.inputBands) {
        for (size_t b = 0; b < lines_.size(); ++b) {
            lines_[b].assign(settings.width, 0.0f);
            pointers_[b] = lines_[b].data();
        }
    }

    // The image's first line, before anything is taken for the rows of pixels: a
    // source that has none to give costs no more than a line.
    NCSError takeFirstLine() {
        NCSError status = fetch(0);
        if (status == NCS_SUCCESS) firstFetched_ = true;
        return status;
    }

    // Every kGateLines lines and the last, the gate tells coders that they are in.
    NCSError takeRows(uint32_t firstLine, ncs::TileRowPixels& row, ncs::LineGate& gate) {
        for (uint32_t y = 0; y < row.rowCount; ++y) {
            uint32_t line = firstLine + y;
            const bool fetched = line == 0 && firstFetched_;
            NCSError status = fetched ? NCS_SUCCESS : fetch(line);
            if (status != NCS_SUCCESS) return status;
            for (size_t b = 0; b < lines_.size(); ++b) {
                uint8_t* out = row.bytes.data() + (b * row.rowCount + y) * size_t{settings_.width};
                ncs::toBytes(lines_[b].data(), out, settings_.width);
            }
            if (settings_.statusCallback) settings_.statusCallback(client_, line);
            if ((y + 1) % kGateLines == 0 || y + 1 == row.rowCount) gate.advance(y + 1);
        }
        return NCS_SUCCESS;
    }

   private:
    NCSError fetch(uint32_t line) {
        if (settings_.cancelCallback && settings_.cancelCallback(client_))
            return ncs::fail(NCS_ERR_CANCELLED, "cancelled before line " + std::to_string(line));
        if (!settings_.readCallback(client_, line, pointers_.data()))
            return ncs::fail(NCS_ERR_READ_CALLBACK,
                             "line " + std::to_string(line) + " not supplied");
        return NCS_SUCCESS;
    }

    // Our choice: coders woken a few times a tile's code-block row, not every line.
    static constexpr uint32_t kGateLines = 16;
    bool firstFetched_ = false;
    NCSEcwCompressClient* client_;
    const NCSEcwCompressClient& settings_;
    std::vector<std::vector<float>> lines_;
    std::vector<float*> pointers_;
};

bool isLossy(const ncs::ContainerHeader& h) { return h.transform == ncs::Transform::Irreversible97; }

// Whether lossless coding may undercut a lossy tile, told cheaply. On a busy tile,
// whose quick high-throughput lossless coding follows what its prediction distances
// predict, classic lossless coding saves only what its context modelling finds beyond
// them, a bounded part; on a smooth one (runs, gradients, slow waves) it may save most
// of it, and only classic coding tells. The tiles of one file differ less than tiles
// in general, so that after the first classic coding the bound is what the rows
// written before have shown, less a margin: fixed while a row is coded, so that each
// tile's choice is the same whatever order the workers take them in.
struct ScreenHistory {
    double least = 0;  // the least classic lossless coding against a quick one
    unsigned seen = 0;
};

class LosslessScreen {
   public:
    explicit LosslessScreen(ScreenHistory before) : before_(before) {}

    // Whether high-throughput lossless coding of htLossless bytes, coded or estimated,
    // is too far from the classic one to stand for it.
    static bool tooSmooth(double htLossless, const ncs::LosslessFloor& floor, double raw) {
        return htLossless < kSmoothShare * raw || htLossless > kHtOverPredicted * floor.predicted;
    }
    // After a quick high-throughput lossless coding of the tile into htLossless bytes.
    bool classicMayWin(double lossy, double htLossless, const ncs::LosslessFloor& floor,
                       double raw) const {
        return tooSmooth(htLossless, floor, raw) || lossy >= bound() * htLossless;
    }
    // Before any lossless coding of the whole tile: against an estimate from its bands
    // of its lossless coding, high-throughput or (on the classic path) classic.
    bool losslessMayWin(double lossy, double estimate, const ncs::LosslessFloor& floor,
                        double raw, bool highThroughput) const {
        if (!highThroughput)
            return estimate < kClassicSmoothShare * raw || lossy >= estimate / kClassicEstimateOver;
        return tooSmooth(estimate, floor, raw) || lossy >= bound() * estimate / kHtEstimateOver;
    }
    // A tile of the row coded both ways: for the rows after it.
    void measured(double classic, double htLossless) {
        const double ratio = classic / htLossless;
        std::lock_guard<std::mutex> lock(mutex_);
        if (mine_.seen == 0 || ratio < mine_.least) mine_.least = ratio;
        ++mine_.seen;
    }
    // What the rows before and this one have shown.
    ScreenHistory history() const {
        std::lock_guard<std::mutex> lock(mutex_);
        if (mine_.seen == 0) return before_;
        if (before_.seen == 0) return mine_;
        return {std::min(before_.least, mine_.least), before_.seen + mine_.seen};
    }

   private:
    double bound() const {
        return before_.seen == 0 ? kFloor : std::max(kFloor, before_.least - kMargin);
    }
    // What classic lossless coding of a busy tile may take at least, against its
    // quick high-throughput one: a fifth less, the most its modelling saves there.
    static constexpr double kFloor = 0.8;
    // Room for tiles not yet seen under the least a file's tiles have shown.
    static constexpr double kMargin = 0.03;
    // Busy enough for the quick coding to stand for classic: it takes this share of
    // the samples' bytes or more (below it, headers and runs decide, which the coders
    // cost apart), and no more than this many times what its prediction distances
    // predict (beyond it the tile has structure that classic modelling finds).
    static constexpr double kSmoothShare = 0.15;
    static constexpr double kHtOverPredicted = 2.1;
    // How far above the tile's own lossless coding an estimate from a quarter of its
    // lines may lie: each band adds edges and headers of its own, the more the smoother
    // the tile, and classic coding's headers and passes weigh more in a small coding.
    static constexpr double kHtEstimateOver = 1.25;
    static constexpr double kClassicEstimateOver = 1.6;
    // Below a tenth of the samples' bytes a lossless coding is mostly headers, which a
    // classic estimate from bands counts many times over: it rules nothing out there.
    static constexpr double kClassicSmoothShare = 0.1;
    const ScreenHistory before_;
    mutable std::mutex mutex_;
    ScreenHistory mine_;
};

// Small codestreams are mostly headers, which high-throughput coding has more of.
constexpr size_t kHeadersOnly = 4096;

// Whether to estimate a tile's lossless coding from its bands before coding it
// whole. A lossy tile over kEstimatedShare of its samples' bytes lies near what
// lossless coding of natural content takes (two to five bits a sample), where an
// estimate off by its margin cannot rule lossless coding out: that one is coded whole
// at once.
constexpr double kEstimatedShare = 1.0 / 6;

bool worthEstimating(const ncs::ContainerHeader& h, uint32_t tx, uint32_t ty,
                     size_t lossyBytes, double raw) {
    return lossyBytes > kHeadersOnly && double(lossyBytes) <= kEstimatedShare * raw &&
           ncs::canEstimateLossless(h, tx, ty);
}

// Where a lossy tile's lossless coding may be no larger, the smaller of the two. A
// tile under the floor of its lossless coding, or whose estimate leaves lossless
// coding no chance, is kept as it is; one too smooth for high-throughput coding to
// tell is coded classically at once.
NCSError keepLosslessIfSmaller(const ncs::ContainerHeader& h, bool highThroughput,
                               const ncs::TileRowPixels& pixels, uint32_t tx, uint32_t ty,
                               float step, unsigned threads, LosslessScreen& screen,
                               std::vector<uint8_t>& tile) {
    ncs::LosslessFloor floor;
    if (!ncs::losslessMayBeSmaller(h, pixels, tx, ty, step, tile.size(), floor))
        return NCS_SUCCESS;
    const double lossy = double(tile.size());
    const double raw = double(ncs::rawTileBytes(h, ncs::tileRect(h, tx, ty)));
    bool smooth = false;
    if (worthEstimating(h, tx, ty, tile.size(), raw)) {
        double estimate = 0;
        NCSError status =
            ncs::estimateLosslessBytes(h, highThroughput, pixels, tx, ty, threads, estimate);
        if (status != NCS_SUCCESS) return status;
        if (!screen.losslessMayWin(lossy, estimate, floor, raw, highThroughput))
            return NCS_SUCCESS;
        smooth = LosslessScreen::tooSmooth(estimate, floor, raw);
    }
#ifdef NCS_HAVE_HT
    if (highThroughput && !smooth) {
        std::vector<uint8_t> quick;
        NCSError status = ncs::encodeTileHt(h, pixels, tx, ty, 0.0f, quick);
        if (status != NCS_SUCCESS) return status;
        const double ht = double(quick.size());
        if (tile.size() > kHeadersOnly && !screen.classicMayWin(lossy, ht, floor, raw))
            return NCS_SUCCESS;
        size_t classic = 0;
        status = ncs::keepClassicLosslessIfSmaller(h, pixels, tx, ty, threads, tile, &classic);
        if (status == NCS_SUCCESS) screen.measured(double(classic), ht);
        return status;
    }
#else
    (void)smooth;
#endif
    return ncs::keepClassicLosslessIfSmaller(h, pixels, tx, ty, threads, tile);
}

// Rows of tiles move through the save while the calling thread takes the lines of
// the next: taking lines is the one part that cannot be shared, so the calling thread
// does little else. A row starts as soon as its lines are in, planned by the rate
// control from a probe of its lines and the rows before it, while the row before it is
// still coded; each tile is checked against lossless coding in the task that codes it.
// The first row is probed and started by a worker while the second row's lines come in, but in
// an image of two rows, whose second row is the whole rest, both rows' lines come
// first and both are probed. A row is coded again only where the rate control asks.
// Rows are written in order as they end. At most two rows of pixels are held.
class RowPipeline {
   public:
    RowPipeline(NCSEcwCompressClient* client, ClientState& s)
        : s_(s),
          h_(s.header),
          source_(client, s.settings),
          cores_(ncs::usableCores()),
          codecThreads_(ncs::codecThreads(ncs::tilesAcross(h_), cores_)),
          coder_(s.coder),
          // Probes of classic rows are high-throughput where the build has it: a
          // fraction of the cost, and their bytes against the rows' are measured.
          probeCoder_(ncs::haveHighThroughput() ? ncs::BlockCoder::highThroughput : coder_),
          // Two rows in flight; the calling thread takes lines, and codes only the
          // tasks of a row it waits for that no worker has taken.
          pool_(unsigned(std::min<uint64_t>(cores_ - 1, 2 * uint64_t{ncs::tilesAcross(h_)}))) {
        index_.reserve(h_.tileCount);
        if (isLossy(h_)) {
            const double raw = double(h_.width) * h_.height * h_.bandCount;
            const double target = raw / s.settings.targetCompressionRatio;
            rate_ = std::make_unique<ncs::RateControl>(
                target - double(ncs::tilesOffset(h_)), uint64_t{h_.width} * h_.height,
                s.settings.targetCompressionRatio,
                probeCoder_ == coder_ ? 1.0 : kHtOverClassicBytes);
        }
    }

    NCSError run() {
        const uint32_t down = ncs::tilesDown(h_);
        const bool bothFirst = rate_ && down == 2;
        NCSError status = source_.takeFirstLine();
        if (status != NCS_SUCCESS) return status;
        prepareRows();
        status = take(0);
        if (status == NCS_SUCCESS && bothFirst) status = take(1);
        // The first row's plan and start, on a worker; waited for before the rows go.
        ncs::TaskGroup firstRow;
        if (status == NCS_SUCCESS && bothFirst) status = startTwoRows();
        if (status == NCS_SUCCESS && !bothFirst)
            firstRow.submit(pool_, [this] { return planAndStart(rows_[0]); });
        for (uint32_t ty = 0; status == NCS_SUCCESS && ty < down; ++ty) {
            Row& row = rows_[ty % 2];
            Row& next = rows_[(ty + 1) % 2];
            const bool more = ty + 1 < down;
            // The next row's lines while this row is coded.
            if (more && !(bothFirst && ty == 0)) status = take(ty + 1);
            if (ty == 0) {
                const NCSError started = firstRow.wait();
                if (status == NCS_SUCCESS) status = started;
                if (status != NCS_SUCCESS) break;
            }
            if (status == NCS_SUCCESS && more && !next.group) status = planAndStart(next);
            NCSError coded = row.group->wait();
            if (status == NCS_SUCCESS) status = coded;
            if (status == NCS_SUCCESS && rate_) status = settle(row);
            if (status == NCS_SUCCESS) status = writeRow(row);
            if (status == NCS_SUCCESS && ty + 2 >= down) releasePixels(row);
        }
        if (status != NCS_SUCCESS) abandon();
        return status == NCS_SUCCESS ? finish() : status;
    }

   private:
    // High-throughput coding takes about a tenth more bytes than classic coding for the
    // same steps: what a row's probe is expected to take against it until rows measure it.
    static constexpr double kHtOverClassicBytes = 1.1;

    // One row of tiles: its pixels, then its codestreams.
    struct Row {
        uint32_t ty = 0;
        ncs::RowPlan plan;
        ncs::TileRowPixels pixels;
        ncs::TaskGroup pages;  // the workers' first touches of the pixels, or their release
        ncs::LineGate gate;    // how far the pixels' lines have come in
        std::vector<std::vector<uint8_t>> tiles;
        std::vector<size_t> lossy;        // each tile's bytes at the step, before the floor
        std::vector<uint32_t> checksums;  // each taken by the worker that codes its tile
        std::unique_ptr<LosslessScreen> screen;  // as the rows written before it tell
        // Declared last: it waits for its tasks before what they use goes.
        std::unique_ptr<ncs::TaskGroup> group;

        double bytes() const {
            double sum = 0;
            for (const auto& tile : tiles) sum += double(tile.size());
            return sum;
        }
        double lossyBytes() const {
            double sum = 0;
            for (size_t b : lossy) sum += double(b);
            return sum;
        }
    };

    uint64_t pixelsOf(uint32_t ty) const { return uint64_t{rowLines(ty)} * h_.width; }
    bool isLast(uint32_t ty) const { return ty + 1 == ncs::tilesDown(h_); }

    // The row's probe at step, its lines all in: a small part of the row's coding. A
    // quarter of its columns on the classic path, where a miss costs a slow coding
    // again; an eighth on the high-throughput one.
    NCSError probe(const Row& row, float step, ncs::Coding& probed) {
        const uint32_t part = coder_ == ncs::BlockCoder::classic ? 4 : 8;
        return ncs::probeRow(h_, row.pixels, row.ty, step, probeCoder_, part, codecThreads_,
                             pool_, probed);
    }

    // Probes (unless probed is already of it at the step the rows are planned at),
    // plans and starts a row whose lines are in.
    NCSError planAndStart(Row& row, ncs::Coding probed = {}) {
        if (!rate_) {
            start(row, 0.0f);
            return NCS_SUCCESS;
        }
        NCSError status = NCS_SUCCESS;
        if (probed.step != rate_->probeStep()) status = probe(row, rate_->probeStep(), probed);
        if (status != NCS_SUCCESS) return status;
        row.plan = rate_->plan(pixelsOf(row.ty), isLast(row.ty), probed);
        status = probeAgainWhereFar(row);
        if (status != NCS_SUCCESS) return status;
        rate_->started(row.plan);
        start(row, row.plan.step);
        return NCS_SUCCESS;
    }

    // Both rows of a lossy image of two, whose second row is the whole rest: the first
    // planned with the second's probe beside its own each time it is probed, then the
    // second planned after it.
    NCSError startTwoRows() {
        Row& first = rows_[0];
        Row& second = rows_[1];
        ncs::Coding own, rest;
        NCSError status = probe(first, rate_->probeStep(), own);
        if (status == NCS_SUCCESS) status = probe(second, rate_->probeStep(), rest);
        if (status != NCS_SUCCESS) return status;
        first.plan = rate_->plan(pixelsOf(0), false, own, rest);
        status = probeAgainWhereFar(first, &second, &rest);
        if (status != NCS_SUCCESS) return status;
        rate_->started(first.plan);
        start(first, first.plan.step);
        return planAndStart(second, rest);
    }

    // A row planned far from its probe's step is probed again there, the two probes
    // measuring how its own bytes go with the step; the rest, where it is in, beside it.
    NCSError probeAgainWhereFar(Row& row, const Row* rest = nullptr,
                                ncs::Coding* restProbe = nullptr) {
        if (!ncs::RateControl::probeAgain(row.plan)) return NCS_SUCCESS;
        ncs::Coding again;
        NCSError status = probe(row, row.plan.step, again);
        if (status == NCS_SUCCESS && rest) status = probe(*rest, row.plan.step, *restProbe);
        if (status == NCS_SUCCESS)
            row.plan = rate_->planAgain(row.plan, again, rest ? *restProbe : ncs::Coding{});
        return status;
    }

    // Starts coding the row's tiles at step, each checked against lossless coding in
    // the same task.
    void start(Row& row, float step) {
        dropCoding(row);
        row.tiles.assign(ncs::tilesAcross(h_), {});
        row.lossy.assign(row.tiles.size(), 0);
        row.checksums.assign(row.tiles.size(), 0);
        row.screen = std::make_unique<LosslessScreen>(screened_);
        row.group = std::make_unique<ncs::TaskGroup>();
        const uint32_t ty = row.ty;
        const bool floor = rate_ != nullptr;
        for (uint32_t tx = 0; tx < row.tiles.size(); ++tx)
            row.group->submit(pool_, [this, &row, step, tx, ty, floor] {
                std::vector<uint8_t>& tile = row.tiles[tx];
                NCSError coded = ncs::encodeTileWith(coder_, h_, step, row.pixels, tx, ty,
                                                     codecThreads_, tile);
                row.lossy[tx] = tile.size();
                if (coded == NCS_SUCCESS && floor)
                    coded = keepLosslessIfSmaller(h_, coder_ == ncs::BlockCoder::highThroughput,
                                                  row.pixels, tx, ty, step, codecThreads_,
                                                  *row.screen, tile);
                row.checksums[tx] = ncs::tileChecksum(tile.data(), tile.size());
                return coded;
            });
    }

    // A row is coded again while the rate control asks, and the row started after it
    // with it where its step moves far too; the row's bytes then count.
    NCSError settle(Row& row) {
        Row& next = rows_[(row.ty + 1) % 2];
        while (std::optional<float> again = rate_->recodeStep(row.plan, row.lossyBytes())) {
            start(row, *again);
            if (next.group && next.ty == row.ty + 1)
                if (std::optional<ncs::RowPlan> moved = rate_->replanNewest(next.plan)) {
                    next.plan = *moved;
                    start(next, next.plan.step);
                }
            NCSError status = row.group->wait();
            if (status != NCS_SUCCESS) return status;
        }
        rate_->kept(row.plan, row.lossyBytes(), row.bytes());
        return NCS_SUCCESS;
    }

    // Drops what is coded or queued of the row's tiles, to be started again.
    static void dropCoding(Row& row) {
        if (row.group) row.group->cancel();
        row.group.reset();
    }

    uint32_t rowLines(uint32_t ty) const {
        return std::min(h_.tileSide, h_.height - ty * h_.tileSide);
    }
    size_t rowBytes(uint32_t ty) const {
        return size_t{rowLines(ty)} * h_.width * h_.bandCount;
    }

    // Takes the pixels of the first two rows and has the workers first touch their
    // pages, a chunk a task: zeroed on the calling thread as the lines come, they
    // cost it as much again as taking the lines. The first row's are done when its
    // lines are taken (the calling thread helps), the second's beside those lines.
    void prepareRows() {
        for (uint32_t ty = 0; ty < std::min(2u, ncs::tilesDown(h_)); ++ty) {
            Row& row = rows_[ty];
            if (!row.pixels.bytes.fit(rowBytes(ty))) continue;
            uint8_t* bytes = row.pixels.bytes.data();
            const size_t size = row.pixels.bytes.size();
            for (size_t at = 0; at < size; at += kTouchChunk)
                row.pages.submit(pool_, [bytes, size, at] {
                    std::memset(bytes + at, 0, std::min(kTouchChunk, size - at));
                    return NCS_SUCCESS;
                });
        }
    }

    // A row's pixels that no later row takes are given back by a worker: returning
    // a row's pages costs about as long as a row's first touches.
    void releasePixels(Row& row) {
        row.pages.submit(pool_, [&row] {
            row.pixels.bytes = ncs::UnfilledBytes();
            return NCS_SUCCESS;
        });
    }

    // Readies row ty's pixels in the row it replaces, whose tiles are written.
    NCSError prepare(uint32_t ty) {
        Row& row = rows_[ty % 2];
        row.group.reset();
        row.ty = ty;
        row.pixels.rowCount = rowLines(ty);
        row.pixels.bytes.fit(rowBytes(ty));
        row.gate.reset();
        row.pixels.gate = &row.gate;
        return row.pages.wait();
    }

    NCSError takeLines(uint32_t ty) {
        Row& row = rows_[ty % 2];
        NCSError status = source_.takeRows(ty * h_.tileSide, row.pixels, row.gate);
        if (status != NCS_SUCCESS) row.gate.close();
        return status;
    }

    // Takes the lines of row ty.
    NCSError take(uint32_t ty) {
        NCSError status = prepare(ty);
        return status == NCS_SUCCESS ? takeLines(ty) : status;
    }

    // After a failure: what is still coded or queued is not wanted, and coders waiting
    // for lines give up; the failure's reason stays the one the caller was given.
    void abandon() {
        for (Row& row : rows_) {
            row.gate.close();
            dropCoding(row);
        }
    }

    NCSError writeRow(Row& row) {
        for (size_t tx = 0; tx < row.tiles.size(); ++tx) {
            std::vector<uint8_t>& tile = row.tiles[tx];
            uint64_t offset =
                index_.empty() ? ncs::tilesOffset(h_) : index_.back().offset + index_.back().length;
            NCSError status = writeAt(s_, offset, tile.data(), tile.size());
            if (status != NCS_SUCCESS) return status;
            index_.push_back({offset, tile.size(), row.checksums[tx]});
            std::vector<uint8_t>().swap(tile);
        }
        row.group.reset();
        if (row.screen) screened_ = row.screen->history();
        return NCS_SUCCESS;
    }

    NCSError finish() {
        std::vector<uint8_t> bytes;
        ncs::encodeIndex(h_, index_, bytes);
        NCSError status = writeAt(s_, ncs::kHeaderSize, bytes.data(), bytes.size());
        s_.header.fileLength = index_.back().offset + index_.back().length;
        return status == NCS_SUCCESS ? writeHeader(s_) : status;
    }

    ClientState& s_;
    const ncs::ContainerHeader& h_;
    LineSource source_;
    std::vector<ncs::IndexEntry> index_;
    const unsigned cores_;
    const unsigned codecThreads_;
    const ncs::BlockCoder coder_;
    const ncs::BlockCoder probeCoder_;
    std::unique_ptr<ncs::RateControl> rate_;  // for lossy files only
    // Our choice: enough tasks to spread a row's first touches over the workers.
    static constexpr size_t kTouchChunk = size_t{1} << 20;
    ScreenHistory screened_;  // what the rows written have shown of lossless coding
    ncs::WorkerPool pool_;
    // After the pool: a row's group waits for its tasks before the pool stops.
    Row rows_[2];
};

NCSError encodeImage(NCSEcwCompressClient* client, ClientState& s) {
    RowPipeline pipeline(client, s);
    return pipeline.run();
}

}  // namespace

extern "C" {

NCSEcwCompressClient* NCSEcwCompressAllocClient(void) {
    std::unique_ptr<CompressorClient> wrapper(new (std::nothrow) CompressorClient{});
    std::unique_ptr<ClientState> state(new (std::nothrow) ClientState);
    if (!wrapper || !state) return nullptr;
    wrapper->state = state.release();
    NCSEcwCompressClient& c = wrapper.release()->client;
    c.inputBands = kDefaultBands;
    c.compressionFormat = NCS_FORMAT_RGB;
    c.targetCompressionRatio = kDefaultRatio;
    return &c;
}

// With calculateSizesOnly the settings are checked and nothing is created.
NCSError NCSEcwCompressOpen(NCSEcwCompressClient* client, NCSBoolean calculateSizesOnly) {
    ncs::clearLastError();
    if (client == nullptr) return NCS_ERR_ARGUMENT;
    ClientState& s = *wrapperOf(client)->state;
    if (s.stage != Stage::Allocated) return NCS_ERR_STATE;
    NCSError status = ncs::guardedCall("the image", [&] { return checkSettings(*client); });
    ncs::ContainerHeader header =
        status == NCS_SUCCESS ? headerFor(*client) : ncs::ContainerHeader{};
    if (status == NCS_SUCCESS)
        status = ncs::guardedCall("the image", [&] { return checkSaveSize(header); });
    if (status != NCS_SUCCESS || calculateSizesOnly) return status;
    s.settings = *client;
    s.header = header;
    s.coder = blockCoderSet();
    status = ncs::guardedCall("the image", [&] { return openOutput(s); });
    if (status != NCS_SUCCESS) {
        s.discardOutput();
        return status;
    }
    s.stage = Stage::Opened;
    return NCS_SUCCESS;
}

NCSError NCSEcwCompress(NCSEcwCompressClient* client) {
    ncs::clearLastError();
    if (client == nullptr) return NCS_ERR_ARGUMENT;
    ClientState& s = *wrapperOf(client)->state;
    if (s.stage != Stage::Opened) return NCS_ERR_STATE;
    NCSError status = ncs::guardedCall("the image", [&] { return encodeImage(client, s); });
    if (status != NCS_SUCCESS) {
        s.stage = Stage::Failed;
        s.discardOutput();
        return status;
    }
    s.stage = Stage::Compressed;
    return NCS_SUCCESS;
}

// Completes a compressed file. Any other client has no complete file to give:
// what it created is removed and the result is NCS_ERR_STATE. That clean-up, like
// the release calls, leaves the thread's last detail as it was: the caller winding
// up after a failure still finds its reason.
NCSError NCSEcwCompressClose(NCSEcwCompressClient* client) {
    if (client == nullptr) return NCS_ERR_ARGUMENT;
    ClientState& s = *wrapperOf(client)->state;
    if (s.stage == Stage::Compressed) ncs::clearLastError();
    if (s.stage == Stage::Compressed && s.file.close()) {
        s.stage = Stage::Closed;
        return NCS_SUCCESS;
    }
    NCSError status = s.stage == Stage::Compressed
                          ? ncs::fail(NCS_ERR_FILE_IO, "completing the output failed")
                          : NCS_ERR_STATE;
    if (s.stage != Stage::Closed) {
        s.stage = Stage::Failed;
        s.discardOutput();
    }
    return status;
}

NCSError NCSEcwSetBlockCoder(uint32_t coder) {
    ncs::clearLastError();
    const bool known = coder == NCS_CODER_CLASSIC ||
                       (coder == NCS_CODER_HIGH_THROUGHPUT && ncs::haveHighThroughput());
    if (!known) return ncs::fail(NCS_ERR_ARGUMENT, "a block coder this build does not have");
    gBlockCoder.store(coder);
    return NCS_SUCCESS;
}

// Releases the client; a file that Close did not complete is removed.
NCSError NCSEcwCompressFreeClient(NCSEcwCompressClient* client) {
    if (client == nullptr) return NCS_ERR_ARGUMENT;
    CompressorClient* wrapper = wrapperOf(client);
    delete wrapper->state;
    delete wrapper;
    return NCS_SUCCESS;
}

}  // extern "C"
