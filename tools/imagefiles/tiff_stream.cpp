/*
 * Lets libtiff work on a C stream, or read bytes held in memory, by handing it callbacks that
 * receive the TiffStream as their handle. Opening registers the I/O callbacks and the message
 * handlers together, so a failure during the open is already caught. Offsets that libtiff sees
 * count from the start of the image, and the stream callbacks add or subtract the base. Problems
 * are recorded in two strings, one for the stream and one for libtiff's message, which are
 * combined into one text when the caller asks what failed.
 */
#include "tools/imagefiles/tiff_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "tools/imagefiles/streams.h"

namespace imagefiles::detail {

namespace {

std::string formatted(const char* format, va_list arguments) {
    char text[512];
    // Longer messages are cut to 511 characters plus the terminator.
    std::vsnprintf(text, sizeof text, format, arguments);
    return text;
}

constexpr toff_t kSeekFailed = static_cast<toff_t>(-1);
constexpr const char* kStreamName = "image";

}  // namespace

TIFF* TiffStream::open(const char* mode) {
    // Only affects whether a failed seek is reported as a read or a write problem.
    writing_ = mode[0] == 'w';
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(),
                                                                          TIFFOpenOptionsFree);
    if (!options) return nullptr;
    // libtiff keeps this pointer beyond the open, so the object must stay at its address until the
    // TIFF is closed.
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), onError, this);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), onWarning, this);
    return TIFFClientOpenExt(kStreamName, mode, this, readProc, writeProc, seekProc, closeProc, sizeProc, mapProc,
                             unmapProc, options.get());
}

std::string TiffStream::failure(const char* damagedPrefix) const {
    std::string detail = error_.empty() ? "libtiff failed" : error_;
    // A stream reason drops the prefix: "is truncated" with detail "read error" gives "is
    // truncated (read error)".
    if (!streamFailure_.empty()) return streamFailure_ + " (" + detail + ")";
    return damagedPrefix + detail;
}

tmsize_t TiffStream::readProc(thandle_t handle, void* buffer, tmsize_t size) {
    auto* self = static_cast<TiffStream*>(handle);
    auto wanted = static_cast<size_t>(size);
    size_t count = 0;
    if (self->inMemory_) {
        // The position may lie past the end after a seek; capping it keeps the unsigned
        // subtraction from wrapping, so 100 bytes at position 120 leave 0.
        uint64_t left = self->memory_.size() - std::min<uint64_t>(self->position_, self->memory_.size());
        count = static_cast<size_t>(std::min<uint64_t>(left, wanted));
        if (count > 0) std::memcpy(buffer, self->memory_.data() + self->position_, count);
        self->position_ += count;
    } else {
        errno = 0;
        count = std::fread(buffer, 1, wanted, self->stream_);
        if (count < wanted && std::ferror(self->stream_)) {
            self->streamFailure_ = systemReason("cannot be read", errno);
            std::clearerr(self->stream_);
        }
    }
    // Short without a stream error means the data ended early; an earlier reason is kept.
    if (count < wanted && self->streamFailure_.empty()) self->streamFailure_ = "is truncated";
    return static_cast<tmsize_t>(count);
}

tmsize_t TiffStream::writeProc(thandle_t handle, void* buffer, tmsize_t size) {
    auto* self = static_cast<TiffStream*>(handle);
    // Cleared so that a stale value is not reported as the reason.
    errno = 0;
    size_t count = std::fwrite(buffer, 1, static_cast<size_t>(size), self->stream_);
    if (count < static_cast<size_t>(size) && self->streamFailure_.empty())
        self->streamFailure_ = systemReason("cannot be written", errno);
    return static_cast<tmsize_t>(count);
}

toff_t TiffStream::seekProc(thandle_t handle, toff_t offset, int whence) {
    auto* self = static_cast<TiffStream*>(handle);
    // toff_t is unsigned, so a backward step arrives as a huge number; the cast turns it back
    // into, say, -4.
    auto signedOffset = static_cast<long long>(offset);
    if (self->inMemory_) {
        long long from = whence == SEEK_SET ? 0
                         : whence == SEEK_CUR ? static_cast<long long>(self->position_)
                                              : static_cast<long long>(self->memory_.size());
        if (from + signedOffset < 0) return kSeekFailed;
        self->position_ = static_cast<uint64_t>(from + signedOffset);
        return self->position_;
    }
    errno = 0;
    // Only absolute seeks need the base: with base 100, offset 8 goes to 108 and is returned as 8.
    bool moved = whence == SEEK_SET ? seekStream(self->stream_, self->base_ + signedOffset, SEEK_SET)
                                    : seekStream(self->stream_, signedOffset, whence);
    long long at = moved ? tellStream(self->stream_) : -1;
    if (at < self->base_) {
        // A seek writes out what is buffered, so a full disk may show here first.
        if (self->streamFailure_.empty())
            self->streamFailure_ = systemReason(self->writing_ ? "cannot be written" : "cannot be read", errno);
        return kSeekFailed;
    }
    return static_cast<toff_t>(at - self->base_);
}

toff_t TiffStream::sizeProc(thandle_t handle) {
    auto* self = static_cast<TiffStream*>(handle);
    if (self->inMemory_) return self->memory_.size();
    long long here = tellStream(self->stream_);
    if (here < 0 || !seekStream(self->stream_, 0, SEEK_END)) return 0;
    long long end = tellStream(self->stream_);
    // Measuring moved the stream to its end, so the earlier position is put back for the next read
    // or write.
    seekStream(self->stream_, here, SEEK_SET);
    return end > self->base_ ? static_cast<toff_t>(end - self->base_) : 0;
}

int TiffStream::onError(TIFF*, void* self, const char*, const char* format, va_list arguments) {
    auto* stream = static_cast<TiffStream*>(self);
    // The first error is kept, as later ones often just follow from it.
    if (!stream->error_.empty()) return 1;
    // libtiff names the file first; the caller names it in its own way.
    std::string text = formatted(format, arguments);
    const std::string ours = std::string(kStreamName) + ": ";
    stream->error_ = text.compare(0, ours.size(), ours) == 0 ? text.substr(ours.size()) : text;
    return 1;  // handled: libtiff's own handler would print it
}

// Warnings concern tags this program does not use; the pixels are intact.
int TiffStream::onWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

}  // namespace imagefiles::detail
