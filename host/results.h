// Result codes of the five entry points: 1 is success, failures are negative.
#pragma once

#include <cstdint>

enum : int32_t {
    FILTER_SUCCESS = 1,
    FILTER_ERR_NOMEM = -1,
    FILTER_ERR_COPY = -5,
    FILTER_ERR_READ = -7,
    FILTER_ERR_NONAME = -8,
    FILTER_ERR_FORMAT = -9,
    FILTER_ERR_SIZE = -11,
    FILTER_ERR_FACTOR = -21,
    FILTER_ERR_BPP = -27,
    FILTER_ERR_COMPRESS = -62,
};
