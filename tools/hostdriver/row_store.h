// The host's row callback: each delivered row stored into the bitmap, with the filter
// held to delivering every row of each call once, inside the bitmap. What went wrong
// comes back as text for the caller to show.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host/records.h"
#include "host/results.h"
#include "tools/hostdriver/filter_driver.h"

namespace hostdriver {

// Rows stored so far and rows in all, after each stored row.
using ProgressHook = std::function<void(uint64_t stored, uint32_t total)>;
// Asked before each row is stored; true stops the load (the host was told to give up).
using StopCheck = std::function<bool()>;

// What one call of the row callback breaks of the host's rules, in words (empty when it
// keeps them): the bitmap the host gave, one row a call, a row inside the stripe
// [first, end) and the bitmap. Whether a row comes twice or out of order is the
// caller's to say, since only it knows what came before.
std::string rowCallBreach(const BitmapRecord* expected, const BitmapRecord* given, int32_t lineCount, int32_t row,
                          int64_t first, int64_t end, uint32_t height);

class RowStore {
public:
    // Rows of 3 × the bitmap's width bytes, into the bitmap as the kernel made it.
    explicit RowStore(BitmapRecord* bitmap, ProgressHook progress = {}, StopCheck stop = {});

    // The callback for LoadRequest.rowCallback, with the store as its user data.
    static int32_t callback(FileInfoRecord* info, BitmapRecord* bitmap, uint8_t* line,
                            uint32_t flags, int32_t row, int32_t lineCount, void* userData);

    // The rows the next fltLoad call is to deliver.
    void expect(RowArea area);
    // After one fltLoad call that returned FILTER_SUCCESS: empty when every expected
    // row came, else why not ("delivered row 4 twice").
    std::string shortfall() const;
    // Why the store stopped the load, or empty.
    const std::string& refusal() const { return refusal_; }
    // The flags each bitmap row came with, 0 for a row not delivered.
    const std::vector<uint32_t>& flags() const { return flags_; }

    // What the callback returns to stop a load whose rows do not fit the bitmap.
    static constexpr int32_t kRowRefused = 0;

private:
    int32_t store(BitmapRecord* bitmap, const uint8_t* line, uint32_t flags, int32_t row,
                  int32_t lineCount);
    int32_t refuse(const std::string& reason);

    BitmapRecord* bitmap_;
    uint32_t width_;
    uint32_t height_;
    std::vector<uint8_t> seen_;
    std::vector<uint32_t> flags_;
    ProgressHook progress_;
    StopCheck stop_;
    int32_t first_ = 0;
    uint32_t count_ = 0;
    uint32_t delivered_ = 0;
    uint64_t stored_ = 0;
    std::string refusal_;
};

// The result of a whole load, and what the host saw go wrong when the filter succeeded
// but broke the host's rules (empty otherwise).
struct LoadOutcome {
    int32_t result = 0;
    std::string fault;
};

// loadArea for the whole image (stripeRows 0), or for stripes of stripeRows rows from
// the top down until one fails or breaks the host's rules.
LoadOutcome forEachArea(uint32_t height, uint32_t stripeRows, const std::function<LoadOutcome(RowArea)>& loadArea);

// The loads of forEachArea through a row callback's owner (RowStore, RowStream): each
// call told what to expect, and its refusal or shortfall taken as the outcome's fault.
template <typename Watcher>
LoadOutcome loadAreas(const FilterDriver& filter, const std::filesystem::path& file,
                      FileInfoRecord& info, BitmapRecord* bitmap, uint32_t stripeRows,
                      Watcher& watcher) {
    return forEachArea(bitmap->height, stripeRows, [&](RowArea area) {
        watcher.expect(area);
        LoadOutcome outcome{filter.load(file, info, bitmap, Watcher::callback, &watcher, area), ""};
        outcome.fault = !watcher.refusal().empty() ? watcher.refusal()
                        : outcome.result == FILTER_SUCCESS ? watcher.shortfall()
                                                           : "";
        return outcome;
    });
}

// fltLoad of the whole image in one call, or in stripes of stripeRows rows from the top
// to the bottom, into a bitmap of info's size. Stops at the first call that fails, and
// when stop says so, by refusing the next row.
LoadOutcome loadBitmap(const FilterDriver& filter, const std::filesystem::path& file,
                       FileInfoRecord& info, BitmapRecord* bitmap, uint32_t stripeRows,
                       ProgressHook progress = {}, StopCheck stop = {});

}  // namespace hostdriver
