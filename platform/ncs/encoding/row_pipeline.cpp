#include "platform/ncs/encoding/row_pipeline.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "platform/ncs/encoding/line_gate.h"
#include "platform/ncs/encoding/line_source.h"
#include "platform/ncs/encoding/lossless_screen.h"
#include "platform/ncs/encoding/output.h"
#include "platform/ncs/encoding/rate_control.h"
#include "platform/ncs/encoding/rate_probe.h"
#include "platform/ncs/encoding/tile_encoder.h"
#include "platform/ncs/runtime/worker_pool.h"

namespace ncs {
namespace {

bool isLossy(const ContainerHeader& h) { return h.transform == Transform::Irreversible97; }

// Rows of tiles move through the save while the calling thread takes the lines of
// the next, the one part that cannot be shared. A row starts as soon as its lines are
// in, planned from a probe of them and the rows before it; an image of two rows, whose
// second is the whole rest, takes both rows' lines first and probes both. Rows are
// written in order as they end; at most two rows of pixels are held.
class RowPipeline {
   public:
    RowPipeline(NCSEcwCompressClient* client, const NCSEcwCompressClient& settings,
                BlockCoder coder, ContainerHeader& header, File& output)
        : output_(output),
          header_(header),
          h_(header),
          source_(client, settings),
          cores_(usableCores()),
          codecThreads_(codecThreads(tilesAcross(h_), cores_)),
          coder_(coder),
          // Probes of classic rows are high-throughput where the build has it: a
          // fraction of the cost, and their bytes against the rows' are measured.
          probeCoder_(haveHighThroughput() ? BlockCoder::highThroughput : coder_),
          // Two rows in flight; the calling thread takes lines, and codes only the
          // tasks of a row it waits for that no worker has taken.
          pool_(unsigned(std::min<uint64_t>(cores_ - 1, 2 * uint64_t{tilesAcross(h_)}))) {
        index_.reserve(h_.tileCount);
        if (isLossy(h_)) {
            const double raw = double(h_.width) * h_.height * h_.bandCount;
            const double target = raw / settings.targetCompressionRatio;
            rate_ = std::make_unique<RateControl>(
                target - double(tilesOffset(h_)), uint64_t{h_.width} * h_.height,
                settings.targetCompressionRatio,
                probeCoder_ == coder_ ? 1.0 : kHtOverClassicBytes);
        }
    }

