// What the codec stand-in tells beyond codec/ncs.h: its nonzero statuses, their
// sentences and its larger file-information record. Callers of the ten calls need
// none of it; a host that wants to say why a call failed asks for the sentences.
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
// Not a file of our container: signature, version or header size. Any version but
// ours is refused so, whatever its other bytes say.
constexpr NCSError NCS_ERR_NOT_OURS = 5;
// The container's header, its index of tiles or a tile's codestream is damaged.
constexpr NCSError NCS_ERR_CORRUPT = 6;
// Sizes whose products do not fit the codec's 64-bit arithmetic.
constexpr NCSError NCS_ERR_TOO_LARGE = 7;
// An allocation failed: the image or the view is too large for this machine's memory.
constexpr NCSError NCS_ERR_NO_MEMORY = 8;
// The view asked for is refused.
constexpr NCSError NCS_ERR_VIEW = 9;
// A line read after the view's last line.
constexpr NCSError NCS_ERR_PAST_END = 10;
// The compressor's read callback returned FALSE.
constexpr NCSError NCS_ERR_READ_CALLBACK = 11;
// The cancel callback stopped the compression.
constexpr NCSError NCS_ERR_CANCELLED = 12;
// The JPEG 2000 codec failed while compressing.
constexpr NCSError NCS_ERR_CODEC = 13;
// The file ends before the tiles its index promises.
constexpr NCSError NCS_ERR_TRUNCATED = 15;

// What NCScbmGetViewFileInfo points to: the record callers know, then ours.
struct NCSViewFileInfoEx {
    NCSFileViewFileInfo info;
    uint32_t tileWidth;
    uint32_t tileHeight;
    uint8_t levels;    // wavelet decomposition levels of every tile
    uint8_t lossless;  // 1 when the file was written with the reversible transform
};

// How a lossy file's tiles are block-coded. Classic coding keeps every coding pass and
// gives the best picture per byte; high-throughput coding is several times faster and
// takes about a tenth more bytes for the same picture. Lossless tiles are always
// classic, and every file reads the same whichever coded it.
constexpr uint32_t NCS_CODER_CLASSIC = 0;
constexpr uint32_t NCS_CODER_HIGH_THROUGHPUT = 1;

extern "C" {

// The block coder of the compressions the process opens from now on; classic until
// set. NCS_ERR_ARGUMENT for a coder this build does not have: high-throughput coding
// is built only where its encoder library is.
NCS_API NCSError NCSEcwSetBlockCoder(uint32_t coder);

// A fixed sentence for a status, "" for NCS_SUCCESS; never null.
NCS_API const char* NCSGetErrorText(NCSError status);
// The detail of the last failure on the calling thread in this library ("truncated
// at tile 17"), "" when the last call succeeded or gave none. Valid until the
// thread's next call into the library.
NCS_API const char* NCSGetLastErrorText(void);
// The status that failure returned (NCS_ERR_NO_MEMORY: memory ran out), NCS_SUCCESS
// when NCSGetLastErrorText is "".
NCS_API NCSError NCSGetLastErrorStatus(void);

}  // extern "C"
