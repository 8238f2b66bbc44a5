/*
 * Passes a filter's rows on to a taker one at a time instead of storing them, so they must arrive
 * strictly in order. expect sets the range for each load call, pass checks every row against the
 * next one due, and shortfall measures how far the range got.
 */
#include "tools/hostdriver/row_stream.h"

#include "host/results.h"

namespace hostdriver {

RowStream::RowStream(BitmapRecord* bitmap, RowTaker take, StopCheck stop)
    : bitmap_(bitmap), height_(bitmap->height), take_(std::move(take)), stop_(std::move(stop)) {}

int32_t RowStream::callback(FileInfoRecord*, BitmapRecord* bitmap, uint8_t* line, uint32_t, int32_t row,
                            int32_t lineCount, void* userData) {
    return static_cast<RowStream*>(userData)->pass(bitmap, line, row, lineCount);
}

void RowStream::expect(RowArea area) {
    first_ = area.firstRow;
    next_ = area.firstRow;
    end_ = int64_t{area.firstRow} + area.rowCount;
}

std::string RowStream::shortfall() const {
    if (next_ == end_) return "";
    return "delivered " + std::to_string(next_ - first_) + " of " + std::to_string(end_ - first_) + " rows";
}

int32_t RowStream::pass(BitmapRecord* bitmap, const uint8_t* line, int32_t row, int32_t lineCount) {
    if (stop_ && stop_()) return refuse("was stopped by the host");
    std::string breach = rowCallBreach(bitmap_, bitmap, lineCount, row, first_, end_, height_);
    if (!breach.empty()) return refuse(breach);
    // Rows below first_ are already refused above, so a row under next_ has been taken before. If
    // row 4 is due, row 3 came twice and row 5 came too early.
    if (row < next_) return refuse("delivered row " + std::to_string(row) + " twice");
    if (row != next_)
        return refuse("delivered row " + std::to_string(row) + " where row " + std::to_string(next_) +
                      " was next");
    // No reason is recorded when the taker declines, so refusal stays empty and loadAreas reports
    // the filter's own result. next_ has not moved, so the declined row is not counted as
    // delivered.
    if (!take_(line)) return RowStore::kRowRefused;
    ++next_;
    ++taken_;
    return FILTER_SUCCESS;
}

int32_t RowStream::refuse(const std::string& reason) {
    refusal_ = reason;
    return RowStore::kRowRefused;
}

LoadOutcome loadRows(const FilterDriver& filter, const std::filesystem::path& file, FileInfoRecord& info,
                     BitmapRecord* bitmap, uint32_t stripeRows, RowStream& stream) {
    return loadAreas(filter, file, info, bitmap, stripeRows, stream);
}

}  // namespace hostdriver
