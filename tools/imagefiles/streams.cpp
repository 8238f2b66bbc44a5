/*
 * Lets a caller look at an image's first bytes and still read the image from its beginning, and
 * keeps the reason when a read or write fails. Reading hands out the peeked bytes before it takes
 * more from the stream; a seekable stream can be moved back to its start instead, which drops
 * them. errno is cleared before each read, write and flush, so that a reason never comes from an
 * older error.
 */
#include "tools/imagefiles/streams.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace imagefiles::detail {

std::string systemReason(const char* what, int error) {
    return std::string(what) + ": " + (error != 0 ? std::strerror(error) : "input/output error");
}

long long tellStream(std::FILE* stream) {
#ifdef _WIN32
    return _ftelli64(stream);
#else
    return ftello(stream);
#endif
}

bool seekStream(std::FILE* stream, long long offset, int whence) {
#ifdef _WIN32
    return _fseeki64(stream, offset, whence) == 0;
#else
    return fseeko(stream, static_cast<off_t>(offset), whence) == 0;
#endif
}

bool isSeekable(std::FILE* stream) {
#ifdef _WIN32
    // The C library's seeks "succeed" on pipes here; only a disk file can seek.
    auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK) return false;
#else
    // A device such as /dev/null "seeks" without keeping what was written: only a file
    // or a disk reads back.
    struct stat about {};
    if (fstat(fileno(stream), &about) != 0 || !(S_ISREG(about.st_mode) || S_ISBLK(about.st_mode))) return false;
#endif
    long long at = tellStream(stream);
    // Seeking to the current position tests the stream without moving it.
    return at >= 0 && seekStream(stream, at, SEEK_SET);
}

// A start of -1 marks a stream that cannot seek; rewindForSeeking() then returns false and leaves
// the kept bytes for read().
ByteSource::ByteSource(std::FILE* stream) : stream_(stream), start_(isSeekable(stream) ? tellStream(stream) : -1) {}

size_t ByteSource::peek(uint8_t* buffer, size_t count) {
    count = std::min(count, sizeof kept_);
    // Only the missing bytes are fetched: after a peek of 4, a peek of 8 reads 4 more.
    if (keptCount_ < count) {
        errno = 0;
        keptCount_ += std::fread(kept_ + keptCount_, 1, count - keptCount_, stream_);
    }
    count = std::min(count, keptCount_);
    std::memcpy(buffer, kept_, count);
    return count;
}

size_t ByteSource::read(void* buffer, size_t count) {
    auto* out = static_cast<uint8_t*>(buffer);
    // With 8 bytes kept and 20 asked for, 8 come from kept_ and 12 from the stream.
    size_t fromKept = std::min(count, keptCount_ - keptUsed_);
    std::memcpy(out, kept_ + keptUsed_, fromKept);
    keptUsed_ += fromKept;
    size_t done = fromKept;
    if (done < count) {
        errno = 0;
        done += std::fread(out + done, 1, count - done, stream_);
    }
    if (done < count) noteShortRead();
    return done;
}

int ByteSource::get() {
    if (keptUsed_ < keptCount_) return kept_[keptUsed_++];
    errno = 0;
    int c = std::fgetc(stream_);
    if (c == EOF) noteShortRead();
    return c;
}

void ByteSource::noteShortRead() {
    // Needs errno as the failed read left it, so call this before anything else can change it.
    reason_ = std::ferror(stream_) ? systemReason("cannot be read", errno)
                                   : std::string("is truncated");
}

bool ByteSource::rewindForSeeking() {
    if (start_ < 0 || !seekStream(stream_, start_, SEEK_SET)) return false;
    // The stream will deliver these bytes again; if kept, read() would return them twice.
    keptCount_ = keptUsed_ = 0;
    return true;
}

bool ByteSink::write(const void* bytes, size_t count) {
    // Stopping here keeps the first failure's reason from being overwritten.
    if (!failure_.empty()) return false;
    errno = 0;
    if (std::fwrite(bytes, 1, count, stream_) == count) return true;
    failure_ = systemReason("cannot be written", errno);
    return false;
}

bool ByteSink::flush() {
    if (!failure_.empty()) return false;
    errno = 0;
    // The error flag also catches an earlier failed write when this flush itself succeeds.
    if (std::fflush(stream_) == 0 && !std::ferror(stream_)) return true;
    failure_ = systemReason("cannot be written", errno);
    return false;
}

}  // namespace imagefiles::detail
