// The filter library this program loads, through the host driver's loader.
#pragma once

#include <filesystem>
#include <memory>

#include "tools/hostdriver/filter_library.h"

// Beside this program's real file in a build tree, in ../lib where it is installed.
std::filesystem::path defaultFilterPath();

// Loads the filter and finds its five entry points; throws an I/O failure when it cannot.
std::unique_ptr<hostdriver::FilterLibrary> loadFilter(const std::filesystem::path& library);
