/*
 * Lets OpenJPEG read and write codestreams through callbacks over files, and turns its error
 * messages into a flag. For reading, a PiecedSource presents two ranges of a file plus an end
 * marker as one continuous codestream, and the read, skip and seek callbacks share its position.
 * For writing, a CodestreamSink maps codestream offsets to file offsets from a base, and its
 * failure flag is sticky. The streams hold plain pointers to these objects, so the caller must
 * keep them alive and unmoved while the stream is in use.
 */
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

constexpr uint8_t kEndOfCodestream[2] = {0xFF, 0xD9};

// Copies what lies at the source's position, piece by piece, then the EOC.
OPJ_SIZE_T readPieces(void* buffer, OPJ_SIZE_T bytes, void* data) {
    auto* s = static_cast<PiecedSource*>(data);
    auto* out = static_cast<uint8_t*>(buffer);
    OPJ_SIZE_T done = 0;
    uint64_t start = 0;
    for (const PiecedSource::Piece& piece : s->pieces) {
        while (done < bytes && s->position < start + piece.length) {
            uint64_t inPiece = s->position - start;
            size_t want =
                static_cast<size_t>(std::min<uint64_t>(bytes - done, piece.length - inPiece));
            size_t got = 0;
            // Bytes already copied are reported first; position has advanced only past those, so
            // the next call retries at the point of failure.
            if (!s->file->readAt(piece.fileOffset + inPiece, out + done, want, got) || got == 0)
                return done > 0 ? done : kStreamFailed;
            done += got;
            s->position += got;
        }
        start += piece.length;
    }
    while (done < bytes && s->position < start + sizeof kEndOfCodestream)
        out[done++] = kEndOfCodestream[s->position++ - start];
    return done > 0 ? done : kStreamFailed;
}

OPJ_OFF_T skipPieces(OPJ_OFF_T bytes, void* data) {
    auto* s = static_cast<PiecedSource*>(data);
    uint64_t length = s->length();
    // Position never exceeds the length, so the subtraction cannot wrap. A skip outside the
    // codestream is refused whole, leaving position unchanged.
    if (bytes < 0 ? uint64_t(-bytes) > s->position : uint64_t(bytes) > length - s->position)
        return -1;
    s->position = bytes < 0 ? s->position - uint64_t(-bytes) : s->position + uint64_t(bytes);
    return bytes;
}

OPJ_BOOL seekPieces(OPJ_OFF_T offset, void* data) {
    auto* s = static_cast<PiecedSource*>(data);
    if (offset < 0 || uint64_t(offset) > s->length()) return OPJ_FALSE;
    s->position = uint64_t(offset);
    return OPJ_TRUE;
}

OPJ_SIZE_T writeSink(void* buffer, OPJ_SIZE_T bytes, void* data) {
    auto* s = static_cast<CodestreamSink*>(data);
    // After one failure nothing more is written, so a later success cannot hide a gap.
    if (s->failed || !s->file->write(buffer, bytes)) {
        s->failed = true;
        return kStreamFailed;
    }
    s->position += bytes;
    // The furthest byte written: going back to overwrite earlier bytes does not lower it, and
    // seeking alone does not raise it.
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

// The flag is only ever set here, so the caller clears it beforehand and keeps it alive as long as
// the codec can report errors.
void silenceCodec(opj_codec_t* codec, bool* failed) {
    opj_set_info_handler(codec, ignoreMessage, nullptr);
    opj_set_warning_handler(codec, ignoreMessage, nullptr);
    opj_set_error_handler(codec, noteError, failed);
}

int machineThreads() {
    if (!opj_has_thread_support()) return 0;
    unsigned cores = std::thread::hardware_concurrency();
    // An unknown core count, reported as 0, becomes 1; larger counts are capped at 256.
    return cores == 0 ? 1 : static_cast<int>(std::min(cores, 256u));
}

uint64_t PiecedSource::length() const {
    return pieces[0].length + pieces[1].length + sizeof kEndOfCodestream;
}

StreamPtr makePiecedStream(PiecedSource& source) {
    StreamPtr stream(opj_stream_create(kStreamChunk, OPJ_TRUE));
    if (!stream) return stream;
    opj_stream_set_user_data(stream.get(), &source, nullptr);
    // OpenJPEG works out the bytes left from this length, so it has to include the end marker.
    opj_stream_set_user_data_length(stream.get(), source.length());
    opj_stream_set_read_function(stream.get(), readPieces);
    opj_stream_set_skip_function(stream.get(), skipPieces);
    opj_stream_set_seek_function(stream.get(), seekPieces);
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
