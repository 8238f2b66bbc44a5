#include "platform/ncs/decoding/view_lines.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "platform/ncs/container/limits.h"
#include "platform/ncs/ncs_ext.h"
#include "platform/ncs/container/samples.h"
#include "platform/ncs/runtime/status.h"

namespace ncs {

NCSError checkViewRequest(const ContainerHeader& h, const ViewRequest& r) {
    if (r.bands.size() != 1 && r.bands.size() != 3) return NCS_ERR_VIEW;
    for (uint32_t band : r.bands)
        if (band >= h.bandCount) return NCS_ERR_VIEW;
    if (r.right < r.left || r.bottom < r.top || r.right >= h.width || r.bottom >= h.height)
        return NCS_ERR_VIEW;
    return NCS_SUCCESS;
}

uint32_t chooseReduce(const ContainerHeader& h, const ViewRequest& r) {
    uint64_t width = uint64_t{r.right} - r.left + 1, height = uint64_t{r.bottom} - r.top + 1;
    uint32_t reduce = 0;
    while (reduce < h.levels && width >= (uint64_t{r.outWidth} << (reduce + 1)) &&
           height >= (uint64_t{r.outHeight} << (reduce + 1)))
        ++reduce;
    return reduce;
}

NCSError ViewLines::start(File& file, const ContainerHeader& h,
                          const std::vector<IndexEntry>& index, const ViewRequest& r,
                          RowBudget budget) {
    header_ = &h;
    file_ = &file;
    budget_ = budget;
    bands_ = r.bands;
    outWidth_ = r.outWidth;
    outHeight_ = r.outHeight;
    if (outWidth_ == 0 || outHeight_ == 0) return NCS_SUCCESS;
    uint32_t reduce = chooseReduce(h, r);
    columns_ =
        makeAxisTaps(r.left, r.right - r.left + 1, outWidth_, reduce, levelLength(h.width, reduce));
    rows_ = makeAxisTaps(r.top, r.bottom - r.top + 1, outHeight_, reduce,
                         levelLength(h.height, reduce));
    LevelArea area{columns_.begin, rows_.begin, columns_.end, rows_.end};
    mixEachTile_ = !columns_.identity && uint64_t{area.x1 - area.x0} >= 2 * uint64_t{outWidth_};
    decodedEnd_ = area.y0;
    // A plain copy across reads no table: a whole load of a wide file keeps none.
    if (columns_.identity) columns_.dropTables();
    decoder_.start(file, h, index, reduce, area);
    rowsInFlight_ = chooseRowsInFlight();
    decoder_.setRowsInFlight(rowsInFlight_);
    key_ = {{}, reduce, area.x0, area.x1, bands_, 0};
    return NCS_SUCCESS;
}

NCSError ViewLines::next(uint8_t* bgr) {
    if (failure_ != NCS_SUCCESS) return failure_;
    if (nextLine_ >= outHeight_) return NCS_ERR_PAST_END;
    if (outWidth_ > 0) {
        NCSError status = makeLine(nextLine_, bgr);
        if (status != NCS_SUCCESS) return failure_ = status;
    }
    ++nextLine_;
    return NCS_SUCCESS;
}

NCSError ViewLines::makeLine(uint32_t line, uint8_t* bgr) {
    uint32_t first = rows_.first[line];
    // Rows behind the line go before the next row of tiles is decoded.
    dropRowsBefore(first);
    NCSError status = decodeThrough(first + rows_.count[line]);
    if (status != NCS_SUCCESS) return status;
    for (size_t plane = 0; plane < bands_.size(); ++plane)
        scatter(plane, makePlane(plane, line), bgr);
    return NCS_SUCCESS;
}

// Rows come in bands of tile rows; those behind the current line are let go.
NCSError ViewLines::decodeThrough(uint32_t rowEnd) {
    while (decodedEnd_ < rowEnd) {
        SharedStrip strip;
        NCSError status = nextStrip(strip);
        if (status != NCS_SUCCESS) return status;
        decodedEnd_ = strip->y1;
        strips_.push_back(std::move(strip));
    }
    return NCS_SUCCESS;
}

// The next row of tiles is read and started on the pool, unless the cache has it. A
// row that the view only cuts is decoded over all its rows and kept, so that the
// next view of the file, a stripe further down, finds it decoded.
NCSError ViewLines::scheduleRow() {
    PendingRow row;
    // Rows of mixed columns belong to this view's output width alone.
    row.keep = !mixEachTile_ && !decoder_.coversWholeRow() &&
               tileRowCache().fits(decoder_.wholeRowBytes(bands_.size()));
    if (row.keep && foundInCache(row)) {
        // Moves past the row: with its bytes left to tasks, nothing is read.
        TileRowBytes skipped;
        NCSError status = decoder_.readRow(skipped, true);
        if (status == NCS_SUCCESS) pending_.push_back(std::move(row));
        return status;
    }
    row.bytes = std::make_unique<TileRowBytes>();
    const bool inParts = decodesInParts(row.keep);
    // Rows of mixed columns and parts of rows are never kept, so their bytes need
    // not be held.
    NCSError status = decoder_.readRow(
        *row.bytes, mixEachTile_ || inParts,
        inParts ? decoder_.partLines(bands_.size(), budget_.partBytes) : 0);
    if (status != NCS_SUCCESS) return status;
    startDecoding(std::move(row));
    return NCS_SUCCESS;
}

// Looks the next row up by its index entries, which also give the key and the
// checksums it is kept with when the cache does not have it.
bool ViewLines::foundInCache(PendingRow& row) {
    const IndexEntry* entries = decoder_.nextRowEntries();
    const size_t count = decoder_.tilesPerRow();
    row.key = key_;
    row.key.tileRow = decoder_.nextTileRow();
    row.key.content = digestRow(*header_, row.key.tileRow, entries, count);
    row.found = tileRowCache().find(row.key, *header_, *file_, entries, count);
    if (row.found) {
        row.keep = false;
        return true;
    }
    for (size_t k = 0; k < count; ++k) row.checksums.push_back(entries[k].checksum);
    return false;
}

// A row of tiles that is not kept is decoded in parts when its lines would take
// more than the budget's part and more than its share of what the view hands out:
// beside an output that the host holds, the row would be a large share of the
// load's memory. Rows of mixed columns are held at the output's width already. A
// row begun in parts goes on in parts, however little of it is left.
bool ViewLines::decodesInParts(bool keep) const {
    if (decoder_.partWayThroughRow()) return true;
    const uint64_t rest = decoder_.restOfRowBytes(bands_.size());
    const uint64_t output = uint64_t{3} * outWidth_ * outHeight_;
    return !mixEachTile_ && !keep && rest > budget_.partBytes &&
           rest > output / std::max<uint64_t>(budget_.shareOfOutput, 1);
}

// Enough rows of tiles in flight to give every core two tiles, so that a view of
// few tiles across keeps the cores busy to its end; two rows at least, unless one
// is beyond kLookAheadBytes, and more only while their decoded bytes stay within
// it. Parts of a row count as rows, one at a time unless two fit in the look-ahead.
uint32_t ViewLines::chooseRowsInFlight() const {
    const uint64_t tiles = std::max<uint64_t>(decoder_.tilesPerRow(), 1);
    const uint64_t rowBytes = std::max<uint64_t>(decoder_.wholeRowBytes(bands_.size()), 1);
    if (decodesInParts(false)) {
        const uint64_t parts = (rowBytes + budget_.partBytes - 1) / budget_.partBytes;
        return 2 * (rowBytes / parts) <= kLookAheadBytes ? 2 : 1;
    }
    // A row larger than the look-ahead alone (a whole load of a wide file) is decoded
    // only once the one before is handed out: the view then holds its output's width
    // once, not twice.
    if (!mixEachTile_ && rowBytes > kLookAheadBytes) return 1;
    uint64_t rows = std::clamp<uint64_t>((2 * uint64_t{usableCores()} + tiles - 1) / tiles, 2,
                                         kMaxRowsInFlight);
    while (rows > 2 && rows * rowBytes > kLookAheadBytes) --rows;
    return uint32_t(rows);
}

void ViewLines::startDecoding(PendingRow row) {
    // The view's rows in flight share the pool, a worker per core; the calling
    // thread hands out lines, and decodes only the tiles of the row it waits for.
    if (!pool_)
        pool_ = std::make_unique<WorkerPool>(unsigned(
            std::min<uint64_t>(usableCores(), uint64_t{rowsInFlight_} * decoder_.tilesPerRow())));
    row.decoding = std::make_shared<Strip>();
    row.group = std::make_unique<TaskGroup>();
    pending_.push_back(std::move(row));
    PendingRow& queued = pending_.back();
    decoder_.decodeRow(*pool_, *queued.group, *queued.bytes, bands_, queued.keep, *queued.decoding,
                       mixEachTile_ ? &columns_ : nullptr);
}

// The rows after the next are started before the next is waited for, so the pool
// decodes ahead of the lines handed out.
NCSError ViewLines::nextStrip(SharedStrip& strip) {
    while (pending_.size() < rowsInFlight_ && !decoder_.finished()) {
        NCSError status = scheduleRow();
        if (status != NCS_SUCCESS) return status;
    }
    if (pending_.empty()) return fail(NCS_ERR_CORRUPT, "the view ran out of tiles");
    PendingRow& row = pending_.front();
    NCSError status = row.group ? row.group->wait() : NCS_SUCCESS;
    if (status != NCS_SUCCESS) return status;
    // The codestreams go with the strip into the cache, to be compared on a hit.
    if (row.keep)
        tileRowCache().keep(row.key, *header_, SharedRowBytes(std::move(row.bytes)),
                            std::move(row.checksums), row.decoding);
    strip = row.found ? std::move(row.found) : std::move(row.decoding);
    pending_.pop_front();
    return NCS_SUCCESS;
}

void ViewLines::dropRowsBefore(uint32_t row) {
    while (!strips_.empty() && strips_.front()->y1 <= row) strips_.pop_front();
}

const Strip* ViewLines::stripOf(uint32_t row) const {
    for (const SharedStrip& strip : strips_)
        if (row >= strip->y0 && row < strip->y1) return strip.get();
    return nullptr;
}

const uint8_t* ViewLines::levelRow(size_t plane, uint32_t row) const {
    return stripOf(row)->row(plane, row);
}

// One output line of one plane from rows whose columns are mixed already.
const uint8_t* ViewLines::mixedPlane(size_t plane, uint32_t line) {
    uint32_t first = rows_.first[line], count = rows_.count[line];
    mixed_.assign(outWidth_, 0.0f);
    plane_.resize(outWidth_);
    for (uint32_t k = 0; k < count; ++k) {
        const float* row = stripOf(first + k)->mixedRow(plane, first + k);
        const float weight = rows_.weight(line, k);
        for (uint32_t j = 0; j < outWidth_; ++j) mixed_[j] += weight * row[j];
    }
    toBytes(mixed_.data(), plane_.data(), outWidth_);
    return plane_.data();
}

// One output line of one plane: down the rows first, then across. A line that is
// one decoded row as it stands is used in place.
const uint8_t* ViewLines::makePlane(size_t plane, uint32_t line) {
    if (mixEachTile_) return mixedPlane(plane, line);
    uint32_t first = rows_.first[line], count = rows_.count[line];
    if (count == 1 && columns_.identity) return levelRow(plane, first);
    // Sized when first needed: a line that is a decoded row as it stands needs neither.
    plane_.resize(outWidth_);
    if (count == 1) {
        mixColumns(levelRow(plane, first));
        return plane_.data();
    }
    mixed_.assign(columns_.end - columns_.begin, 0.0f);
    for (uint32_t k = 0; k < count; ++k) {
        const uint8_t* row = levelRow(plane, first + k);
        const float weight = rows_.weight(line, k);
        for (size_t x = 0; x < mixed_.size(); ++x) mixed_[x] += weight * row[x];
    }
    mixColumns(mixed_.data());
    return plane_.data();
}

template <typename Sample>
void ViewLines::mixColumns(const Sample* row) {
    const uint32_t base = columns_.begin;
    if (columns_.identity) {
        for (uint32_t j = 0; j < outWidth_; ++j) plane_[j] = toByte(float(row[j]));
        return;
    }
    for (uint32_t j = 0; j < outWidth_; ++j)
        plane_[j] = toByte(columns_.mix(j, row + (columns_.first[j] - base)));
}

// Grey goes to all three bytes; red, green and blue planes to bytes 2, 1 and 0.
void ViewLines::scatter(size_t plane, const uint8_t* values, uint8_t* bgr) const {
    if (bands_.size() == 1) {
        for (uint32_t j = 0; j < outWidth_; ++j)
            bgr[3 * j] = bgr[3 * j + 1] = bgr[3 * j + 2] = values[j];
        return;
    }
    uint8_t* out = bgr + (2 - plane);
    for (uint32_t j = 0; j < outWidth_; ++j) out[3 * j] = values[j];
}

}  // namespace ncs
