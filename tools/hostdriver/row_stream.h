// The host's row callback for a load that keeps no bitmap: each delivered row handed on
// as it comes (to an image file being written), with the filter held to delivering
// every row of each call once, in order, inside the image. Memory does not grow with
// the image's height.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "host/records.h"
#include "tools/hostdriver/filter_driver.h"
#include "tools/hostdriver/row_store.h"

namespace hostdriver {

// Takes the next row's 3 × width bytes; false stops the load (the taker failed).
using RowTaker = std::function<bool(const uint8_t* line)>;

class RowStream {
public:
    // Rows of the bitmap's width and height, in order from the top, to take.
    RowStream(BitmapRecord* bitmap, RowTaker take, StopCheck stop = {});

    // The callback for LoadRequest.rowCallback, with the stream as its user data.
    static int32_t callback(FileInfoRecord* info, BitmapRecord* bitmap, uint8_t* line,
                            uint32_t flags, int32_t row, int32_t lineCount, void* userData);

    // The rows the next fltLoad call is to deliver.
    void expect(RowArea area);
    // After one fltLoad call that returned FILTER_SUCCESS: empty when every expected
    // row came, else why not.
    std::string shortfall() const;
    // Why the stream stopped the load, or empty; empty too when the taker failed, whose
    // own failure is the story.
    const std::string& refusal() const { return refusal_; }
    // Rows taken so far.
    uint64_t taken() const { return taken_; }

private:
    int32_t pass(BitmapRecord* bitmap, const uint8_t* line, int32_t row, int32_t lineCount);
    int32_t refuse(const std::string& reason);

    BitmapRecord* bitmap_;
    uint32_t height_;
    RowTaker take_;
    StopCheck stop_;
    int64_t first_ = 0;
    int64_t next_ = 0;
    int64_t end_ = 0;
    uint64_t taken_ = 0;
    std::string refusal_;
};

// fltLoad of the whole image, or in stripes of stripeRows rows from the top down,
// through stream. Stops at the first call that fails.
LoadOutcome loadRows(const FilterDriver& filter, const std::filesystem::path& file, FileInfoRecord& info,
                     BitmapRecord* bitmap, uint32_t stripeRows, RowStream& stream);

}  // namespace hostdriver
