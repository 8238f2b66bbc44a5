// The codecs behind image_files.h, each over the byte streams.
#pragma once

#include <cstring>
#include <memory>
#include <new>
#include <vector>
#include <string>

#include "tools/imagefiles/image_files.h"
#include "tools/imagefiles/streams.h"

namespace imagefiles::detail {

[[noreturn]] inline void fail(const std::string& what) { throw ImageError(what); }

// count elements for what ("a row of tiles"); memory that cannot be had is an
// ImageError naming the bytes and what they were for.
template <typename T>
void allocate(std::vector<T>& buffer, uint64_t count, const char* what) {
    const uint64_t bytes = count * sizeof(T);
    try {
        if (count > buffer.max_size() || bytes / sizeof(T) != count) throw std::bad_alloc();
        buffer.assign(static_cast<size_t>(count), T{});
    } catch (const std::bad_alloc&) {
        fail("needs " + byteText(bytes) + " of memory for " + what + ", which this system could not give");
    }
}

// Refuses an empty image, then asks the caller's check.
void checkSize(const SizeCheck& check, Size size);

// The orientation (1 to 8) that EXIF data gives, "Exif\0\0" and all or from its TIFF
// header on; 1 for data without one, or damaged.
uint16_t exifOrientation(const uint8_t* data, size_t size);

// Counts lines for a progress callback.
class LineCounter {
public:
    LineCounter(const RowProgress& progress, uint64_t total) : progress_(progress), total_(total) {}
    void lineDone() {
        ++done_;
        if (progress_) progress_(done_, total_);
    }

private:
    const RowProgress& progress_;
    uint64_t total_;
    uint64_t done_ = 0;
};

// Plain and binary PBM, PGM and PPM (P1 to P6), and PAM (P7) of the usual tuple types,
// any maximum value up to 65535.
std::unique_ptr<ImageReader> openPnm(ByteSource source, const SizeCheck& check);
// Binary PPM, maximum value 255.
void writePpm(ByteSink& sink, Size size, const RowSource& rows, const RowProgress& progress);

// Defined only where libpng is built in.
std::unique_ptr<ImageReader> openPng(ByteSource source, const SizeCheck& check);
void writePng(ByteSink& sink, Size size, const RowSource& rows, const RowProgress& progress);

// Defined only where libjpeg-turbo is built in.
std::unique_ptr<ImageReader> openJpeg(ByteSource source, const SizeCheck& check, const ReadLimits& limits);
void writeJpeg(ByteSink& sink, Size size, const RowSource& rows, const RowProgress& progress, int quality);

// Whether this build writes TIFF with the compression (none always, where TIFF is built in).
bool tiffWrites(TiffCompression compression);
// Defined only where libtiff is built in.
std::unique_ptr<ImageReader> openTiff(ByteSource source, const SizeCheck& check);
// A sink that cannot seek takes the spool, where the file is put together first.
void writeTiff(ByteSink& sink, Size size, const RowSource& rows, const RowProgress& progress,
               TiffCompression compression, std::FILE* spool);

}  // namespace imagefiles::detail
