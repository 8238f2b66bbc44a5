// A filter that breaks the host's rules on purpose, each way chosen by a word in the
// file's name, so that the host's own checks can be seen to catch it:
//   leak     fltInfo keeps a host memory block and fails
//   twice    fltLoad delivers row 0 twice and never row 1
//   short    fltLoad delivers one row too few
//   outside  fltLoad delivers a row below the bitmap
//   backwards fltSave reads every row from the first, then from the last, and succeeds
//            when both readings agree
//   changing fltLoad adds a byte to its file first, as a writer replacing the file
//            between the host's description and its load would
//   tall     an image of 128 x 5 600 000 pixels, more than 2 GiB of them: fltLoad
//            delivers every row, fltSave reads every row and succeeds when each came whole
// Any other name describes and loads a small grey image as the real filter would.
#include <cstdint>
#include <cstdio>
#include <string>
#include <cstdlib>
#include <vector>

#include "Common/ecw.h"
#include "host/kernel.h"

namespace {

constexpr uint32_t kWidth = 8;
constexpr uint32_t kHeight = 4;
constexpr uint8_t kGrey = 128;
constexpr uint32_t kInfoSize = 2280;
constexpr uint32_t kTallWidth = 128;
constexpr uint32_t kTallHeight = 5600000;

bool named(const HostChar* name, const std::string& word) {
    std::string text;
    for (; name != nullptr && *name != 0; ++name) text.push_back(static_cast<char>(*name & 0x7F));
    return text.find(word) != std::string::npos;
}

// Names in these tests are plain ASCII.
void addAByte(const HostChar* name) {
#ifdef _WIN32
    std::wstring path;
    for (; *name != 0; ++name) path.push_back(static_cast<wchar_t>(*name));
    std::FILE* file = _wfopen(path.c_str(), L"ab");
#else
    std::string path;
    for (; *name != 0; ++name) path.push_back(static_cast<char>(*name));
    std::FILE* file = std::fopen(path.c_str(), "ab");
#endif
    if (file == nullptr) return;
    std::fputc('+', file);
    std::fclose(file);
}

std::vector<int32_t> rowsFor(const HostChar* name) {
    if (named(name, "twice")) return {0, 0, 2, 3};
    if (named(name, "short")) return {0, 1, 2};
    if (named(name, "outside")) return {0, 1, 2, 3, 4};
    return {0, 1, 2, 3};
}

uint32_t flagsFor(int32_t row, uint32_t height) {
    uint32_t flags = ROW_ALWAYS;
    if (row == 0) flags |= ROW_FIRST;
    if (row == int32_t(height) - 1) flags |= ROW_LAST;
    return flags;
}

int32_t loadTall(LoadRequest* request) {
    std::vector<uint8_t> line(kTallWidth * 3);
    for (uint32_t row = 0; row < kTallHeight; ++row) {
        line.assign(line.size(), static_cast<uint8_t>(row));
        int32_t result = request->rowCallback(request->info, request->bitmap, line.data(),
                                              flagsFor(int32_t(row), kTallHeight), int32_t(row), 1, request->userData);
        if (result != FILTER_SUCCESS) return result;
    }
    return FILTER_SUCCESS;
}

// A digest of one row, to compare two readings without keeping either.
uint64_t rowDigest(const std::vector<uint8_t>& row) {
    uint64_t digest = 1469598103934665603ull;
    for (uint8_t byte : row) digest = (digest ^ byte) * 1099511628211ull;
    return digest;
}

int32_t saveBackwards(SaveRequest* request) {
    BitmapRecord* bitmap = request->bitmap;
    const int32_t bytes = static_cast<int32_t>(bitmap->bytesPerLine);
    const int32_t height = static_cast<int32_t>(bitmap->height);
    std::vector<uint8_t> row(static_cast<size_t>(bytes));
    std::vector<uint64_t> forward;
    for (int32_t k = 0; k < height; ++k) {
        if (hostGetBitmapRow(bitmap, row.data(), k, bytes) != bytes) return FILTER_ERR_COMPRESS;
        forward.push_back(rowDigest(row));
    }
    for (int32_t k = height - 1; k >= 0; --k)
        if (hostGetBitmapRow(bitmap, row.data(), k, bytes) != bytes || rowDigest(row) != forward[size_t(k)])
            return FILTER_ERR_COMPRESS;
    return FILTER_SUCCESS;
}

int32_t saveTall(SaveRequest* request) {
    BitmapRecord* bitmap = request->bitmap;
    const int32_t bytes = static_cast<int32_t>(bitmap->bytesPerLine);
    std::vector<uint8_t> row(static_cast<size_t>(bytes));
    for (uint32_t k = 0; k < bitmap->height; ++k)
        if (hostGetBitmapRow(bitmap, row.data(), int32_t(k), bytes) != bytes) return FILTER_ERR_COMPRESS;
    return FILTER_SUCCESS;
}

int32_t madeFile(SaveRequest* request, int32_t result) {
    if (result == FILTER_SUCCESS) addAByte(request->fileName);
    return result;
}

// Two rows handed over, then the end a library's failed assertion makes.
[[noreturn]] void abortAfterRows(LoadRequest* request) {
    std::vector<uint8_t> line(kWidth * 3, kGrey);
    for (int32_t row = 0; row < 2; ++row)
        request->rowCallback(request->info, request->bitmap, line.data(), flagsFor(row, kHeight), row, 1,
                             request->userData);
    std::abort();
}

}  // namespace

