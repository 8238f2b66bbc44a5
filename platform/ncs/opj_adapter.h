// Everything that touches OpenJPEG directly: handles with their release,
// streams over our files, silent message handlers, the thread count.
#pragma once

#include <openjpeg.h>

#include <cstdint>
#include <memory>

#include "platform/ncs/file_io.h"

namespace ncs {

struct CodecRelease {
    void operator()(opj_codec_t* codec) const { opj_destroy_codec(codec); }
};
struct StreamRelease {
    void operator()(opj_stream_t* stream) const { opj_stream_destroy(stream); }
};
struct ImageRelease {
    void operator()(opj_image_t* image) const { opj_image_destroy(image); }
};
struct CodestreamInfoRelease {
    void operator()(opj_codestream_info_v2_t* info) const { opj_destroy_cstr_info(&info); }
};
using CodecPtr = std::unique_ptr<opj_codec_t, CodecRelease>;
using StreamPtr = std::unique_ptr<opj_stream_t, StreamRelease>;
using ImagePtr = std::unique_ptr<opj_image_t, ImageRelease>;
using CodestreamInfoPtr = std::unique_ptr<opj_codestream_info_v2_t, CodestreamInfoRelease>;

// Messages go nowhere; an error message sets *failed, which stays set.
void silenceCodec(opj_codec_t* codec, bool* failed);

// Worker threads for a codec: the machine's cores.
int machineThreads();

// A codestream pieced together from spans of a file (the main header, one tile)
// and a closing EOC marker, read with readAt so that several may share one file.
struct PiecedSource {
    struct Piece {
        uint64_t fileOffset;
        uint64_t length;
    };
    File* file = nullptr;
    Piece pieces[2] = {};
    uint64_t position = 0;

    uint64_t length() const;
};
StreamPtr makePiecedStream(PiecedSource& source);

// A codestream written into a file from offset base on.
struct CodestreamSink {
    File* file = nullptr;
    uint64_t base = 0;
    uint64_t position = 0;
    uint64_t end = 0;  // bytes written so far, the codestream's length at the end
    bool failed = false;
};
StreamPtr makeWriteStream(CodestreamSink& sink);

}  // namespace ncs
