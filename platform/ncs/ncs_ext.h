// What the codec stand-in tells beyond codec/ncs.h: its nonzero statuses and its
// larger file-information record. Callers of the ten calls need none of it.
#pragma once

#include "codec/ncs.h"

// A null pointer or a setting out of range.
constexpr NCSError NCS_ERR_ARGUMENT = 1;
// A call out of order: no view set, a client not opened or already used.
constexpr NCSError NCS_ERR_STATE = 2;
// The file cannot be opened, or cannot be created because something is at the path.
constexpr NCSError NCS_ERR_FILE_OPEN = 3;
// A read or a write failed.
constexpr NCSError NCS_ERR_FILE_IO = 4;
// Not a file of our container: signature, version or header size.
constexpr NCSError NCS_ERR_NOT_OURS = 5;
// Header and codestream disagree, or the codestream is damaged.
constexpr NCSError NCS_ERR_CORRUPT = 6;
// Beyond the limits in limits.h.
constexpr NCSError NCS_ERR_TOO_LARGE = 7;
constexpr NCSError NCS_ERR_NO_MEMORY = 8;
// The view asked for is refused.
constexpr NCSError NCS_ERR_VIEW = 9;
// A line read after the view's last line.
constexpr NCSError NCS_ERR_PAST_END = 10;
// The compressor's read callback returned FALSE.
constexpr NCSError NCS_ERR_READ_CALLBACK = 11;
// The cancel callback stopped the compression.
constexpr NCSError NCS_ERR_CANCELLED = 12;
// The JPEG 2000 codec failed.
constexpr NCSError NCS_ERR_CODEC = 13;

// What NCScbmGetViewFileInfo points to: the record callers know, then ours.
struct NCSViewFileInfoEx {
    NCSFileViewFileInfo info;
    uint32_t tileWidth;
    uint32_t tileHeight;
    uint8_t levels;    // wavelet decomposition levels
    uint8_t lossless;  // 1 when the file was written with the reversible transform
};
