// Names and plain meanings of the filter's result codes, for messages.
#pragma once

#include <cstdint>
#include <string>

// "FILTER_ERR_FORMAT (-9): not an ECW file, or the codec cannot read it"; a value that is
// no result code is shown as the row callback's own value.
std::string describeResult(int32_t result);
