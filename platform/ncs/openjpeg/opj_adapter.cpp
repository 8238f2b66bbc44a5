/*
 * Lets OpenJPEG read and write codestreams held in vectors, and records what its error callback
 * says. The stream makers register callbacks that copy bytes and move the position in the caller's
 * source or sink; a refusal goes back to OpenJPEG as a return value. A codec's handlers write into
 * its Complaint, which Codec::ok weighs together with a call's result and explained quotes in a
 * message. The streams only borrow their source or sink, so it must stay at its address until the
 * stream is destroyed.
 */
#include "platform/ncs/openjpeg/opj_adapter.h"

#include <algorithm>
#include <cstring>

namespace ncs {
namespace {

// Read and write buffer of a stream; the codec moves data in chunks of this size.
constexpr OPJ_SIZE_T kStreamChunk = OPJ_SIZE_T{1} << 16;

// OpenJPEG reads (OPJ_SIZE_T)-1 as "end or error" from a read or write function.
constexpr OPJ_SIZE_T kStreamFailed = static_cast<OPJ_SIZE_T>(-1);

void ignoreMessage(const char*, void*) {}

// OpenJPEG's threads may report at once; the first to claim the buffer keeps its message.
void noteError(const char* message, void* data) {
    auto* complaint = static_cast<Complaint*>(data);
    if (message != nullptr && !complaint->claimed.exchange(true)) {
        size_t length = 0;
        // The copy ends at a line break or after 159 characters, which leaves room for the
        // terminator.
        while (length < Complaint::kCapacity - 1 && message[length] != '\0' &&
               message[length] != '\n')
            ++length;
        std::memcpy(complaint->first, message, length);
        complaint->first[length] = '\0';
    }
    // Set for a null or a later message too, since ok() must refuse after any complaint.
    complaint->failed = true;
}

OPJ_SIZE_T readMemory(void* buffer, OPJ_SIZE_T bytes, void* data) {
    auto* s = static_cast<MemorySource*>(data);
    uint64_t size = s->bytes->size();
    if (s->position >= size) return kStreamFailed;
    // With 100000 bytes, successive calls for 65536 return 65536, then 34464, then kStreamFailed.
    size_t n = static_cast<size_t>(std::min<uint64_t>(bytes, size - s->position));
    std::memcpy(buffer, s->bytes->data() + s->position, n);
    s->position += n;
    return n;
}

OPJ_OFF_T skipMemory(OPJ_OFF_T bytes, void* data) {
    auto* s = static_cast<MemorySource*>(data);
    uint64_t size = s->bytes->size();
    // These callbacks keep position within size, so size - position cannot wrap, and comparing
    // distances avoids a sum that overflows.
    if (bytes < 0 ? uint64_t(-bytes) > s->position : uint64_t(bytes) > size - s->position)
        return -1;
    s->position = bytes < 0 ? s->position - uint64_t(-bytes) : s->position + uint64_t(bytes);
    return bytes;
}

OPJ_BOOL seekMemory(OPJ_OFF_T offset, void* data) {
    auto* s = static_cast<MemorySource*>(data);
    if (offset < 0 || uint64_t(offset) > s->bytes->size()) return OPJ_FALSE;
    s->position = uint64_t(offset);
    return OPJ_TRUE;
}

OPJ_SIZE_T writeMemory(void* buffer, OPJ_SIZE_T bytes, void* data) {
    auto* s = static_cast<MemorySink*>(data);
    try {
        // Grows only past the current end: after a seek back to 10 in 100 bytes, writing 4
        // replaces those and leaves the size at 100.
        if (s->bytes.size() < s->position + bytes) s->bytes.resize(s->position + bytes);
    } catch (...) {
        // An exception must not unwind through OpenJPEG's C frames, so it becomes a flag and a
        // return value.
        s->failed = true;
        return kStreamFailed;
    }
    std::memcpy(s->bytes.data() + s->position, buffer, bytes);
    s->position += bytes;
    return bytes;
}

OPJ_OFF_T skipSink(OPJ_OFF_T bytes, void* data) {
    auto* s = static_cast<MemorySink*>(data);
    if (bytes < 0 && uint64_t(-bytes) > s->position) return -1;
    // Going past the end is allowed: the vector grows at the next write, whose resize fills the
    // gap with zeros.
    s->position = bytes < 0 ? s->position - uint64_t(-bytes) : s->position + uint64_t(bytes);
    return bytes;
}

OPJ_BOOL seekSink(OPJ_OFF_T offset, void* data) {
    auto* s = static_cast<MemorySink*>(data);
    if (offset < 0) return OPJ_FALSE;
    s->position = uint64_t(offset);
    return OPJ_TRUE;
}

}  // namespace

Codec::Codec(bool decoder) : complaint_(new Complaint) {
    codec_.reset(decoder ? opj_create_decompress(OPJ_CODEC_J2K)
                         : opj_create_compress(OPJ_CODEC_J2K));
    if (!codec_) return;
    opj_set_info_handler(codec_.get(), ignoreMessage, nullptr);
    opj_set_warning_handler(codec_.get(), ignoreMessage, nullptr);
    opj_set_error_handler(codec_.get(), noteError, complaint_.get());
}

std::string Codec::explained(const std::string& what) const {
    const char* message = firstMessage();
    return message[0] == '\0' ? what : what + " (OpenJPEG: " + message + ")";
}

StreamPtr makeReadStream(MemorySource& source) {
    StreamPtr stream(opj_stream_create(kStreamChunk, OPJ_TRUE));
    if (!stream) return stream;
    opj_stream_set_user_data(stream.get(), &source, nullptr);
    opj_stream_set_user_data_length(stream.get(), source.bytes->size());
    opj_stream_set_read_function(stream.get(), readMemory);
    opj_stream_set_skip_function(stream.get(), skipMemory);
    opj_stream_set_seek_function(stream.get(), seekMemory);
    return stream;
}

StreamPtr makeWriteStream(MemorySink& sink) {
    StreamPtr stream(opj_stream_create(kStreamChunk, OPJ_FALSE));
    if (!stream) return stream;
    opj_stream_set_user_data(stream.get(), &sink, nullptr);
    opj_stream_set_write_function(stream.get(), writeMemory);
    opj_stream_set_skip_function(stream.get(), skipSink);
    opj_stream_set_seek_function(stream.get(), seekSink);
    return stream;
}

}  // namespace ncs