    NCSError run() {
        const uint32_t down = tilesDown(h_);
        const bool bothFirst = rate_ && down == 2;
        NCSError status = source_.takeFirstLine();
        if (status != NCS_SUCCESS) return status;
        prepareRows();
        status = take(0);
        if (status == NCS_SUCCESS && bothFirst) status = take(1);
        // The first row's plan and start, on a worker; waited for before the rows go.
        TaskGroup firstRow;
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
        RowPlan plan;
        TileRowPixels pixels;
        TaskGroup pages;  // the workers' first touches of the pixels, or their release
        LineGate gate;    // how far the pixels' lines have come in
        std::vector<std::vector<uint8_t>> tiles;
        std::vector<size_t> lossy;        // each tile's bytes at the step, before the floor
        std::vector<uint32_t> checksums;  // each taken by the worker that codes its tile
        std::unique_ptr<LosslessScreen> screen;  // as the rows written before it tell
        // Declared last: it waits for its tasks before what they use goes.
        std::unique_ptr<TaskGroup> group;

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
    bool isLast(uint32_t ty) const { return ty + 1 == tilesDown(h_); }

    // The row's probe at step, its lines all in: a small part of the row's coding. A
    // quarter of its columns on the classic path, where a miss costs a slow coding
    // again; an eighth on the high-throughput one.
    NCSError probe(const Row& row, float step, Coding& probed) {
        const uint32_t part = coder_ == BlockCoder::classic ? 4 : 8;
        return probeRow(h_, row.pixels, row.ty, step, probeCoder_, part, codecThreads_,
                             pool_, probed);
    }

    // Probes (unless probed is already of it at the step the rows are planned at),
    // plans and starts a row whose lines are in.
    NCSError planAndStart(Row& row, Coding probed = {}) {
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
        Coding own, rest;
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
                                Coding* restProbe = nullptr) {
        if (!RateControl::probeAgain(row.plan)) return NCS_SUCCESS;
        Coding again;
        NCSError status = probe(row, row.plan.step, again);
        if (status == NCS_SUCCESS && rest) status = probe(*rest, row.plan.step, *restProbe);
        if (status == NCS_SUCCESS)
            row.plan = rate_->planAgain(row.plan, again, rest ? *restProbe : Coding{});
        return status;
    }

    // Starts coding the row's tiles at step, each checked against lossless coding in
    // the same task.
    void start(Row& row, float step) {
        dropCoding(row);
        row.tiles.assign(tilesAcross(h_), {});
        row.lossy.assign(row.tiles.size(), 0);
        row.checksums.assign(row.tiles.size(), 0);
        row.screen = std::make_unique<LosslessScreen>(screened_);
        row.group = std::make_unique<TaskGroup>();
        const uint32_t ty = row.ty;
        const bool floor = rate_ != nullptr;
        for (uint32_t tx = 0; tx < row.tiles.size(); ++tx)
            row.group->submit(pool_, [this, &row, step, tx, ty, floor] {
                std::vector<uint8_t>& tile = row.tiles[tx];
                NCSError coded = encodeTileWith(coder_, h_, step, row.pixels, tx, ty,
                                                     codecThreads_, tile);
                row.lossy[tx] = tile.size();
                if (coded == NCS_SUCCESS && floor)
                    coded = keepLosslessIfSmaller(h_, coder_ == BlockCoder::highThroughput,
                                                  row.pixels, tx, ty, step, codecThreads_,
                                                  *row.screen, tile);
                row.checksums[tx] = tileChecksum(tile.data(), tile.size());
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
                if (std::optional<RowPlan> moved = rate_->replanNewest(next.plan)) {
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
    // pages, a chunk a task, so that the calling thread only takes lines. The first
    // row's are done when its lines are taken (the calling thread helps), the
    // second's beside those lines.
    void prepareRows() {
        for (uint32_t ty = 0; ty < std::min(2u, tilesDown(h_)); ++ty) {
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

    // A row's pixels that no later row takes are given back by a worker, for the
    // same reason.
    void releasePixels(Row& row) {
        row.pages.submit(pool_, [&row] {
            row.pixels.bytes = UnfilledBytes();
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
                index_.empty() ? tilesOffset(h_) : index_.back().offset + index_.back().length;
            NCSError status = writeAt(output_, offset, tile.data(), tile.size());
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
        encodeIndex(h_, index_, bytes);
        NCSError status = writeAt(output_, kHeaderSize, bytes.data(), bytes.size());
        header_.fileLength = index_.back().offset + index_.back().length;
        return status == NCS_SUCCESS ? writeHeader(output_, header_) : status;
    }

    File& output_;
    ContainerHeader& header_;  // its file length set when the file is complete
    const ContainerHeader& h_;
    LineSource source_;
    std::vector<IndexEntry> index_;
    const unsigned cores_;
    const unsigned codecThreads_;
    const BlockCoder coder_;
    const BlockCoder probeCoder_;
    std::unique_ptr<RateControl> rate_;  // for lossy files only
    // Our choice: enough tasks to spread a row's first touches over the workers.
    static constexpr size_t kTouchChunk = size_t{1} << 20;
    ScreenHistory screened_;  // what the rows written have shown of lossless coding
    WorkerPool pool_;
    // After the pool: a row's group waits for its tasks before the pool stops.
    Row rows_[2];
};

}  // namespace

NCSError encodeImage(NCSEcwCompressClient* client, const NCSEcwCompressClient& settings,
                     BlockCoder coder, ContainerHeader& header, File& output) {
    RowPipeline pipeline(client, settings, coder, header, output);
    return pipeline.run();
}

}  // namespace ncs
