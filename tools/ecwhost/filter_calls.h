// The host's calls of the entry points: each request record filled as the imaging host
// fills it. A result other than success becomes a filter failure naming the code.
#pragma once

#include <cstdint>
#include <filesystem>

#include "host/records.h"
#include "tools/ecwhost/host_objects.h"
#include "tools/ecwhost/plugin.h"

namespace fs = std::filesystem;

// fltInfo on the file through a host handle of its own. A requested side of 0 asks for
// the file's own.
FileInfoRecord describeFile(const FilterPlugin& filter, const fs::path& file, ImageSize requested);

struct Dimensions {
    ImageSize full;
    int32_t count = 0;
};

// fltEnumDimensions with the size asked for.
Dimensions fileDimensions(const FilterPlugin& filter, const fs::path& file);

// The rows of one fltLoad call: the whole image, or a stripe of output rows.
struct RowArea {
    bool stripe = false;
    int32_t firstRow = 0;
    uint32_t rowCount = 0;
};

// The size to ask fltInfo for. A side of 0 alone follows the other in the file's
// proportions (its full size from fltEnumDimensions); 0 x 0 asks for the full size.
ImageSize proportionalRequest(const FilterPlugin& filter, const fs::path& file, ImageSize requested);

// fltLoad into bitmap; returns its result, which may be the callback's own value.
int32_t loadRows(const FilterPlugin& filter, const fs::path& file, FileInfoRecord& info,
                 BitmapRecord* bitmap, RowCallback callback, void* userData, RowArea area);

// fltSave of a 24-bit bitmap at the compression factor.
void saveBitmap(const FilterPlugin& filter, const fs::path& destination, BitmapRecord* bitmap,
                int32_t factor);

// The failure of an entry point on a file, for a result other than FILTER_SUCCESS.
[[noreturn]] void throwFilterFailure(const char* entry, const fs::path& file, int32_t result);
