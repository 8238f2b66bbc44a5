/*
 * Fills the request records and passes them to the filter's entry points, handing back the result
 * codes untouched. The free functions build a record from its parts; three of the driver's methods
 * convert the path to a host name and then use them, while dimensions fills its own record. The
 * records hold bare pointers, so the names, handles and buffers behind them must live until the
 * entry point returns, which is why each method keeps them in locals.
 */
#include "tools/hostdriver/filter_driver.h"

#include <string>

#include "tools/hostdriver/host_text.h"

namespace fs = std::filesystem;

namespace hostdriver {
namespace {

constexpr int32_t kStripeMode = 1;
constexpr int32_t kWholeImageMode = 0;
constexpr int32_t kSaveBitsPerPixel = 24;

}  // namespace

InfoRequest infoRequest(const HostChar* name, HostFileHandle file, FileInfoRecord* info,
                        ImageSize requested) {
    InfoRequest request{};
    request.fileName = name;
    request.fileHandle = file;
    request.info = info;
    request.requestedWidth = requested.width;
    request.requestedHeight = requested.height;
    return request;
}

// For a whole image with the default RowArea, firstRow and rowCount stay 0; a stripe of rows 16 to
// 31 has firstRow 16 and rowCount 16.
LoadRequest loadRequest(const HostChar* name, FileInfoRecord* info, BitmapRecord* bitmap,
                        RowCallback callback, void* userData, RowArea area) {
    LoadRequest request{};
    request.fileName = name;
    request.bitmap = bitmap;
    request.rowCallback = callback;
    request.userData = userData;
    request.stripeMode = area.stripe ? kStripeMode : kWholeImageMode;
    request.firstRow = area.firstRow;
    request.rowCount = area.rowCount;
    request.info = info;
    return request;
}

SaveRequest saveRequest(const HostChar* name, BitmapRecord* bitmap, int32_t factor) {
    SaveRequest request{};
    request.fileName = name;
    request.bitmap = bitmap;
    request.saveBitsPerPixel = kSaveBitsPerPixel;
    request.compressionFactor = factor;
    return request;
}

// A file that cannot be opened throws here, before the filter is called. The handle closes on
// return, so the filter can use it only during the call.
int32_t FilterDriver::describe(const fs::path& file, ImageSize requested,
                               FileInfoRecord& info) const {
    const std::u16string name = hostName(file);
    HostFile handle = openFile(file);
    InfoRequest request = infoRequest(name.c_str(), handle.get(), &info, requested);
    return entries_.info(&request);
}

// The filter writes the count straight into out, but the size goes through a local pair, width
// first. The pair starts at 0 and is copied whatever the result, so a filter that fails without
// writing it leaves full as 0 by 0.
int32_t FilterDriver::dimensions(const fs::path& file, Dimensions& out) const {
    const std::u16string name = hostName(file);
    uint32_t size[2] = {0, 0};
    EnumDimensionsRequest request{};
    request.fileName = name.c_str();
    request.outSize = size;
    request.outCount = &out.count;
    const int32_t result = entries_.enumDimensions(&request);
    out.full = {size[0], size[1]};
    return result;
}

int32_t FilterDriver::load(const fs::path& file, FileInfoRecord& info, BitmapRecord* bitmap,
                           RowCallback callback, void* userData, RowArea area) const {
    const std::u16string name = hostName(file);
    LoadRequest request = loadRequest(name.c_str(), &info, bitmap, callback, userData, area);
    return entries_.load(&request);
}

// The destination is passed by name alone; no host handle is opened for it.
int32_t FilterDriver::save(const fs::path& destination, BitmapRecord* bitmap,
                           int32_t factor) const {
    const std::u16string name = hostName(destination);
    SaveRequest request = saveRequest(name.c_str(), bitmap, factor);
    return entries_.save(&request);
}

}  // namespace hostdriver
