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
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "codec/ncs.h"
#include "platform/ncs/call_guard.h"
#include "platform/ncs/container.h"
#include "platform/ncs/file_io.h"
#include "platform/ncs/ht_encoder.h"
#include "platform/ncs/limits.h"
#include "platform/ncs/lossless_estimate.h"
#include "platform/ncs/ncs_ext.h"
#include "platform/ncs/samples.h"
#include "platform/ncs/status.h"
#include "platform/ncs/step_steering.h"
#include "platform/ncs/tile_encoder.h"
#include "platform/ncs/worker_pool.h"

namespace {

// Defaults of a new client: an RGB image at ratio 10, the size still to be set.
constexpr uint32_t kDefaultBands = 3;
constexpr float kDefaultRatio = 10.0f;
constexpr float kMinRatio = 1.0f;
constexpr float kMaxRatio = 100.0f;

enum class Stage { Allocated, Opened, Compressed, Closed, Failed };

struct ClientState {
    Stage stage = Stage::Allocated;
    NCSEcwCompressClient settings{};  // as they were at open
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

// Lossy tiles are coded at one step for the whole file, as 8-bit samples rounded
// once when read: natively with high-throughput block coding, elsewhere (and where
// NCS_CLASSIC_TILES is set in the environment, to measure that path) with classic.
bool highThroughputTiles() {
#ifdef NCS_HAVE_HT
    const char* classic = std::getenv("NCS_CLASSIC_TILES");
    return classic == nullptr || *classic == '\0';
#else
    return false;
#endif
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

    // Every kGateLines lines and the last, the gate tells coders that they are in.
    NCSError takeRows(uint32_t firstLine, ncs::TileRowPixels& row, ncs::LineGate& gate) {
        for (uint32_t y = 0; y < row.rowCount; ++y) {
            uint32_t line = firstLine + y;
            if (settings_.cancelCallback && settings_.cancelCallback(client_))
                return ncs::fail(NCS_ERR_CANCELLED,
                                 "cancelled before line " + std::to_string(line));
            if (!settings_.readCallback(client_, line, pointers_.data()))
                return ncs::fail(NCS_ERR_READ_CALLBACK,
                                 "line " + std::to_string(line) + " not supplied");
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
    // Our choice: coders woken a few times a tile's code-block row, not every line.
    static constexpr uint32_t kGateLines = 16;
    NCSEcwCompressClient* client_;
    const NCSEcwCompressClient& settings_;
    std::vector<std::vector<float>> lines_;
    std::vector<float*> pointers_;
};

bool isLossy(const ncs::ContainerHeader& h) { return h.transform == ncs::Transform::Irreversible97; }

NCSError encodeOneTile(const ncs::ContainerHeader& h, bool highThroughput, float step,
                       const ncs::TileRowPixels& pixels, uint32_t tx, uint32_t ty,
                       unsigned threads, std::vector<uint8_t>& tile) {
#ifdef NCS_HAVE_HT
    if (highThroughput && isLossy(h))
        return ncs::encodeTileAtStep(h, pixels, tx, ty, step, threads, tile);
#else
    (void)highThroughput;
#endif
    return ncs::encodeTile(h, step, pixels, tx, ty, threads, tile);
}

// A first row is probed through its sample bands (tile_encoder.h), each coded as a
// row of tiles of its own. A band takes more bytes per pixel than the row it stands
// for: its tiles' headers, its edges, and above all its coarsest level, only 4 deep,
// the more so the fewer bytes it takes. Measured on the four photos' rows at 15 steps
// each around the steps of factors 5, 20 and 50, on each path, the row's bytes a
// pixel against its bands' go as a quadratic in the log of the bands' (high-
// throughput: 0.96 of them at 1 byte a pixel, 0.84 at 0.18, 0.57 at 0.05; a standard
// deviation of 3% and 3.4% on the two paths, 11% and 13% at most, at the coarsest
// steps), where a factor of 1 + 0.006 × the file's ratio was up to 15% off (six photos).
struct ProbeModel {
    double a, b, c;
};
constexpr ProbeModel kHtProbe = {0.962, -0.0068, -0.0465};
constexpr ProbeModel kClassicProbe = {0.962, -0.0045, -0.036};

double rowFromBands(double bandPerPixel, bool highThroughput) {
    if (!(bandPerPixel > 0)) return bandPerPixel;
    const ProbeModel& m = highThroughput ? kHtProbe : kClassicProbe;
    const double x = std::log(bandPerPixel);
    return bandPerPixel * std::clamp(m.a + m.b * x + m.c * x * x, 0.3, 1.0);
}

// Whether lossless coding may undercut a lossy tile, told cheaply. Classic lossless
// coding of a tile is no smaller than kFloor of its high-throughput one where that
// takes kSmoothShare of the samples' bytes or more and at most kHtOverPredicted times
// what the tile's prediction distances predict (0.83 on a heavily blurred photo, 0.85
// to 0.93 on photos and noise, at 1.3 to 1.96 times that), but of a smoother tile it
// may be far smaller (0.67 on noise between flat bands at 2.9 times it, 0.74 on slow
// waves at 4.9, 0.20 on a clean gradient at 7.9): there only classic coding tells. The
// tiles of one file differ less, so that after the first classic coding the bound is
// what the file has shown, less a margin. Shared by the tiles coded at once.
class LosslessScreen {
   public:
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
    void measured(double classic, double htLossless) {
        const double ratio = classic / htLossless;
        std::lock_guard<std::mutex> lock(mutex_);
        if (seen_ == 0 || ratio < least_) least_ = ratio;
        ++seen_;
    }

   private:
    double bound() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_ == 0 ? kFloor : std::max(kFloor, least_ - kMargin);
    }
    static constexpr double kFloor = 0.8;
    static constexpr double kMargin = 0.03;
    static constexpr double kSmoothShare = 0.15;
    static constexpr double kHtOverPredicted = 2.1;
    // Band estimates against the tile's own lossless coding, measured on four photos,
    // a blurred one and synthetic tiles (gradients, flat, texture, noise in or between
    // the bands): high-throughput 0.94 to 1.04 on the photos, at most 1.12 (a clean
    // gradient); classic 0.96 to 1.08 on the photos, at most 1.47 (a gradient).
    static constexpr double kHtEstimateOver = 1.25;
    static constexpr double kClassicEstimateOver = 1.6;
    // Classic band estimates of smooth tiles whose lossless coding is mostly headers
    // overshoot more (a half-step gradient at 0.017 of its samples' bytes); the photos'
    // classic lossless tiles take 0.15 of them or more.
    static constexpr double kClassicSmoothShare = 0.1;
    mutable std::mutex mutex_;
    double least_ = 0;
    unsigned seen_ = 0;
};

// Small codestreams are mostly headers, which high-throughput coding has more of.
constexpr size_t kHeadersOnly = 4096;

// Whether to estimate a tile's lossless coding from its bands before coding it
// whole. A lossy tile over kEstimatedShare of its samples' bytes is seldom under what
// the estimate needs to rule lossless coding out (at factor 5 the photos' lossy tiles
// took 0.19 to 0.23 of their samples' bytes, and 0.56 to 1.22 of their quick lossless
// coding: only Dune's were ruled out), so that one is coded whole at once.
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
// does little else. A row in the middle of the image starts as soon as its lines are
// in, at the step the rows settled before it point to, while the row before it is
// still coded, and checks its own tiles against lossless coding: the workers seldom
// wait for a row to end; natively a lossy row from the third on is even coded as its
// lines come in. The first row is probed and started by a worker while the
// second row's lines come in; it and the last are steered to their share, coded
// again while the steering asks, and then checked against lossless coding. Rows are
// written in order as they end. At most two rows of pixels are held.
class RowPipeline {
   public:
    RowPipeline(NCSEcwCompressClient* client, ClientState& s)
        : s_(s),
          h_(s.header),
          source_(client, s.settings),
          cores_(ncs::usableCores()),
          codecThreads_(ncs::codecThreads(ncs::tilesAcross(h_), cores_)),
          highThroughput_(highThroughputTiles()),
          // Two rows in flight; the calling thread takes lines, and codes only the
          // tasks of a row it waits for that no worker has taken.
          pool_(unsigned(std::min<uint64_t>(cores_ - 1, 2 * uint64_t{ncs::tilesAcross(h_)}))) {
        index_.reserve(h_.tileCount);
        if (isLossy(h_)) {
            const double raw = double(h_.width) * h_.height * h_.bandCount;
            const double target = raw / s.settings.targetCompressionRatio;
            steering_ = std::make_unique<ncs::StepSteering>(
                target - double(ncs::tilesOffset(h_)), uint64_t{h_.width} * h_.height,
                s.settings.targetCompressionRatio);
        }
    }

    NCSError run() {
        const uint32_t down = ncs::tilesDown(h_);
        // In a lossy image of two rows both rows' lines come first, so that probes of
        // both give the first row the share it takes at the file's one step.
        const bool bothFirst = steering_ && down == 2;
        prepareRows();
        NCSError status = take(0);
        if (status == NCS_SUCCESS && bothFirst) status = take(1);
        // A short second and last row is coded beside the first, at its step.
        const bool pair = status == NCS_SUCCESS && bothFirst &&
                          steering_->isShort(pixelsOf(rows_[1]));
        // The first row's probe and start, on a worker; waited for before the rows go.
        ncs::TaskGroup firstRow;
        if (status == NCS_SUCCESS && bothFirst) status = startFirstRow(true, pair);
        if (status == NCS_SUCCESS && !bothFirst)
            firstRow.submit(pool_, [this] { return startFirstRow(false, false); });
        float step = 0;
        for (uint32_t ty = 0; status == NCS_SUCCESS && ty < down; ++ty) {
            Row& row = rows_[ty % 2];
            Row& next = rows_[(ty + 1) % 2];
            const bool more = ty + 1 < down;
            // The next row's lines while this row is coded; the next row starts now, or
            // before its lines where it streams.
            if (more && !(bothFirst && ty == 0)) status = takeNext(ty + 1, step);
            if (ty == 0) {
                const NCSError started = firstRow.wait();
                if (status == NCS_SUCCESS) status = started;
                if (status != NCS_SUCCESS) break;
                step = row.step;
            }
            if (status == NCS_SUCCESS && more && startsEarly(ty + 1) && !next.group)
                start(next, ty + 1, step, steering_ && ty == 0);
            NCSError encoded = row.group->wait();
            if (status == NCS_SUCCESS) status = encoded;
            if (status == NCS_SUCCESS && steering_)
                status = pair && ty == 0 ? settleWithShortLast(row, next, step)
                                         : settle(row, ty + 1 == down, step);
            if (status == NCS_SUCCESS) status = writeRow(row);
            if (status == NCS_SUCCESS && ty + 2 >= down) releasePixels(row);
            if (status == NCS_SUCCESS && more) confirm(next, row);
            if (status == NCS_SUCCESS && more && !next.group) start(next, ty + 1, step);
        }
        if (status != NCS_SUCCESS) abandon();
        return status == NCS_SUCCESS ? finish() : status;
    }

   private:
    // One row of tiles: its pixels, then its codestreams.
    struct Row {
        uint32_t ty = 0;
        float step = 0;
        bool settled = false;  // coded at its final step, its tiles checked against lossless
        // Started at the step of the row above before that row settled: kept only if
        // that row keeps the step.
        bool provisional = false;
        ncs::TileRowPixels pixels;
        ncs::TaskGroup pages;  // the workers' first touches of the pixels, or their release
        ncs::LineGate gate;    // how far the pixels' lines have come in
        std::vector<std::vector<uint8_t>> tiles;
        std::vector<uint32_t> checksums;  // each taken by the worker that codes its tile
        // Declared last: it waits for its tasks before what they use goes.
        std::unique_ptr<ncs::TaskGroup> group;

        double bytes() const {
            double sum = 0;
            for (const auto& tile : tiles) sum += double(tile.size());
            return sum;
        }
    };

    uint64_t pixelsOf(const Row& row) const { return uint64_t{row.pixels.rowCount} * h_.width; }

    // A lossless file's rows, and a lossy file's rows between its first and its last.
    bool settledAtStart(uint32_t ty) const {
        return !steering_ || (ty > 0 && ty + 1 < ncs::tilesDown(h_));
    }

    // Rows that start as soon as their lines are in, while the row above is coded:
    // every row of a lossless file, and of a lossy file of three rows or more every
    // row after the first. The second starts provisionally at the first's step (most
    // first rows keep the step they start at), the others at the step the rows settled
    // before them point to, a row behind; the last is then coded again while the
    // steering asks, so that it takes up what the others missed.
    bool startsEarly(uint32_t ty) const {
        return !steering_ || (ty >= 1 && ncs::tilesDown(h_) >= 3);
    }

    // Once row has settled, the row below it started provisionally is dropped, to be
    // started again, if row kept another step; else it is kept, its tiles checked
    // against lossless coding as they were coded.
    static void confirm(Row& next, const Row& row) {
        if (!next.provisional) return;
        if (next.step != row.step) dropCoding(next);
        next.provisional = false;
    }

    // Drops what is coded or queued of the row's tiles, to be started again.
    static void dropCoding(Row& row) {
        if (row.group) row.group->cancel();
        row.group.reset();
        row.provisional = false;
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

    // Rows whose tiles are coded as their lines come in: lossy high-throughput rows
    // that start early at a step known before their lines (the third on), tall enough
    // to be coded so (encodeTileAtStep).
    bool streams(uint32_t ty) const {
        return steering_ && highThroughput_ && ty >= 2 && startsEarly(ty) &&
               rowLines(ty) > (1u << h_.levels);
    }

    // Readies row ty's pixels in the row it replaces, whose tiles are written.
    NCSError prepare(uint32_t ty) {
        Row& row = rows_[ty % 2];
        row.group.reset();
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

    // Takes the lines of the next row, ty; one that streams is started at step first.
    NCSError takeNext(uint32_t ty, float step) {
        if (!streams(ty)) return take(ty);
        NCSError status = prepare(ty);
        if (status != NCS_SUCCESS) return status;
        start(rows_[ty % 2], ty, step);
        return takeLines(ty);
    }

    // After a failure: what is still coded or queued is not wanted, and coders waiting
    // for lines give up; the failure's reason stays the one the caller was given.
    void abandon() {
        for (Row& row : rows_) {
            row.gate.close();
            dropCoding(row);
        }
    }

    // A probe's bytes a pixel: of all the row's sample bands, and of every other one
    // (all of them in a row of one band).
    struct Probed {
        double all = 0;
        double half = 0;
    };
    static bool inHalf(uint32_t band, uint32_t count) { return count < 2 || band % 2 == 1; }

    // Codes a quarter of the row's lines at step (an eighth where halfOnly: every
    // other band).
    NCSError probe(const Row& row, float step, bool halfOnly, Probed& perPixel) {
        const uint32_t count = ncs::sampleBands(row.pixels.rowCount);
        ncs::ContainerHeader shape = h_;
        shape.height = ncs::kSampleLines;
        shape.levels = ncs::sampleBandLevels(h_.levels);
        const uint32_t across = ncs::tilesAcross(h_);
        std::vector<ncs::TileRowPixels> bands(count);
        const auto coded = [&](uint32_t k) { return !halfOnly || inHalf(k, count); };
        for (uint32_t k = 0; k < count; ++k)
            if (coded(k))
                ncs::takeSampleBand(h_, row.pixels, ncs::sampleBandStart(row.pixels.rowCount, k),
                                    0, h_.width, bands[k]);
        std::vector<size_t> bytes(size_t{count} * across, 0);
        ncs::TaskGroup group;
        for (uint32_t k = 0; k < count; ++k)
            for (uint32_t tx = 0; tx < across && coded(k); ++tx)
                group.submit(pool_, [&, k, tx] {
                    std::vector<uint8_t> tile;
                    NCSError status = encodeOneTile(shape, highThroughput_, step, bands[k], tx,
                                                    0, codecThreads_, tile);
                    bytes[size_t{k} * across + tx] = tile.size();
                    return status;
                });
        NCSError status = group.wait();
        double all = 0, half = 0;
        uint32_t halfBands = 0;
        for (uint32_t k = 0; k < count; ++k) {
            double band = 0;
            for (uint32_t tx = 0; tx < across; ++tx) band += double(bytes[size_t{k} * across + tx]);
            all += band;
            if (inHalf(k, count)) {
                half += band;
                ++halfBands;
            }
        }
        const double bandPixels = double(ncs::kSampleLines) * h_.width;
        perPixel.all = halfOnly ? 0.0 : all / (count * bandPixels);
        perPixel.half = half / (halfBands * bandPixels);
        return status;
    }

    static bool canProbe(const Row& row) { return ncs::sampleBands(row.pixels.rowCount) > 0; }

    // The first row starts at the step a probe of half its bands at the steering's
    // guess points to; where that is far from the guess, a probe of all of them there
    // tells the slope between (from the same bands) and where the row lies. With the
    // second row's lines in too, probes of it at the same steps tell the steering how
    // like the first the rest is, and how its bytes go with the step.
    NCSError probeFirstRow(bool withSecond) {
        const Row& first = rows_[0];
        const Row& second = rows_[1];
        if (!canProbe(first)) return NCS_SUCCESS;
        const auto asRow = [this](double bands) { return rowFromBands(bands, highThroughput_); };
        const float guess = steering_->firstStep();
        Probed firstAtGuess, secondAtGuess;
        NCSError status = probe(first, guess, true, firstAtGuess);
        const bool both = withSecond && canProbe(second);
        if (status == NCS_SUCCESS && both) status = probe(second, guess, true, secondAtGuess);
        if (status != NCS_SUCCESS) return status;
        if (firstAtGuess.half > 0 && secondAtGuess.half > 0)
            steering_->expectRest(secondAtGuess.half / firstAtGuess.half);
        steering_->probed(asRow(firstAtGuess.half), guess,
                          uint64_t{first.pixels.rowCount} * h_.width);
        float again = 0;
        if (!steering_->probeAgain(again)) return NCS_SUCCESS;
        Probed firstAgain, secondAgain;
        status = probe(first, again, false, firstAgain);
        if (status != NCS_SUCCESS) return status;
        steering_->probedAgain(asRow(firstAgain.all), asRow(firstAgain.half), again);
        if (!both) return NCS_SUCCESS;
        status = probe(second, again, false, secondAgain);
        if (status == NCS_SUCCESS)
            steering_->restProbed(asRow(secondAtGuess.half), asRow(secondAgain.half),
                                  asRow(secondAgain.all));
        return status;
    }

    // The first row, probed (with the second where both are in), started at the step
    // the probe points to; with the second where that is short, at the same step.
    NCSError startFirstRow(bool withSecond, bool pair) {
        NCSError status = steering_ ? probeFirstRow(withSecond) : NCS_SUCCESS;
        if (status != NCS_SUCCESS) return status;
        const float step = steering_ ? steering_->firstStep() : 0.0f;
        start(rows_[0], 0, step);
        if (pair) start(rows_[1], 1, step);
        return NCS_SUCCESS;
    }

    // Starts coding the row's tiles at step; a settled row checks them against
    // lossless coding in the same task. A row coded again outdates the
    // provisional start of the row below it, which then waits for this one to settle.
    void start(Row& row, uint32_t ty, float step, bool provisional = false) {
        Row& below = rows_[(ty + 1) % 2];
        if (below.provisional && below.ty == ty + 1 && below.step != step) dropCoding(below);
        dropCoding(row);
        row.ty = ty;
        row.step = step;
        row.settled = settledAtStart(ty);
        row.provisional = provisional;
        row.tiles.assign(ncs::tilesAcross(h_), {});
        row.checksums.assign(row.tiles.size(), 0);
        row.group = std::make_unique<ncs::TaskGroup>();
        const bool check = row.settled && steering_;
        for (uint32_t tx = 0; tx < row.tiles.size(); ++tx)
            row.group->submit(pool_, [this, &row, step, tx, ty, check] {
                std::vector<uint8_t>& tile = row.tiles[tx];
                NCSError coded = encodeOneTile(h_, highThroughput_, step, row.pixels, tx, ty,
                                               codecThreads_, tile);
                if (coded == NCS_SUCCESS && check)
                    coded = keepLosslessIfSmaller(h_, highThroughput_, row.pixels, tx, ty, step,
                                                  codecThreads_, screen_, tile);
                row.checksums[tx] = ncs::tileChecksum(tile.data(), tile.size());
                return coded;
            });
    }

    // A row not settled at its start is coded again while the steering asks, then
    // checked against lossless coding; its bytes then count, and step becomes the
    // next rows'.
    NCSError settle(Row& row, bool lastRow, float& step) {
        const uint64_t pixels = pixelsOf(row);
        if (!row.settled) {
            float again = 0;
            while (steering_->again(pixels, row.bytes(), row.step, lastRow, again)) {
                start(row, row.ty, again);
                NCSError status = row.group->wait();
                if (status != NCS_SUCCESS) return status;
            }
            NCSError status = keepLosslessWhereSmaller(row);
            if (status != NCS_SUCCESS) return status;
        }
        step = steering_->accept(pixels, row.bytes(), row.step);
        return NCS_SUCCESS;
    }

    // The first row of two, coded beside the short last row at one step, is coded
    // again with it while the steering asks, then checked against lossless coding and
    // kept; the last row, still coded at the first's step, is settled after it.
    NCSError settleWithShortLast(Row& first, Row& last, float& step) {
        float again = 0;
        for (;;) {
            NCSError status = last.group->wait();
            if (status != NCS_SUCCESS) return status;
            if (!steering_->againWithShortLast(first.bytes(), last.bytes(), first.step, again))
                break;
            start(first, first.ty, again);
            start(last, last.ty, again);
            status = first.group->wait();
            if (status != NCS_SUCCESS) return status;
        }
        NCSError status = keepLosslessWhereSmaller(first);
        if (status == NCS_SUCCESS)
            step = steering_->accept(pixelsOf(first), first.bytes(), first.step);
        return status;
    }

    // Once the row's step is settled, each of its tiles that lossless coding may
    // undercut is coded so too, and the smaller kept.
    NCSError keepLosslessWhereSmaller(Row& row) {
        row.group = std::make_unique<ncs::TaskGroup>();
        for (uint32_t tx = 0; tx < row.tiles.size(); ++tx)
            row.group->submit(pool_, [this, &row, tx] {
                std::vector<uint8_t>& tile = row.tiles[tx];
                NCSError kept = keepLosslessIfSmaller(h_, highThroughput_, row.pixels, tx, row.ty,
                                                      row.step, codecThreads_, screen_, tile);
                row.checksums[tx] = ncs::tileChecksum(tile.data(), tile.size());
                return kept;
            });
        return row.group->wait();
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
    const bool highThroughput_;
    std::unique_ptr<ncs::StepSteering> steering_;  // for lossy files only
    // Our choice: enough tasks to spread a row's first touches over the workers.
    static constexpr size_t kTouchChunk = size_t{1} << 20;
    LosslessScreen screen_;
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

// Releases the client; a file that Close did not complete is removed.
NCSError NCSEcwCompressFreeClient(NCSEcwCompressClient* client) {
    if (client == nullptr) return NCS_ERR_ARGUMENT;
    CompressorClient* wrapper = wrapperOf(client);
    delete wrapper->state;
    delete wrapper;
    return NCS_SUCCESS;
}

}  // extern "C"
