#include "tools/ecwhost/filter_calls.h"

#include <string>

#include "host/results.h"
#include "tools/ecwhost/errors.h"
#include "tools/ecwhost/host_text.h"
#include "tools/ecwhost/result_names.h"

namespace {

void check(const char* entry, const fs::path& file, int32_t result) {
    if (result != FILTER_SUCCESS) throwFilterFailure(entry, file, result);
}

}  // namespace

hostdriver::FilterDriver driverOf(const FilterPlugin& filter) {
    return hostdriver::FilterDriver(
        {filter.info, filter.load, filter.save, filter.getDimension, filter.enumDimensions});
}

void throwFilterFailure(const char* entry, const fs::path& file, int32_t result) {
    throw filterError(displayName(file) + ": " + entry + " failed with " + describeResult(result));
}

FileInfoRecord describeFile(const FilterPlugin& filter, const fs::path& file, ImageSize requested) {
    FileInfoRecord info{};
    int32_t result = FILTER_SUCCESS;
    try {
        result = driverOf(filter).describe(file, requested, info);
    } catch (const hostdriver::DriverError& error) {
        throw ioError(error.what());  // the host's own failure to open the file
    }
    check("fltInfo", file, result);
    return info;
}

Dimensions fileDimensions(const FilterPlugin& filter, const fs::path& file) {
    Dimensions dimensions;
    check("fltEnumDimensions", file, driverOf(filter).dimensions(file, dimensions));
    return dimensions;
}

ImageSize proportionalRequest(const FilterPlugin& filter, const fs::path& file, ImageSize requested) {
    if ((requested.width == 0) == (requested.height == 0)) return requested;
    ImageSize full = fileDimensions(filter, file).full;
    if (full.width == 0 || full.height == 0) return requested;
    auto follow = [](uint32_t given, uint32_t fullGiven, uint32_t fullOther) {
        uint64_t side = (uint64_t{given} * fullOther + fullGiven / 2) / fullGiven;
        return static_cast<uint32_t>(side < 1 ? 1 : side > fullOther ? fullOther : side);
    };
    if (requested.height == 0) return {requested.width, follow(requested.width, full.width, full.height)};
    return {follow(requested.height, full.height, full.width), requested.height};
}

void loadBitmapRows(const FilterPlugin& filter, const fs::path& file, FileInfoRecord& info,
                    BitmapRecord* bitmap, uint32_t stripeRows, hostdriver::ProgressHook progress) {
    hostdriver::LoadOutcome outcome =
        hostdriver::loadBitmap(driverOf(filter), file, info, bitmap, stripeRows, std::move(progress));
    if (!outcome.fault.empty()) throw filterError(displayName(file) + ": fltLoad " + outcome.fault);
    check("fltLoad", file, outcome.result);
}

void saveBitmap(const FilterPlugin& filter, const fs::path& destination, BitmapRecord* bitmap,
                int32_t factor) {
    check("fltSave", destination, driverOf(filter).save(destination, bitmap, factor));
}
