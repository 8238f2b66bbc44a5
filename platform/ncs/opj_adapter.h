// Everything that touches OpenJPEG directly: handles with their release, streams
// over bytes in memory, and a codec whose error messages are kept.
#pragma once

#include <openjpeg.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ncs/opj_account.h"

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
using StreamPtr = std::unique_ptr<opj_stream_t, StreamRelease>;
using ImagePtr = std::unique_ptr<opj_image_t, ImageRelease>;

// A codec whose error callback makes it fail for good: OpenJPEG reports some
// failures only there, while the call itself returns success.
class Codec {
   public:
    // A decoder or an encoder of raw codestreams; null handle when out of memory.
    explicit Codec(bool decoder);
    Codec(const Codec&) = delete;
    Codec& operator=(const Codec&) = delete;

    opj_codec_t* get() const { return codec_.get(); }
    explicit operator bool() const { return codec_ != nullptr; }
    // A call's result, false too when the codec has complained since it was made or
    // an allocation of the calling thread's account has failed (opj_account.h).
    bool ok(OPJ_BOOL result) const { return result && !*failed_ && !opjAllocationFailed(); }
    bool complained() const { return *failed_; }

   private:
    // Where the error callback writes, apart so that its address stays put.
    std::unique_ptr<bool> failed_;
    std::unique_ptr<opj_codec_t, CodecRelease> codec_;
};

// A codestream read from bytes in memory, which must outlive the stream.
struct MemorySource {
    const std::vector<uint8_t>* bytes = nullptr;
    uint64_t position = 0;
};
StreamPtr makeReadStream(MemorySource& source);

// A codestream written into bytes in memory.
struct MemorySink {
    std::vector<uint8_t> bytes;
    uint64_t position = 0;
    bool failed = false;  // an allocation failed
};
StreamPtr makeWriteStream(MemorySink& sink);

}  // namespace ncs
