// The filter's five entry points, as the host calls them. Each takes one
// request record and returns FILTER_SUCCESS or a negative result code
// (fltLoad may also return whatever the host's row callback returned).
#pragma once

#include <cstdint>

#include "host/records.h"
#include "host/results.h"

#if defined(_WIN32)
#define FILTER_API
#else
#define FILTER_API __attribute__((visibility("default")))
#endif

extern "C" {

FILTER_API int32_t fltInfo(InfoRequest* request);
FILTER_API int32_t fltLoad(LoadRequest* request);
FILTER_API int32_t fltSave(SaveRequest* request);
FILTER_API int32_t fltGetDimension(DimensionRequest* request);
FILTER_API int32_t fltEnumDimensions(EnumDimensionsRequest* request);

}  // extern "C"
