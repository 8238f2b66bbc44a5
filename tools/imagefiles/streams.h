// The byte streams under the codecs: a C stream with a few first bytes kept for telling
// the format, and a C stream written with the system's reason kept on failure. Neither
// throws from inside a codec's callback: the codecs report failures their own way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace imagefiles::detail {

class ByteSource {
public:
    explicit ByteSource(std::FILE* stream);

    // Up to count of the first bytes, left in place for read(); call before read().
    size_t peek(uint8_t* buffer, size_t count);
    // Fills buffer unless the data ends or the stream fails first; returns the bytes read.
    size_t read(void* buffer, size_t count);
    // One byte, or EOF.
    int get();
    // Why the last read came up short: "is truncated" or "cannot be read: " and the system's reason.
    const std::string& shortReadReason() const { return reason_; }

    std::FILE* stream() const { return stream_; }
    // Where the image starts in a seekable stream: the stream is moved back there and
    // true returned. False for a pipe; then only read() gives the bytes.
    bool rewindForSeeking();
    // Offset of the image's first byte in the stream, for rewindForSeeking streams.
    long long start() const { return start_; }

private:
    void noteShortRead();

    std::FILE* stream_;
    long long start_;
    uint8_t kept_[16] = {};
    size_t keptCount_ = 0;
    size_t keptUsed_ = 0;
    std::string reason_;
};

class ByteSink {
public:
    explicit ByteSink(std::FILE* stream) : stream_(stream) {}

    // False once any write failed; the reason stays in failure().
    bool write(const void* bytes, size_t count);
    // Flushes the stream; false when that or an earlier write failed.
    bool flush();
    const std::string& failure() const { return failure_; }
    std::FILE* stream() const { return stream_; }

private:
    std::FILE* stream_;
    std::string failure_;
};

// "cannot be written: No space left on device".
std::string systemReason(const char* what, int error);

// True for a stream on a file one can seek in (not a pipe or a terminal).
bool isSeekable(std::FILE* stream);

// 64-bit offsets on both targets.
long long tellStream(std::FILE* stream);
bool seekStream(std::FILE* stream, long long offset, int whence);

}  // namespace imagefiles::detail
