// The host's calls of the entry points, through the host driver. A result other than
// success becomes a filter failure naming the code.
#pragma once

#include <cstdint>
#include <filesystem>

#include "host/records.h"
#include "tools/ecwhost/host_objects.h"
#include "tools/ecwhost/plugin.h"
#include "tools/hostdriver/filter_driver.h"
#include "tools/hostdriver/row_store.h"

namespace fs = std::filesystem;

using hostdriver::Dimensions;
using hostdriver::RowArea;

// The driver over the loaded plugin's five entry points.
hostdriver::FilterDriver driverOf(const FilterPlugin& filter);

// fltInfo on the file through a host handle of its own. A requested side of 0 asks for
// the file's own.
FileInfoRecord describeFile(const FilterPlugin& filter, const fs::path& file, ImageSize requested);

// fltEnumDimensions with the size asked for.
Dimensions fileDimensions(const FilterPlugin& filter, const fs::path& file);

// The size to ask fltInfo for. A side of 0 alone follows the other in the file's
// proportions (its full size from fltEnumDimensions); 0 x 0 asks for the full size.
ImageSize proportionalRequest(const FilterPlugin& filter, const fs::path& file, ImageSize requested);

// fltLoad of the whole image, or in stripes of stripeRows rows, into bitmap; throws
// unless every call succeeded with every row.
void loadBitmapRows(const FilterPlugin& filter, const fs::path& file, FileInfoRecord& info,
                    BitmapRecord* bitmap, uint32_t stripeRows, hostdriver::ProgressHook progress);

// fltSave of a 24-bit bitmap at the compression factor.
void saveBitmap(const FilterPlugin& filter, const fs::path& destination, BitmapRecord* bitmap,
                int32_t factor);

// The failure of an entry point on a file, for a result other than FILTER_SUCCESS.
[[noreturn]] void throwFilterFailure(const char* entry, const fs::path& file, int32_t result);
