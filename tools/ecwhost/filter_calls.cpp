#include "tools/ecwhost/filter_calls.h"

#include <string>

#include "host/results.h"
#include "tools/ecwhost/errors.h"
#include "tools/ecwhost/host_text.h"
#include "tools/ecwhost/result_names.h"

namespace {

constexpr int32_t kStripeMode = 1;
constexpr int32_t kWholeImageMode = 0;
constexpr int32_t kSaveBitsPerPixel = 24;

void check(const char* entry, const fs::path& file, int32_t result) {
    if (result != FILTER_SUCCESS) throwFilterFailure(entry, file, result);
}

}  // namespace

void throwFilterFailure(const char* entry, const fs::path& file, int32_t result) {
    throw filterError(displayName(file) + ": " + entry + " failed with " + describeResult(result));
}

FileInfoRecord describeFile(const FilterPlugin& filter, const fs::path& file, ImageSize requested) {
    std::u16string name = hostName(file);
    HostFile handle = openHostFile(file);
    FileInfoRecord info{};
    InfoRequest request{};
    request.fileName = name.c_str();
    request.fileHandle = handle.get();
    request.info = &info;
    request.requestedWidth = requested.width;
    request.requestedHeight = requested.height;
    check("fltInfo", file, filter.info(&request));
    return info;
}

Dimensions fileDimensions(const FilterPlugin& filter, const fs::path& file) {
    std::u16string name = hostName(file);
    uint32_t size[2] = {0, 0};
    Dimensions dimensions;
    EnumDimensionsRequest request{};
    request.fileName = name.c_str();
    request.outSize = size;
    request.outCount = &dimensions.count;
    check("fltEnumDimensions", file, filter.enumDimensions(&request));
    dimensions.full = {size[0], size[1]};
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

int32_t loadRows(const FilterPlugin& filter, const fs::path& file, FileInfoRecord& info,
                 BitmapRecord* bitmap, RowCallback callback, void* userData, RowArea area) {
    std::u16string name = hostName(file);
    LoadRequest request{};
    request.fileName = name.c_str();
    request.bitmap = bitmap;
    request.rowCallback = callback;
    request.userData = userData;
    request.stripeMode = area.stripe ? kStripeMode : kWholeImageMode;
    request.firstRow = area.firstRow;
    request.rowCount = area.rowCount;
    request.info = &info;
    return filter.load(&request);
}

void saveBitmap(const FilterPlugin& filter, const fs::path& destination, BitmapRecord* bitmap,
                int32_t factor) {
    std::u16string name = hostName(destination);
    SaveRequest request{};
    request.fileName = name.c_str();
    request.bitmap = bitmap;
    request.saveBitsPerPixel = kSaveBitsPerPixel;
    request.compressionFactor = factor;
    check("fltSave", destination, filter.save(&request));
}
