/*
 * Routes image streams to the codec for their format and answers questions about formats, TIFF
 * compressions, sizes and orientations. openImage tells the format from the first bytes and hands
 * the byte source on to that codec. writeImage checks the build, the size and the format's
 * options, lets the codec write to a sink, then flushes it. Constant tables drive the name
 * lookups, and the IMAGEFILES_HAVE_ macros decide which formats are offered. Refusals made here
 * leave as ImageError through detail::fail.
 */
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <utility>

#include "tools/imagefiles/codecs.h"

namespace imagefiles {

namespace {

// The order here is the order of the lists in messages, and each first extension is the one
// extensionList shows. A new format also needs its case in compiledIn, sniffFormat, openImage and
// writeImage.
const std::vector<FormatInfo> kAllFormats = {
    {Format::pnm, "PNM", {".ppm", ".pnm"}},  // written as colour PPM, so not .pgm
    {Format::png, "PNG", {".png"}},
    {Format::jpeg, "JPEG", {".jpg", ".jpeg", ".jpe"}},
    {Format::tiff, "TIFF", {".tif", ".tiff"}},
};

bool compiledIn(Format format) {
    switch (format) {
    case Format::pnm:
        return true;
    case Format::png:
        return IMAGEFILES_HAVE_PNG != 0;
    case Format::jpeg:
        return IMAGEFILES_HAVE_JPEG != 0;
    case Format::tiff:
        return IMAGEFILES_HAVE_TIFF != 0;
    }
    return false;
}

// The length is passed in because some signatures hold zero bytes, where strlen would stop short.
// A stream shorter than the signature does not match.
bool startsWith(const uint8_t* bytes, size_t count, const char* signature, size_t length) {
    return count >= length && std::memcmp(bytes, signature, length) == 0;
}

// The format told by a stream's first bytes; throws for none of ours.
Format sniffFormat(detail::ByteSource& source) {
    uint8_t bytes[8] = {};
    size_t count = source.peek(bytes, sizeof bytes);
    if (count == 0) {
        // No bytes can mean a failed read as well as an empty file; only the stream's error flag
        // tells them apart.
        if (std::ferror(source.stream())) detail::fail(source.shortReadReason());
        detail::fail("is empty");
    }
    if (startsWith(bytes, count, "\x89PNG\r\n\x1a\n", 8)) return Format::png;
    if (startsWith(bytes, count, "\xFF\xD8\xFF", 3)) return Format::jpeg;
    // II marks little-endian and MM big-endian files; the number after it, in that byte order, is
    // 42 ('*') for classic TIFF and 43 ('+') for BigTIFF.
    if (startsWith(bytes, count, "II*\0", 4) || startsWith(bytes, count, "MM\0*", 4) ||
        startsWith(bytes, count, "II+\0", 4) || startsWith(bytes, count, "MM\0+", 4))
        return Format::tiff;
    // A comment may follow the magic number at once, as anywhere a blank may stand.
    if (count >= 3 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '7' && (std::isspace(bytes[2]) || bytes[2] == '#'))
        return Format::pnm;
    detail::fail("is not an image this program reads (" + formatList() + ")");
}

}  // namespace

const std::vector<FormatInfo>& builtInFormats() {
    static const std::vector<FormatInfo> formats = [] {
        std::vector<FormatInfo> list;
        for (const FormatInfo& info : kAllFormats)
            if (compiledIn(info.format)) list.push_back(info);
        return list;
    }();
    return formats;
}

bool formatBuiltIn(Format format) { return compiledIn(format); }

// Searches all known formats, not just the built-in ones, so that a refusal can name the format
// this build lacks.
const char* formatName(Format format) {
    for (const FormatInfo& info : kAllFormats)
        if (info.format == format) return info.name;
    return "?";
}

std::string formatList() {
    std::string list;
    for (const FormatInfo& info : builtInFormats()) list += (list.empty() ? "" : ", ") + std::string(info.name);
    return list;
}

std::string extensionList() {
    const std::vector<FormatInfo>& formats = builtInFormats();
    std::string list;
    for (size_t k = 0; k < formats.size(); ++k) {
        if (k > 0) list += k + 1 == formats.size() ? " or " : ", ";
        list += formats[k].extensions.front();
    }
    return list;
}

std::optional<Format> formatFromExtension(const std::string& extension) {
    std::string lower = extension;
    // Taken as unsigned char because tolower is undefined for negative values, which bytes past
    // 127 become where char is signed.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const FormatInfo& info : kAllFormats)
        if (std::find(info.extensions.begin(), info.extensions.end(), lower) != info.extensions.end())
            return info.format;
    return std::nullopt;
}

std::string sizeRefusal(Format format, Size size) {
    // The formats' own limits: JPEG's sides are 16-bit, PNG's 31-bit; TIFF's 32-bit
    // sides (BigTIFF past 4 GiB) and PPM hold whatever a host bitmap can.
    uint32_t most = 0xFFFFFFFFu;
    if (format == Format::jpeg) most = 65535;
    if (format == Format::png) most = 0x7FFFFFFFu;
    if (size.width <= most && size.height <= most) return "";
    return std::string(formatName(format)) + " holds at most " + std::to_string(most) + " pixels a side; this image is " +
           std::to_string(size.width) + " x " + std::to_string(size.height);
}

namespace {

const std::pair<TiffCompression, const char*> kTiffCompressions[] = {
    {TiffCompression::none, "none"},
    {TiffCompression::lzw, "lzw"},
    {TiffCompression::deflate, "deflate"},
    {TiffCompression::zstd, "zstd"},
};

}  // namespace

std::vector<std::string> tiffCompressionNames() {
    std::vector<std::string> names;
    for (const auto& [compression, name] : kTiffCompressions)
        if (detail::tiffWrites(compression)) names.push_back(name);
    return names;
}

// A known compression that this build cannot write gives nullopt just as an unknown name does.
// Case matters here, unlike in formatFromExtension.
std::optional<TiffCompression> tiffCompressionFromName(const std::string& name) {
    for (const auto& [compression, known] : kTiffCompressions)
        if (name == known && detail::tiffWrites(compression)) return compression;
    return std::nullopt;
}

const char* tiffCompressionName(TiffCompression compression) {
    for (const auto& [known, name] : kTiffCompressions)
        if (known == compression) return name;
    return "?";
}

bool tiffNeedsBigTiff(Size size) {
    // Uncompressed pixels, 8 bytes of strip tables for each line at most, and room for
    // the header and tags.
    constexpr uint64_t kOverheadBytes = uint64_t{1} << 20;
    // The leading uint64_t keeps the products out of 32 bits. At 40000 x 35791 the pixels take
    // 4,294,920,000 bytes, just under the limit, but 286,328 for the tables and 1,048,576 of
    // overhead bring it to 4,296,254,904, so the answer is true.
    uint64_t bytes = uint64_t{3} * size.width * size.height + uint64_t{8} * size.height + kOverheadBytes;
    return bytes > 0xFFFFFFFFu;
}

// Codes outside 1 to 8 leave the size as it is, matching the default case of storedPixel.
Size orientedSize(Size size, uint16_t orientation) {
    return orientation >= 5 && orientation <= 8 ? Size{size.height, size.width} : size;
}

// x and y must lie within orientedSize(stored, orientation), and stored must not be empty, or
// lastX and lastY wrap round. For a stored 4 x 3 image and orientation 6, the shown image is 3 x
// 4: its (0, 0) comes from stored (0, 2), the bottom left, and its (2, 3) from stored (3, 0), the
// top right.
void storedPixel(Size stored, uint16_t orientation, uint32_t x, uint32_t y, uint32_t& storedX, uint32_t& storedY) {
    const uint32_t lastX = stored.width - 1, lastY = stored.height - 1;
    switch (orientation) {
    case 2: storedX = lastX - x, storedY = y; return;
    case 3: storedX = lastX - x, storedY = lastY - y; return;
    case 4: storedX = x, storedY = lastY - y; return;
    case 5: storedX = y, storedY = x; return;
    case 6: storedX = y, storedY = lastY - x; return;
    case 7: storedX = lastX - y, storedY = lastY - x; return;
    case 8: storedX = lastX - y, storedY = x; return;
    default: storedX = x, storedY = y; return;
    }
}

std::string orientationText(uint16_t orientation) {
    switch (orientation) {
    case 2: return "mirrored left to right";
    case 3: return "rotated 180 degrees";
    case 4: return "flipped top to bottom";
    case 5: return "transposed (mirrored left to right, then rotated 90 degrees anticlockwise)";
    case 6: return "rotated 90 degrees clockwise";
    case 7: return "transversed (mirrored left to right, then rotated 90 degrees clockwise)";
    case 8: return "rotated 90 degrees anticlockwise";
    default: return "";
    }
}

namespace detail {

#if !IMAGEFILES_HAVE_TIFF
// Stands in for the codec's own answer where libtiff is absent, so the compression names come out
// empty and each lookup by name gives nullopt.
bool tiffWrites(TiffCompression) { return false; }
#endif

void checkSize(const SizeCheck& check, Size size) {
    if (size.width == 0 || size.height == 0)
        fail("has no pixels (" + std::to_string(size.width) + " x " + std::to_string(size.height) + ")");
    if (check) check(size);
}

}  // namespace detail

std::string byteText(uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    const char* units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double value = double(bytes) / 1024.0;
    size_t unit = 0;
    // 1,610,612,736 bytes start as 1572864.0 KiB and are divided twice more, to 1.5 GiB. The bound
    // on unit keeps the index inside the table; EiB is enough, as 64 bits count less than 16 EiB
    // and a bit of rounding.
    while (value >= 1024.0 && unit + 1 < sizeof units / sizeof units[0]) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

std::unique_ptr<ImageReader> openImage(std::FILE* stream, const SizeCheck& check, const ReadLimits& limits) {
    // One source serves both the sniffing and the codec, since a pipe could not be taken back to
    // its start for a second one.
    detail::ByteSource source(stream);
    Format format = sniffFormat(source);
    // Has to come before the switch: a format whose case is compiled out would otherwise reach the
    // default and be parsed as PNM.
    if (!formatBuiltIn(format))
        detail::fail(std::string("is a ") + formatName(format) + " image, which this build cannot read; it reads " +
                     formatList());
    switch (format) {
#if IMAGEFILES_HAVE_PNG
    case Format::png:
        return detail::openPng(std::move(source), check);
#endif
#if IMAGEFILES_HAVE_JPEG
    case Format::jpeg:
        return detail::openJpeg(std::move(source), check, limits);
#endif
#if IMAGEFILES_HAVE_TIFF
    case Format::tiff:
        return detail::openTiff(std::move(source), check);
#endif
    default:  // formats not built in were refused above
        return detail::openPnm(std::move(source), check);
    }
}

bool needsSpool(std::FILE* stream, Format format) { return format == Format::tiff && !detail::isSeekable(stream); }

void writeImage(std::FILE* stream, Format format, Size size, const RowSource& rows, const RowProgress& progress,
                const WriteOptions& options) {
    if (!formatBuiltIn(format))
        detail::fail(std::string(formatName(format)) + " output is not built into this program; it writes " +
                     formatList());
    // Only empty images are refused at this point; a side past the format's limit is what
    // sizeRefusal tells a caller beforehand.
    if (size.width == 0 || size.height == 0) detail::fail("an image without pixels cannot be written");
    detail::ByteSink sink(stream);
    switch (format) {
#if IMAGEFILES_HAVE_PNG
    case Format::png:
        detail::writePng(sink, size, rows, progress);
        break;
#endif
#if IMAGEFILES_HAVE_JPEG
    case Format::jpeg:
        // Checked for JPEG alone, so other formats ignore the quality. The message spells out 1
        // and 100 and must change along with the constants.
        if (options.jpegQuality < kMinJpegQuality || options.jpegQuality > kMaxJpegQuality)
            detail::fail("a JPEG quality is from 1 to 100, not " + std::to_string(options.jpegQuality));
        detail::writeJpeg(sink, size, rows, progress, options.jpegQuality);
        break;
#endif
#if IMAGEFILES_HAVE_TIFF
    case Format::tiff:
        detail::writeTiff(sink, size, rows, progress, options.tiffCompression, options.spool);
        break;
#endif
    default:  // formats not built in were refused above
        detail::writePpm(sink, size, rows, progress);
        break;
    }
    // Buffered bytes may fail to reach a full disk only now, so without this check a cut-off file
    // could pass for a finished one. An exception from rows or progress skips it.
    if (!sink.flush()) detail::fail(sink.failure());
}

}  // namespace imagefiles