extern "C" {

int32_t fltInfo(InfoRequest* request) {
    if (named(request->fileName, "leak")) {
        hostAlloc(1, 64, __LINE__, u"rogue_filter");
        return FILTER_ERR_FORMAT;
    }
    FileInfoRecord* info = request->info;
    info->structSize = kInfoSize;
    info->format = FORMAT_ECW;
    const bool tall = named(request->fileName, "tall");
    info->width = tall ? kTallWidth : kWidth;
    info->height = tall ? kTallHeight : kHeight;
    info->bitsPerPixel = 24;
    info->imageBytes = uint64_t{info->width} * 3 * info->height;
    info->orientation = ORIENTATION_TOP_DOWN;
    info->colorOrder = COLOR_ORDER_BGR;
    return FILTER_SUCCESS;
}

int32_t fltLoad(LoadRequest* request) {
    if (named(request->fileName, "tall")) return loadTall(request);
    if (named(request->fileName, "abort")) abortAfterRows(request);
    if (named(request->fileName, "changing")) addAByte(request->fileName);
    std::vector<uint8_t> line(kWidth * 3, kGrey);
    for (int32_t row : rowsFor(request->fileName)) {
        int32_t result = request->rowCallback(request->info, request->bitmap, line.data(), flagsFor(row, kHeight), row, 1,
                                              request->userData);
        if (result != FILTER_SUCCESS) return result;
    }
    return FILTER_SUCCESS;
}

int32_t fltSave(SaveRequest* request) {
    // A save that succeeds leaves a file, as the host expects (one byte will do).
    if (named(request->fileName, "backwards")) return madeFile(request, saveBackwards(request));
    if (named(request->fileName, "abort")) {
        std::vector<uint8_t> row(request->bitmap->bytesPerLine);
        hostGetBitmapRow(request->bitmap, row.data(), 0, int32_t(row.size()));
        std::abort();  // as a library's failed assertion does
    }
    return named(request->fileName, "tall") ? madeFile(request, saveTall(request)) : FILTER_ERR_COMPRESS;
}

int32_t fltGetDimension(DimensionRequest*) { return FILTER_SUCCESS; }

int32_t fltEnumDimensions(EnumDimensionsRequest* request) {
    const bool tall = named(request->fileName, "tall");
    if (request->outSize != nullptr) {
        request->outSize[0] = tall ? kTallWidth : kWidth;
        request->outSize[1] = tall ? kTallHeight : kHeight;
    }
    *request->outCount = 1;
    return FILTER_SUCCESS;
}

}  // extern "C"
