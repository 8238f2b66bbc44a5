// The host's side of the five entry points: each request record filled as the imaging
// host fills it, and the calls made through a loaded filter's entry points. Results
// come back as the filter's codes; only a host object that cannot be had throws.
#pragma once

#include <cstdint>
#include <filesystem>

#include "host/records.h"
#include "tools/hostdriver/host_objects.h"

namespace hostdriver {

// The five entry points of a filter, however it was loaded (linked, by name, by ordinal).
struct FilterEntries {
    int32_t (*info)(InfoRequest*) = nullptr;
    int32_t (*load)(LoadRequest*) = nullptr;
    int32_t (*save)(SaveRequest*) = nullptr;
    int32_t (*getDimension)(DimensionRequest*) = nullptr;
    int32_t (*enumDimensions)(EnumDimensionsRequest*) = nullptr;
};

// The rows of one fltLoad call: the whole image, or a stripe of output rows.
struct RowArea {
    bool stripe = false;
    int32_t firstRow = 0;
    uint32_t rowCount = 0;
};

struct Dimensions {
    ImageSize full;
    int32_t count = 0;
};

// The records themselves, zeroed but for the fields named, for callers that need the
// bare request (a name the path type cannot carry, a field set by hand).
InfoRequest infoRequest(const HostChar* name, HostFileHandle file, FileInfoRecord* info,
                        ImageSize requested);
LoadRequest loadRequest(const HostChar* name, FileInfoRecord* info, BitmapRecord* bitmap,
                        RowCallback callback, void* userData, RowArea area);
SaveRequest saveRequest(const HostChar* name, BitmapRecord* bitmap, int32_t factor);

class FilterDriver {
public:
    explicit FilterDriver(FilterEntries entries) : entries_(entries) {}

    // fltInfo through a host handle of its own; a requested side of 0 asks for the
    // file's own. Throws when the host cannot open the file.
    int32_t describe(const std::filesystem::path& file, ImageSize requested,
                     FileInfoRecord& info) const;
    // fltEnumDimensions with the size asked for.
    int32_t dimensions(const std::filesystem::path& file, Dimensions& out) const;
    // fltLoad into bitmap; its result, which may be the callback's own value.
    int32_t load(const std::filesystem::path& file, FileInfoRecord& info, BitmapRecord* bitmap,
                 RowCallback callback, void* userData, RowArea area) const;
    // fltSave of a 24-bit bitmap at the compression factor.
    int32_t save(const std::filesystem::path& destination, BitmapRecord* bitmap,
                 int32_t factor) const;

    const FilterEntries& entries() const { return entries_; }

private:
    FilterEntries entries_;
};

}  // namespace hostdriver
