// The host's calls of the entry points, through the host driver. A result other than
// success becomes a filter failure naming the code.
#pragma once

#include <cstdint>
#include <filesystem>

#include "host/records.h"
#include "tools/hostdriver/host_objects.h"
#include "tools/ecwhost/size_request.h"
#include "tools/hostdriver/filter_driver.h"
#include "tools/hostdriver/row_store.h"

using hostdriver::Dimensions;
using hostdriver::RowArea;

// fltInfo on the file through a host handle of its own. A requested side of 0 asks for
// the file's own.
FileInfoRecord describeFile(const hostdriver::FilterDriver& filter, const std::filesystem::path& file, hostdriver::ImageSize requested);

// fltEnumDimensions with the size asked for.
Dimensions fileDimensions(const hostdriver::FilterDriver& filter, const std::filesystem::path& file);

// The size to ask fltInfo for: --size made from the file's full size (from
// fltEnumDimensions); 0 x 0, the full size, when nothing was asked.
hostdriver::ImageSize requestedSize(const hostdriver::FilterDriver& filter, const std::filesystem::path& file, const SizeRequest& request);

// The failure of an entry point on the file called name, for a result other than
// FILTER_SUCCESS: the result's name and meaning, what the host knows of it (hint, a line
// of its own when not empty), and the codec's reason where it gave one.
[[noreturn]] void throwFilterFailure(const char* entry, const std::string& name, int32_t result,
                                     const std::string& hint = "");
