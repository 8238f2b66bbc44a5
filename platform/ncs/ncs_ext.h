// What the codec stand-in tells beyond codec/ncs.h: its nonzero statuses and its
// larger file-information record. Callers of the ten calls need none of it.
#pragma once

#include "codec/ncs.h"

constexpr NCSError NCS_ERR_ARGUMENT = 1;      // a null pointer or a setting out of range
constexpr NCSError NCS_ERR_STATE = 2;         // a call out of order: no view set, client not opened, ...
constexpr NCSError NCS_ERR_FILE_OPEN = 3;     // the file cannot be opened, or created because something is there
constexpr NCSError NCS_ERR_FILE_IO = 4;       // a read or a write failed
constexpr NCSError NCS_ERR_NOT_OURS = 5;      // not a file of our container (signature, version)
constexpr NCSError NCS_ERR_CORRUPT = 6;       // header and codestream disagree, or the codestream is damaged
constexpr NCSError NCS_ERR_TOO_LARGE = 7;     // beyond the limits in limits.h
constexpr NCSError NCS_ERR_NO_MEMORY = 8;
constexpr NCSError NCS_ERR_VIEW = 9;          // the view asked for is refused
constexpr NCSError NCS_ERR_PAST_END = 10;     // a line read after the view's last line
constexpr NCSError NCS_ERR_READ_CALLBACK = 11;  // the compressor's read callback returned FALSE
constexpr NCSError NCS_ERR_CANCELLED = 12;
constexpr NCSError NCS_ERR_CODEC = 13;        // the JPEG 2000 codec failed

// What NCScbmGetViewFileInfo points to: the record callers know, then ours.
struct NCSViewFileInfoEx {
    NCSFileViewFileInfo info;
    uint32_t tileWidth;
    uint32_t tileHeight;
    uint8_t levels;    // wavelet decomposition levels
    uint8_t lossless;  // 1 when the file was written with the reversible transform
};
