#include "platform/ncs/opj_adapter.h"

#include <algorithm>
#include <thread>

namespace ncs {
namespace {

// Read and write buffer of a stream; the codec moves data in chunks of this size.
constexpr OPJ_SIZE_T kStreamChunk = OPJ_SIZE_T{1} << 20;

// OpenJPEG reads (OPJ_SIZE_T)-1 as "end or error" from a read or write function.
constexpr OPJ_SIZE_T kStreamFailed = static_cast<OPJ_SIZE_T>(-1);

void ignoreMessage(const char*, void*) {}

void noteError(const char*, void* failed) { *static_cast<bool*>(failed) = true; }

OPJ_SIZE_T readSource(void* buffer, OPJ_SIZE_T bytes, void* data) {
    auto* s = static_cast<CodestreamSource*>(data);
    if (s->position >= s->length) return kStreamFailed;
    size_t want = static_cast<size_t>(std::min<uint64_t>(bytes, s->length - s->position));
    size_t got = 0;
    if (!s->file->seek(s->base + s->position) || !s->file->read(buffer, want, got) || got == 0)
        return kStreamFailed;
    s->position += got;
    return got;
}

OPJ_OFF_T skipSource(OPJ_OFF_T bytes, void* data) {
    auto* s = static_cast<CodestreamSource*>(data);
    if (bytes < 0 ? uint64_t(-bytes) > s->position : uint64_t(bytes) > s->length - s->position)
        return -1;
    s->position = bytes < 0 ? s->position - uint64_t(-bytes) : s->position + uint64_t(bytes);
    return bytes;
}

OPJ_BOOL seekSource(OPJ_OFF_T offset, void* data) {
    auto* s = static_cast<CodestreamSource*>(data);
    if (offset < 0 || uint64_t(offset) > s->length) return OPJ_FALSE;
    s->position = uint64_t(offset);
    return OPJ_TRUE;
}

OPJ_SIZE_T writeSink(void* buffer, OPJ_SIZE_T bytes, void* data) {
    auto* s = static_cast<CodestreamSink*>(data);
    if (s->failed || !s->file->write(buffer, bytes)) {
        s->failed = true;
        return kStreamFailed;
    }
    s->position += bytes;
    s->end = std::max(s->end, s->position);
    return bytes;
}

bool moveSink(CodestreamSink* s, uint64_t to) {
    if (s->failed || !s->file->seek(s->base + to)) {
        s->failed = true;
        return false;
    }
    s->position = to;
    return true;
}

OPJ_OFF_T skipSink(OPJ_OFF_T bytes, void* data) {
    auto* s = static_cast<CodestreamSink*>(data);
    if (bytes < 0 && uint64_t(-bytes) > s->position) return -1;
    uint64_t to = bytes < 0 ? s->position - uint64_t(-bytes) : s->position + uint64_t(bytes);
    return moveSink(s, to) ? bytes : -1;
}

OPJ_BOOL seekSink(OPJ_OFF_T offset, void* data) {
    auto* s = static_cast<CodestreamSink*>(data);
    return offset >= 0 && moveSink(s, uint64_t(offset)) ? OPJ_TRUE : OPJ_FALSE;
}

}  // namespace

void silenceCodec(opj_codec_t* codec, bool* failed) {
    opj_set_info_handler(codec, ignoreMessage, nullptr);
    opj_set_warning_handler(codec, ignoreMessage, nullptr);
    opj_set_error_handler(codec, noteError, failed);
}

int machineThreads() {
    if (!opj_has_thread_support()) return 0;
    unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : static_cast<int>(std::min(cores, 256u));
}

StreamPtr makeReadStream(CodestreamSource& source) {
    StreamPtr stream(opj_stream_create(kStreamChunk, OPJ_TRUE));
    if (!stream) return stream;
    opj_stream_set_user_data(stream.get(), &source, nullptr);
    opj_stream_set_user_data_length(stream.get(), source.length);
    opj_stream_set_read_function(stream.get(), readSource);
    opj_stream_set_skip_function(stream.get(), skipSource);
    opj_stream_set_seek_function(stream.get(), seekSource);
    return stream;
}

StreamPtr makeWriteStream(CodestreamSink& sink) {
    StreamPtr stream(opj_stream_create(kStreamChunk, OPJ_FALSE));
    if (!stream) return stream;
    opj_stream_set_user_data(stream.get(), &sink, nullptr);
    opj_stream_set_write_function(stream.get(), writeSink);
    opj_stream_set_skip_function(stream.get(), skipSink);
    opj_stream_set_seek_function(stream.get(), seekSink);
    return stream;
}

}  // namespace ncs
