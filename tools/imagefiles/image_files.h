// Image files as 8-bit blue-green-red rows, the layout of the host's bitmaps: PNM
// always, PNG, JPEG and TIFF where their libraries are built in. Readers and writers
// work on C streams (a file, standard input or output) and go row by row wherever the
// format allows, so that no second copy of a whole image is held. Nothing here prints:
// failures are thrown as ImageError, and what a reader changed is reported in its notes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace imagefiles {

enum class Format { pnm, png, jpeg, tiff };

struct FormatInfo {
    Format format;
    const char* name;                     // "PNG"
    std::vector<std::string> extensions;  // ".png", the first the usual one
};

// The formats this build reads and writes, in the order help texts list them; the one
// place that knows what is compiled in.
const std::vector<FormatInfo>& builtInFormats();
bool formatBuiltIn(Format format);
const char* formatName(Format format);
// "PNM, PNG, JPEG, TIFF": the built-in formats for messages.
std::string formatList();
// ".ppm, .png, .jpg or .tif": the usual extension of each built-in format.
std::string extensionList();
// By an extension such as ".PNG" or ".tiff", case-insensitive; any known format,
// built in or not.
std::optional<Format> formatFromExtension(const std::string& extension);

// What went wrong, in words, without the file's name (the caller knows it).
class ImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An image refused for what it would need beyond a ReadLimits bound, which a caller
// may raise.
class ImageLimitError : public ImageError {
public:
    using ImageError::ImageError;
};

struct Size {
    uint32_t width = 0;
    uint32_t height = 0;
};

// Where to put, or where to take, the 3 × width blue-green-red bytes of image line y,
// counted from the top. Writers ask for each line once, top to bottom; so do readers
// whose linesInOrder() is true. An interlaced PNG visits every line once per pass, and
// a line it visits again holds what the last visit left there.
using RowTarget = std::function<uint8_t*(uint32_t y)>;
using RowSource = std::function<const uint8_t*(uint32_t y)>;
// Called after each line with the lines done so far and the lines in all; a callback
// that throws ends the reading or writing with its exception.
using RowProgress = std::function<void(uint64_t done, uint64_t total)>;
// Called with the size from a file's header before anything of that size is allocated;
// throws to refuse it.
using SizeCheck = std::function<void(Size size)>;

// What a reader did to the image besides decoding it.
struct ReadNotes {
    bool alphaCompositedOverWhite = false;  // the image had an alpha channel or transparency
    std::string warning;                    // damaged data that the decoder filled in
    uint32_t pages = 1;                     // images in the file, of which the first is read
};

// How a file's stored lines are turned for display, by the codes of TIFF's orientation
// tag and EXIF's (1 as stored, 2 mirrored, 3 turned half round, 4 flipped, 5 to 8 with
// rows and columns swapped).
// The size shown once orientation is applied to an image stored at size.
Size orientedSize(Size size, uint16_t orientation);
// The stored pixel that shows at (x, y) of the oriented image.
void storedPixel(Size stored, uint16_t orientation, uint32_t x, uint32_t y, uint32_t& storedX, uint32_t& storedY);
// "rotated 90 degrees clockwise", what applying the orientation does, for notices.
std::string orientationText(uint16_t orientation);

// An image file opened for reading: the header is read, its size known.
class ImageReader {
public:
    virtual ~ImageReader() = default;
    virtual Format format() const = 0;
    virtual Size size() const = 0;
    // True when readRows asks for every line once, from the top down; false when it
    // visits lines more than once (interlaced PNG), so that whoever takes the lines
    // must keep the whole image.
    virtual bool linesInOrder() const = 0;
    // The file's orientation (1 to 8), which readRows does not apply: it gives the lines
    // as stored, of size().
    virtual uint16_t orientation() const { return 1; }
    // Stores every line; call once.
    virtual void readRows(const RowTarget& rows, const RowProgress& progress = {}) = 0;
    // Complete after readRows.
    virtual ReadNotes notes() const = 0;
};

// Ours: what a progressive (or other multi-scan) JPEG may hold while it is decoded.
// libjpeg keeps every coefficient of such an image, 2 bytes a sample whatever the
// image's size, so a file of a few hundred bytes can claim gigabytes.
constexpr uint64_t kDefaultJpegCoefficientBytes = uint64_t{256} << 20;

// What a reader may hold beyond its lines; an image that needs more is refused when
// it is opened, before anything of that size is allocated.
struct ReadLimits {
    uint64_t jpegCoefficientBytes = kDefaultJpegCoefficientBytes;
};

// Opens an image from a stream positioned at its start, its format told by its first
// bytes. The stream must stay open while the reader lives; it need not be seekable.
// Throws ImageError for a stream that is no image, a format not built in, a damaged
// header, a size that check refuses, or an image that would need more than limits
// allow. Memory that cannot be had for a buffer is an ImageError naming its bytes.
std::unique_ptr<ImageReader> openImage(std::FILE* stream, const SizeCheck& check = {},
                                       const ReadLimits& limits = {});

// "1.5 GiB", "300 KiB", "12 bytes": a number of bytes for messages.
std::string byteText(uint64_t bytes);

// How TIFF files are compressed (lossless all; with the horizontal predictor).
enum class TiffCompression { none, lzw, deflate, zstd };
// "none", "lzw", "deflate", "zstd": the compressions this build's libtiff writes, in
// the order help texts list them.
std::vector<std::string> tiffCompressionNames();
std::optional<TiffCompression> tiffCompressionFromName(const std::string& name);
const char* tiffCompressionName(TiffCompression compression);

// The common tools' defaults: quality 75 (cjpeg, vips), TIFF uncompressed (tiffcp,
// vips, ImageMagick).
constexpr int kDefaultJpegQuality = 75;
constexpr int kMinJpegQuality = 1;
constexpr int kMaxJpegQuality = 100;
// From this quality on, JPEG keeps the colour at full resolution (4:4:4) where below it
// halves it both ways (4:2:0), as vips and ImageMagick do.
constexpr int kFullChromaJpegQuality = 90;

struct WriteOptions {
    int jpegQuality = kDefaultJpegQuality;  // 1 to 100
    TiffCompression tiffCompression = TiffCompression::none;
    // Where a format written by seeking is put together first when the stream cannot
    // seek (see needsSpool): an empty file of the caller's, open for reading and
    // writing, which the caller places and removes.
    std::FILE* spool = nullptr;
};

// Whether writing format to stream takes a spool: TIFF, written by seeking, to a
// stream that cannot seek (a pipe).
bool needsSpool(std::FILE* stream, Format format);

// Writes an image of size whose lines come from rows to a stream, which need not be
// seekable (given a spool where needsSpool says), and flushes it. Throws ImageError for
// a format not built in, an option this build cannot follow, a missing spool, or a
// failed write (with the system's reason).
void writeImage(std::FILE* stream, Format format, Size size, const RowSource& rows,
                const RowProgress& progress = {}, const WriteOptions& options = {});

// Why an image of size cannot be written in format (a side past what the format holds),
// naming the limit and the size; empty when it can.
std::string sizeRefusal(Format format, Size size);

// True when a TIFF of this size goes out as BigTIFF: a classic TIFF holds at most 4 GiB.
bool tiffNeedsBigTiff(Size size);

}  // namespace imagefiles
