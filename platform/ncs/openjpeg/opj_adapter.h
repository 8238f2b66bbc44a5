// Everything that touches OpenJPEG directly: handles with their release, streams
// over bytes in memory, and a codec whose error messages are kept.
#pragma once

#include <openjpeg.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ncs/openjpeg/opj_account.h"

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

// What a codec's error callback heard: whether it complained, and its first message,
// which says best what went wrong (the later ones tell of the failure it caused).
struct Complaint {
    static constexpr size_t kCapacity = 160;
    std::atomic<bool> failed{false};
    std::atomic<bool> claimed{false};  // the first message is being or has been kept
    char first[kCapacity] = {};
};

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
    bool ok(OPJ_BOOL result) const {
        return result && !complaint_->failed && !opjAllocationFailed();
    }
    bool complained() const { return complaint_->failed; }
    // OpenJPEG's first error message, without its line end; "" when it gave none.
    // Read it once the codec's calls have returned: its threads may write it till then.
    const char* firstMessage() const { return complaint_->first; }
    // what, and OpenJPEG's first message after it in brackets when it gave one.
    std::string explained(const std::string& what) const;

   private:
    // Where the error callback writes, apart so that its address stays put.
    std::unique_ptr<Complaint> complaint_;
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
