// libtiff's client I/O over a C stream (from the stream's position on) or over bytes
// in memory, with libtiff's messages caught per file instead of printed.
#pragma once

#include <tiffio.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace imagefiles::detail {

class TiffStream {
public:
    // The file's bytes start at base in stream, which is seekable.
    TiffStream(std::FILE* stream, long long base) : stream_(stream), base_(base) {}
    // The file's bytes are these.
    explicit TiffStream(std::vector<uint8_t> bytes) : memory_(std::move(bytes)), inMemory_(true) {}

    // Opens through libtiff with mode "r", "w" or "w8"; null on failure, see failure().
    TIFF* open(const char* mode);

    // What failed, preferring the stream's own reason to libtiff's words.
    std::string failure(const char* damagedPrefix) const;
    // A read or write of the stream itself came up short.
    bool streamFailed() const { return !streamFailure_.empty(); }

private:
    static tmsize_t readProc(thandle_t handle, void* buffer, tmsize_t size);
    static tmsize_t writeProc(thandle_t handle, void* buffer, tmsize_t size);
    static toff_t seekProc(thandle_t handle, toff_t offset, int whence);
    static int closeProc(thandle_t) { return 0; }
    static toff_t sizeProc(thandle_t handle);
    static int mapProc(thandle_t, void**, toff_t*) { return 0; }
    static void unmapProc(thandle_t, void*, toff_t) {}
    static int onError(TIFF*, void* self, const char* module, const char* format, va_list arguments);
    static int onWarning(TIFF*, void*, const char*, const char*, va_list);

    std::FILE* stream_ = nullptr;
    long long base_ = 0;
    std::vector<uint8_t> memory_;
    bool inMemory_ = false;
    bool writing_ = false;
    uint64_t position_ = 0;
    std::string streamFailure_;
    std::string error_;
};

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

}  // namespace imagefiles::detail
