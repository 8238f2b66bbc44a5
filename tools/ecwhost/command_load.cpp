#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/results.h"
#include "tools/ecwhost/commands.h"
#include "tools/ecwhost/errors.h"
#include "tools/ecwhost/filter_calls.h"
#include "tools/ecwhost/host_text.h"
#include "tools/ecwhost/image_io.h"
#include "tools/ecwhost/pending_output.h"
#include "tools/ecwhost/progress.h"

namespace {

// What the row callback returns to stop a load whose rows do not fit the bitmap.
constexpr int32_t kRowRefused = 0;

// Stores each delivered row in the bitmap and holds the filter to delivering every row of
// each call once, inside the bitmap.
class RowStore {
public:
    RowStore(BitmapRecord* bitmap, ImageSize size, Progress& progress)
        : bitmap_(bitmap), size_(size), seen_(size.height, 0), progress_(progress) {}

    static int32_t callback(FileInfoRecord*, BitmapRecord* bitmap, uint8_t* line, uint32_t,
                            int32_t row, int32_t lineCount, void* userData) {
        return static_cast<RowStore*>(userData)->store(bitmap, line, row, lineCount);
    }

    // The rows the next fltLoad call is to deliver.
    void expect(RowArea area) {
        first_ = area.firstRow;
        count_ = area.rowCount;
        delivered_ = 0;
    }

    // After one fltLoad call: throws unless it succeeded with every expected row.
    void finishCall(int32_t result, const fs::path& file) const {
        if (!refusal_.empty()) throw filterError(displayName(file) + ": fltLoad " + refusal_);
        if (result != FILTER_SUCCESS) throwFilterFailure("fltLoad", file, result);
        if (delivered_ != count_)
            throw filterError(displayName(file) + ": fltLoad delivered " + std::to_string(delivered_) +
                              " of " + std::to_string(count_) + " rows");
    }

private:
    int32_t store(BitmapRecord* bitmap, const uint8_t* line, int32_t row, int32_t lineCount) {
        if (bitmap != bitmap_) return refuse("handed the row callback another bitmap");
        if (lineCount != 1) return refuse("delivered " + std::to_string(lineCount) + " rows in one call");
        if (row < first_ || int64_t{row} >= int64_t{first_} + count_)
            return refuse("delivered row " + std::to_string(row) + ", outside rows " + std::to_string(first_) +
                          " to " + std::to_string(int64_t{first_} + count_ - 1));
        auto index = static_cast<uint32_t>(row);
        if (seen_[index]) return refuse("delivered row " + std::to_string(row) + " twice");
        seen_[index] = 1;
        std::memcpy(bitmapRow(bitmap_, index), line, size_t{3} * size_.width);
        ++delivered_;
        progress_.update(++stored_, size_.height);
        return FILTER_SUCCESS;
    }

    int32_t refuse(const std::string& reason) {
        refusal_ = reason;
        return kRowRefused;
    }

    BitmapRecord* bitmap_;
    ImageSize size_;
    std::vector<uint8_t> seen_;
    Progress& progress_;
    int32_t first_ = 0;
    uint32_t count_ = 0;
    uint32_t delivered_ = 0;
    uint64_t stored_ = 0;
    std::string refusal_;
};

ImageFormat outputFormat(const fs::path& output) {
    std::optional<ImageFormat> format = formatFromExtension(output);
    if (!format) throw UsageError(displayName(output) + ": name the output " + outputExtensions());
    if (!formatBuiltIn(*format))
        throw UsageError(std::string(formatName(*format)) + " is not built into this program; it writes " +
                         builtInFormats());
    return *format;
}

// One whole-image call, or stripes of stripeRows rows from the top to the bottom.
void loadBitmap(const FilterPlugin& filter, const Options& options, FileInfoRecord& info,
                BitmapRecord* bitmap, ImageSize size) {
    const fs::path& file = options.files[0];
    Progress progress(options.progress, "loading " + displayName(file) + ":");
    RowStore store(bitmap, size, progress);
    auto load = [&](RowArea area) {
        store.expect(area);
        store.finishCall(loadRows(filter, file, info, bitmap, RowStore::callback, &store, area), file);
    };
    if (options.stripeRows == 0) return load(RowArea{false, 0, size.height});
    // first + count never passes the height, which rowStride keeps within int32_t.
    for (uint32_t first = 0, count = 0; first < size.height; first += count) {
        count = std::min(size.height - first, options.stripeRows);
        load(RowArea{true, static_cast<int32_t>(first), count});
    }
}

}  // namespace

int runLoad(const Options& options, const FilterPlugin& filter) {
    const fs::path& output = options.files[1];
    ImageFormat format = outputFormat(output);
    const fs::path& input = options.files[0];
    FileInfoRecord info = describeFile(filter, input, proportionalRequest(filter, input, options.size));
    ImageSize size{info.width, info.height};
    HostBitmap bitmap = createBitmap(size, ORIENTATION_TOP_DOWN);
    loadBitmap(filter, options, info, bitmap.get(), size);

    PendingOutput pending(output);
    writeImage(pending.path(), format, size, [&](uint32_t y) { return bitmapRow(bitmap.get(), y); });
    pending.commit();
    std::printf("loaded %s: %u x %u into %s (%s)\n", displayName(input).c_str(), size.width,
                size.height, displayName(output).c_str(), formatName(format));
    return kExitSuccess;
}
