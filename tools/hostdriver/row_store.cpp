/*
 * Checks each row a filter delivers through the callback and copies it into the host's bitmap,
 * keeping any breach as a sentence. loadBitmap builds one store for the whole load; for each area,
 * loadAreas calls expect, lets the filter call back into store, then takes the refusal or
 * shortfall as the fault. expect must come before each load, since it sets the window and zeroes
 * the count that shortfall compares. Seen marks, flags and the progress count carry on across
 * stripes.
 */
#include "tools/hostdriver/row_store.h"

#include <algorithm>
#include <cstring>

#include "host/results.h"

namespace fs = std::filesystem;

namespace hostdriver {

std::string rowCallBreach(const BitmapRecord* expected, const BitmapRecord* given, int32_t lineCount, int32_t row,
                          int64_t first, int64_t end, uint32_t height) {
    if (given != expected) return "handed the row callback another bitmap";
    if (lineCount != 1) return "delivered " + std::to_string(lineCount) + " rows in one call";
    // With first at 0 or more, a negative row fails the first test, before the cast could make it
    // a huge unsigned number. For first 16 and end 32, row 32 is refused as outside rows 16 to 31.
    if (row < first || int64_t{row} >= end || uint32_t(row) >= height)
        return "delivered row " + std::to_string(row) + ", outside rows " + std::to_string(first) + " to " +
               std::to_string(end - 1);
    return "";
}

RowStore::RowStore(BitmapRecord* bitmap, ProgressHook progress, StopCheck stop)
    : bitmap_(bitmap),
      width_(bitmap->width),
      height_(bitmap->height),
      seen_(height_, 0),
      flags_(height_, 0),
      progress_(std::move(progress)),
      stop_(std::move(stop)) {}

int32_t RowStore::callback(FileInfoRecord*, BitmapRecord* bitmap, uint8_t* line, uint32_t flags,
                           int32_t row, int32_t lineCount, void* userData) {
    return static_cast<RowStore*>(userData)->store(bitmap, line, flags, row, lineCount);
}

void RowStore::expect(RowArea area) {
    first_ = area.firstRow;
    count_ = area.rowCount;
    delivered_ = 0;
}

std::string RowStore::shortfall() const {
    // Comparing counts is enough: store refuses repeats and rows outside the window, so count_
    // stored rows are count_ different ones, in whatever order they came.
    if (delivered_ == count_) return "";
    return "delivered " + std::to_string(delivered_) + " of " + std::to_string(count_) + " rows";
}

int32_t RowStore::store(BitmapRecord* bitmap, const uint8_t* line, uint32_t flags, int32_t row,
                        int32_t lineCount) {
    if (stop_ && stop_()) return refuse("was stopped by the host");
    std::string breach = rowCallBreach(bitmap_, bitmap, lineCount, row, first_, int64_t{first_} + count_, height_);
    if (!breach.empty()) return refuse(breach);
    auto index = static_cast<uint32_t>(row);
    if (seen_[index]) return refuse("delivered row " + std::to_string(row) + " twice");
    seen_[index] = 1;
    flags_[index] = flags;
    std::memcpy(bitmapRow(bitmap_, index), line, size_t{3} * width_);
    ++delivered_;
    if (progress_) progress_(++stored_, height_);
    return FILTER_SUCCESS;
}

int32_t RowStore::refuse(const std::string& reason) {
    refusal_ = reason;
    return kRowRefused;
}

LoadOutcome forEachArea(uint32_t height, uint32_t stripeRows, const std::function<LoadOutcome(RowArea)>& loadArea) {
    if (stripeRows == 0) return loadArea(RowArea{false, 0, height});
    LoadOutcome outcome{FILTER_SUCCESS, ""};
    // first + count never passes the height, which strideOf keeps within int32_t.
    for (uint32_t first = 0, count = 0; first < height && outcome.fault.empty() &&
                                        outcome.result == FILTER_SUCCESS;
         first += count) {
        // The last stripe takes what is left: height 10 in stripes of 4 gives rows 0 to 3, 4 to 7,
        // then 8 and 9.
        count = std::min(height - first, stripeRows);
        outcome = loadArea(RowArea{true, static_cast<int32_t>(first), count});
    }
    return outcome;
}

LoadOutcome loadBitmap(const FilterDriver& filter, const fs::path& file, FileInfoRecord& info,
                       BitmapRecord* bitmap, uint32_t stripeRows, ProgressHook progress,
                       StopCheck stop) {
    RowStore store(bitmap, std::move(progress), std::move(stop));
    return loadAreas(filter, file, info, bitmap, stripeRows, store);
}

}  // namespace hostdriver
