// The ECW filter: probe, dimension queries, load and save over the codec's
// reader and compressor, with memory, files and rows from the host kernel.
// The module keeps no state: every call obtains what it needs and gives it
// back before it returns.

#include <cstdint>
#include <cstring>

#include "Common/ecw.h"
#include "codec/ncs.h"
#include "host/kernel.h"
#include "host/records.h"
#include "host/results.h"

#ifdef _WIN32
#include <windows.h>
#else
#include "platform/win32/win32.h"
#endif

namespace {

// Names this source file on every hostAlloc and hostFree.
const HostChar kSourceTag[] = u"Common\\ecw";

const uint32_t kPathCapacity = NCS_MAX_PATH;
const uint32_t kSignatureLength = 3;
const uint8_t kSignature[kSignatureLength] = {0x65, 0x02, 0x01};
const uint32_t kFileInfoSize = 2280;
const uint32_t kBitsPerPixel = 24;
const uint32_t kMinSaveSide = 128;
const int32_t kMinFactor = 1;
const int32_t kMaxFactor = 100;
const uint32_t kSaveBands = 3;
const HostChar kCompressionName[] = u"ECW V2.0 wavelet";
static_assert(sizeof kCompressionName == 17 * sizeof(HostChar), "16 characters and a terminator");

LPCWSTR asWide(const HostChar* text) { return reinterpret_cast<LPCWSTR>(text); }

// A block from hostAlloc, given back through hostFree when the guard goes.
class HostBlock {
public:
    explicit HostBlock(void* block) : block_(block) {}
    ~HostBlock() {
        if (block_ != nullptr) hostFree(block_, __LINE__, kSourceTag);
    }
    HostBlock(const HostBlock&) = delete;
    HostBlock& operator=(const HostBlock&) = delete;

    bool empty() const { return block_ == nullptr; }
    template <typename T>
    T* as() const { return static_cast<T*>(block_); }

private:
    void* block_;
};

// An open reader view, closed when the guard goes.
class ViewGuard {
public:
    ViewGuard() = default;
    ~ViewGuard() { close(); }
    ViewGuard(const ViewGuard&) = delete;
    ViewGuard& operator=(const ViewGuard&) = delete;

    NCSFileView** slot() { return &view_; }
    NCSFileView* get() const { return view_; }
    // After a failed open nothing was obtained, whatever the codec left in the slot.
    void forget() { view_ = nullptr; }

    // Closes now; later exits then close nothing.
    NCSError close() {
        if (view_ == nullptr) return NCS_SUCCESS;
        NCSFileView* view = view_;
        view_ = nullptr;  // before the call: whatever it does, no second close follows
        return NCScbmCloseFileViewEx(view, NCS_TRUE);
    }

private:
    NCSFileView* view_ = nullptr;
};

struct FileSize {
    uint32_t width;
    uint32_t height;
};

// Opens a view on the narrow path and takes the file's description from it.
// On failure the guard holds whatever must still be closed.
bool openAndDescribe(const char* path, ViewGuard& view, NCSFileViewFileInfo** info) {
    if (NCScbmOpenFileView(path, view.slot(), nullptr) != NCS_SUCCESS) {
        view.forget();
        return false;
    }
    return NCScbmGetViewFileInfo(view.get(), info) == NCS_SUCCESS;
}

uint32_t limitTo(uint32_t wanted, uint32_t available) {
    return wanted > available ? available : wanted;
}

// Length of one 24-bit row rounded up to four bytes, times the rows. The
// stride is taken in 64 bits, so widths past 178956969 do not wrap.
// A product past 64 bits is reported as the largest value.
uint64_t imageBytesOf(uint32_t width, uint32_t height) {
    uint64_t stride = (uint64_t{kBitsPerPixel} * width + 31) / 32 * 4;
    if (height != 0 && stride > UINT64_MAX / height) return UINT64_MAX;
    return stride * height;
}

void fillFileInfo(FileInfoRecord* info, FileSize size) {
    info->structSize = kFileInfoSize;
    info->format = FORMAT_ECW;
    info->width = size.width;
    info->height = size.height;
    info->bitsPerPixel = kBitsPerPixel;
    info->colorOrder = COLOR_ORDER_BGR;
    info->orientation = ORIENTATION_TOP_DOWN;
    info->imageBytes = imageBytesOf(size.width, size.height);
    // The name with its terminator; the cells behind it stay the host's.
    std::memcpy(reinterpret_cast<uint8_t*>(info) + offsetof(FileInfoRecord, compressionName),
                kCompressionName, sizeof kCompressionName);
}

// Where a load reads the file and how it numbers what it delivers.
struct LoadView {
    uint32_t top;
    uint32_t bottom;
    uint32_t outWidth;
    uint32_t rows;
    int32_t firstRow;
};

// double to int64 truncating toward zero. Only a stripe's rowCount x q can pass the
// range (firstRow x q stays within 2^63); it saturates instead of being undefined.
// The view keeps the low 32 bits of top and bottom, so a stripe that far out, or
// any past row 2^32, may wrap back onto rows inside the file and be read there.
int64_t truncateToInt64(double value) {
    if (value >= 9223372036854775807.0) return INT64_MAX;
    if (value <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(value);
}

LoadView wholeImageView(FileSize file, FileSize output) {
    return LoadView{0, file.height - 1, output.width, output.height, 0};
}

// Each output row of a stripe stands for q whole file rows, q being the
// integer quotient of the heights, so stripes never blend neighbouring rows.
LoadView stripeView(FileSize file, uint32_t outputHeight, const LoadRequest* request,
                    uint32_t bitmapWidth) {
    double q = static_cast<double>(file.height / outputHeight);
    int32_t firstRow = request->firstRow;
    uint32_t rowCount = request->rowCount;
    int64_t top = truncateToInt64(static_cast<double>(firstRow) * q);
    int64_t span = truncateToInt64(static_cast<double>(rowCount) * q);
    auto bottom = static_cast<uint32_t>(static_cast<uint64_t>(top) + static_cast<uint64_t>(span) - 1);
    return LoadView{static_cast<uint32_t>(top), bottom, bitmapWidth, rowCount, firstRow};
}

uint32_t rowFlags(int32_t row, uint32_t bitmapHeight) {
    uint32_t flags = ROW_ALWAYS;
    if (row == 0) flags |= ROW_FIRST;
    if (static_cast<uint32_t>(row) == bitmapHeight - 1) flags |= ROW_LAST;
    return flags;
}

// Reads the view line by line and hands each line to the host.
int32_t deliverRows(LoadRequest* request, NCSFileView* view, const LoadView& area,
                    uint8_t* line) {
    for (uint32_t j = 0; j < area.rows; ++j) {
        if (NCScbmReadViewLineBGR(view, line) != NCS_SUCCESS) return FILTER_ERR_FORMAT;
        auto row = static_cast<int32_t>(static_cast<uint32_t>(area.firstRow) + j);
        BitmapRecord* bitmap = request->bitmap;
        uint32_t flags = rowFlags(row, bitmap->height);
        RowCallback callback = request->rowCallback;
        int32_t result = callback(request->info, bitmap, line, flags, row, 1, request->userData);
        if (result != FILTER_SUCCESS) return result;
    }
    return FILTER_SUCCESS;
}

// Narrows a wide name into kPathCapacity bytes in the system code page, exactly or not
// at all: a look-alike (a plain "a" for an "a" with a macron), a default character or a
// name cut short could name another file. False leaves path unspecified.
bool narrowExactly(LPCWSTR wide, char* path) {
    BOOL usedDefault = 0;
    int written = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, path,
                                      static_cast<int>(kPathCapacity), nullptr, &usedDefault);
    // A UTF-8 system code page takes no such flag and no report, and says so of whichever
    // it looks at first: it has every character, and refuses an unpaired surrogate when
    // told to.
    const DWORD refusal = written == 0 ? GetLastError() : ERROR_SUCCESS;
    if (refusal == ERROR_INVALID_FLAGS || refusal == ERROR_INVALID_PARAMETER) {
        usedDefault = 0;
        written = WideCharToMultiByte(CP_ACP, WC_ERR_INVALID_CHARS, wide, -1, path,
                                      static_cast<int>(kPathCapacity), nullptr, nullptr);
    }
    return written != 0 && !usedDefault;
}

// Ours: how many placeholder names a save tries before it gives up on finding one
// whose ".ecw" name is free.
const int kNameAttempts = 16;

// The user's temporary folder, narrowed exactly into kPathCapacity bytes; false when
// there is none or its narrow form would name another folder.
bool temporaryFolder(char* directory) {
    WCHAR wide[kPathCapacity];
    const DWORD length = GetTempPathW(kPathCapacity, wide);
    if (length == 0 || length >= kPathCapacity) return false;
    return narrowExactly(wide, directory);
}

// True when anything is at the name, or when that cannot be told.
bool nameTaken(const WCHAR* name) {
    if (GetFileAttributesW(name) != INVALID_FILE_ATTRIBUTES) return true;
    const DWORD error = GetLastError();
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

// The temporary files of one save: the empty placeholders that the system
// creates to reserve unique names, and the ".ecw" file the compressor writes
// beside the last of them. All are gone when the guard goes, the placeholders
// last, so the name stays reserved until nothing of the save is left. A ".ecw"
// that was there before the save is never touched: the save takes another name.
class TempFiles {
public:
    TempFiles() = default;
    ~TempFiles() {
        removeOutput();
        removePlaceholders();
    }
    TempFiles(const TempFiles&) = delete;
    TempFiles& operator=(const TempFiles&) = delete;

    // Reserves a name in the user's temporary directory. False when there is
    // no directory, no name, no free ".ecw" name or no room for ".ecw".
    bool create() {
        char directory[kPathCapacity];
        if (!temporaryFolder(directory)) return false;
        // A refused placeholder is kept until the save ends: the system counts on from
        // the clock past the names that exist, and would hand back one deleted here.
        for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
            if (!reserve(directory) || !formOutput()) return false;
            if (!nameTaken(outputWide_)) return true;
        }
        return false;
    }

    // The compressor created the ".ecw" name exclusively: from now on it is the save's.
    // Before, another process may make it between the check and the create.
    void claimOutput() { outputOurs_ = true; }

    void removeOutput() {
        if (outputOurs_) DeleteFileW(outputWide_);
        outputOurs_ = false;
    }

    const char* output() const { return output_; }
    const HostChar* outputWide() const { return reinterpret_cast<const HostChar*>(outputWide_); }

private:
    static constexpr char kOutputSuffix[] = ".ecw";

    static bool widen(const char* narrow, WCHAR* wide) {
        return MultiByteToWideChar(CP_ACP, 0, narrow, -1, wide, static_cast<int>(kPathCapacity)) != 0;
    }

    // Once the system has made a placeholder, it is the guard's to delete.
    bool reserve(const char* directory) {
        if (GetTempFileNameA(directory, "tmp", 0, placeholder_) == 0) return false;
        return widen(placeholder_, placeholdersWide_[reserved_++]);
    }

    // The placeholder's name with ".ecw" after it, if the path has room for both.
    bool formOutput() {
        const size_t nameLength = std::strlen(placeholder_);
        if (nameLength + sizeof kOutputSuffix > kPathCapacity) return false;
        std::memcpy(output_, placeholder_, nameLength);
        std::memcpy(output_ + nameLength, kOutputSuffix, sizeof kOutputSuffix);
        return widen(output_, outputWide_);
    }

    void removePlaceholders() {
        while (reserved_ > 0) DeleteFileW(placeholdersWide_[--reserved_]);
    }

    char placeholder_[kPathCapacity] = {};
    char output_[kPathCapacity] = {};
    WCHAR placeholdersWide_[kNameAttempts][kPathCapacity] = {};
    WCHAR outputWide_[kPathCapacity] = {};
    int reserved_ = 0;
    bool outputOurs_ = false;
};

// A compressor client: closed when it was opened, then released, when the
// guard goes. Either step taken by hand is not repeated.
class ClientGuard {
public:
    explicit ClientGuard(NCSEcwCompressClient* client) : client_(client) {}
    ~ClientGuard() {
        close();
        release();
    }
    ClientGuard(const ClientGuard&) = delete;
    ClientGuard& operator=(const ClientGuard&) = delete;

    NCSEcwCompressClient* get() const { return client_; }
    void markOpen() { open_ = true; }

    NCSError close() {
        if (!open_) return NCS_SUCCESS;
        open_ = false;
        return NCSEcwCompressClose(client_);
    }
    NCSError release() {
        if (client_ == nullptr) return NCS_SUCCESS;
        NCSEcwCompressClient* client = client_;
        client_ = nullptr;
        return NCSEcwCompressFreeClient(client);
    }

private:
    NCSEcwCompressClient* client_;
    bool open_ = false;
};

// Checks the request in the order name, bits per pixel, size.
int32_t checkSaveRequest(const SaveRequest* request) {
    if (request->fileName == nullptr) return FILTER_ERR_NONAME;
    if (request->saveBitsPerPixel != static_cast<int32_t>(kBitsPerPixel)) return FILTER_ERR_BPP;
    const BitmapRecord* bitmap = request->bitmap;
    const uint32_t width = bitmap->width;
    if (width < kMinSaveSide || bitmap->height < kMinSaveSide) return FILTER_ERR_SIZE;
    // Rows shorter than three bytes a pixel would be read past their end.
    if (uint64_t{3} * width > bitmap->bytesPerLine) return FILTER_ERR_SIZE;
    return FILTER_SUCCESS;
}

// Image line n of a bottom-up bitmap is its row height - 1 - n.
int32_t bitmapRowOf(const BitmapRecord* bitmap, uint32_t lineIndex) {
    const int32_t orientation = bitmap->orientation;
    const bool bottomUp =
        orientation == ORIENTATION_BOTTOM_UP || orientation == ORIENTATION_BOTTOM_UP_ALT;
    return static_cast<int32_t>(bottomUp ? bitmap->height - 1 - lineIndex : lineIndex);
}

// The result of body, or failure when something it calls throws: no exception
// leaves the module, whatever the services underneath do.
template <typename Result, typename Body>
Result withoutThrowing(Result failure, Body body) noexcept {
    try {
        return body();
    } catch (...) {
        return failure;
    }
}

// The compressor asks for every line of a save on its calling thread, which its
// workers wait on: these loops take pointers that cannot alias, which lets the
// conversion to floats vectorise (the split needs byte shuffles that the baseline
// instruction set lacks).
void splitRow(const uint8_t* __restrict pixels, uint8_t* __restrict red,
              uint8_t* __restrict green, uint8_t* __restrict blue, uint32_t width) {
    for (size_t k = 0; k < width; ++k) {
        red[k] = pixels[3 * k + 2];
        green[k] = pixels[3 * k + 1];
        blue[k] = pixels[3 * k];
    }
}

void planeToFloats(const uint8_t* __restrict plane, float* __restrict line, uint32_t width) {
    for (size_t k = 0; k < width; ++k) line[k] = static_cast<float>(plane[k]);
}

// The bitmap row from the host, split into red, green and blue float lines.
NCSBoolean supplyLine(NCSEcwCompressClient* client, uint32_t lineIndex, float** bandLines) {
    BitmapRecord* bitmap = static_cast<BitmapRecord*>(client->clientData);
    const uint32_t width = client->width;
    const uint32_t bytesPerLine = bitmap->bytesPerLine;

    HostBlock row(hostAlloc(bytesPerLine, 1, __LINE__, kSourceTag));
    if (row.empty()) return NCS_FALSE;
    HostBlock red(hostAlloc(width, 1, __LINE__, kSourceTag));
    if (red.empty()) return NCS_FALSE;
    HostBlock green(hostAlloc(width, 1, __LINE__, kSourceTag));
    if (green.empty()) return NCS_FALSE;
    HostBlock blue(hostAlloc(width, 1, __LINE__, kSourceTag));
    if (blue.empty()) return NCS_FALSE;

    const int32_t copied = hostGetBitmapRow(bitmap, row.as<uint8_t>(), bitmapRowOf(bitmap, lineIndex),
                                            static_cast<int32_t>(bytesPerLine));
    if (copied != static_cast<int32_t>(bytesPerLine)) return NCS_FALSE;

    splitRow(row.as<uint8_t>(), red.as<uint8_t>(), green.as<uint8_t>(), blue.as<uint8_t>(), width);
    const uint8_t* const planes[kSaveBands] = {red.as<uint8_t>(), green.as<uint8_t>(),
                                               blue.as<uint8_t>()};
    const uint32_t bands = client->inputBands < kSaveBands ? client->inputBands : kSaveBands;
    for (uint32_t b = 0; b < bands; ++b) planeToFloats(planes[b], bandLines[b], width);
    return NCS_TRUE;
}

// The compressor pulls the image through this, one line at a time.
NCSBoolean compressReadCallback(NCSEcwCompressClient* client, uint32_t lineIndex,
                                float** bandLines) {
    return withoutThrowing<NCSBoolean>(NCS_FALSE,
                                       [&] { return supplyLine(client, lineIndex, bandLines); });
}

// Runs the opened compressor to the end; the temporary file is then complete.
int32_t compress(ClientGuard& client) {
    if (NCSEcwCompress(client.get()) != NCS_SUCCESS) return FILTER_ERR_COMPRESS;
    if (client.close() != NCS_SUCCESS) return FILTER_ERR_COMPRESS;
    if (client.release() != NCS_SUCCESS) return FILTER_ERR_COMPRESS;
    return FILTER_SUCCESS;
}

}  // namespace

// Converts a UTF-16 name into the 260-byte narrow path that the reader opens.
void toNarrowPath(const HostChar* name, char* path) {
    hostFillMemory(path, 0, kPathCapacity);
    if (!narrowExactly(asWide(name), path)) std::memset(path, 0, kPathCapacity);
}

namespace {

int32_t probe(InfoRequest* request) {
    char path[kPathCapacity];
    toNarrowPath(request->fileName, path);

    HostFileHandle file = request->fileHandle;
    hostFileSeek(file, 0, 0);
    uint8_t signature[kSignatureLength];
    if (hostFileRead(file, signature, kSignatureLength) != static_cast<int32_t>(kSignatureLength))
        return FILTER_ERR_READ;
    if (std::memcmp(signature, kSignature, kSignatureLength) != 0) return FILTER_ERR_FORMAT;

    ViewGuard view;
    NCSFileViewFileInfo* fileInfo = nullptr;
    if (!openAndDescribe(path, view, &fileInfo)) return FILTER_ERR_FORMAT;

    uint32_t wantedWidth = request->requestedWidth;
    uint32_t wantedHeight = request->requestedHeight;
    FileSize size;
    size.width = limitTo(wantedWidth != 0 ? wantedWidth : fileInfo->width, fileInfo->width);
    size.height = limitTo(wantedHeight != 0 ? wantedHeight : fileInfo->height, fileInfo->height);

    if (view.close() != NCS_SUCCESS) return FILTER_ERR_FORMAT;
    fillFileInfo(request->info, size);
    return FILTER_SUCCESS;
}

int32_t load(LoadRequest* request) {
    if (request->fileName == nullptr) return FILTER_ERR_NONAME;
    char path[kPathCapacity];
    toNarrowPath(request->fileName, path);

    ViewGuard view;
    NCSFileViewFileInfo* fileInfo = nullptr;
    if (!openAndDescribe(path, view, &fileInfo)) return FILTER_ERR_FORMAT;

    BitmapRecord* bitmap = request->bitmap;
    bitmap->orientation = ORIENTATION_TOP_DOWN;
    bitmap->colorOrder = COLOR_ORDER_BGR;

    const FileSize file{fileInfo->width, fileInfo->height};
    const FileInfoRecord* info = request->info;
    const FileSize output{limitTo(info->width, file.width), limitTo(info->height, file.height)};
    const uint16_t bandCount = fileInfo->bandCount;
    const bool stripe = request->stripeMode == 1;

    if (bitmap->bitsPerPixel != static_cast<int32_t>(kBitsPerPixel)) return FILTER_ERR_BPP;
    // A stripe's file rows per output row divide by the output height.
    if (stripe && output.height == 0) return FILTER_ERR_SIZE;
    const uint32_t bytesPerLine = bitmap->bytesPerLine;
    const uint32_t lineWidth = stripe ? bitmap->width : output.width;
    // The codec writes three bytes per output column into the line buffer.
    if (uint64_t{3} * lineWidth > bytesPerLine) return FILTER_ERR_SIZE;

    HostBlock bandList(hostAlloc(4, bandCount, __LINE__, kSourceTag));
    if (bandList.empty()) return FILTER_ERR_NOMEM;
    for (uint32_t band = 0; band < bandCount; ++band) bandList.as<uint32_t>()[band] = band;
    HostBlock line(hostAlloc(1, bytesPerLine, __LINE__, kSourceTag));
    if (line.empty()) return FILTER_ERR_NOMEM;
    // The codec writes only the view's columns; a host that stores the whole row must
    // not get whatever the block held before.
    std::memset(line.as<uint8_t>(), 0, bytesPerLine);

    const LoadView area = stripe ? stripeView(file, output.height, request, bitmap->width)
                                 : wholeImageView(file, output);
    if (NCScbmSetFileView(view.get(), bandCount, bandList.as<uint32_t>(), 0, area.top,
                          file.width - 1, area.bottom, area.outWidth, area.rows) != NCS_SUCCESS)
        return FILTER_ERR_FORMAT;

    int32_t result = deliverRows(request, view.get(), area, line.as<uint8_t>());
    // At the normal end the view goes first; on every other exit the blocks
    // go first (line buffer, then band list) and the view last.
    if (result == FILTER_SUCCESS) view.close();
    return result;
}

int32_t save(SaveRequest* request) {
    const int32_t fault = checkSaveRequest(request);
    if (fault != FILTER_SUCCESS) return fault;
    BitmapRecord* bitmap = request->bitmap;

    TempFiles temp;  // declared first: the client is released before the files go
    ClientGuard client(NCSEcwCompressAllocClient());
    NCSEcwCompressClient* settings = client.get();
    if (settings == nullptr) return FILTER_ERR_COMPRESS;
    settings->inputBands = kSaveBands;
    settings->width = bitmap->width;
    settings->height = bitmap->height;
    settings->compressionFormat = NCS_FORMAT_RGB;

    const int32_t factor = request->compressionFactor;
    if (factor < kMinFactor || factor > kMaxFactor) return FILTER_ERR_FACTOR;
    if (!temp.create()) return FILTER_ERR_COMPRESS;
    settings->targetCompressionRatio = static_cast<float>(factor);
    std::memset(settings->outputFileName, 0, sizeof settings->outputFileName);
    std::memcpy(settings->outputFileName, temp.output(), std::strlen(temp.output()) + 1);
    settings->statusCallback = nullptr;
    settings->cancelCallback = nullptr;
    settings->readCallback = compressReadCallback;
    settings->clientData = bitmap;

    if (NCSEcwCompressOpen(settings, NCS_FALSE) != NCS_SUCCESS) return FILTER_ERR_COMPRESS;
    temp.claimOutput();
    client.markOpen();
    const int32_t compressed = compress(client);
    if (compressed != FILTER_SUCCESS) return compressed;

    const int32_t copied = hostCopyFile(temp.outputWide(), request->fileName, 0);
    temp.removeOutput();
    return copied != 0 ? FILTER_SUCCESS : FILTER_ERR_COPY;
}

int32_t enumDimensions(EnumDimensionsRequest* request) {
    uint32_t* outSize = request->outSize;
    if (outSize != nullptr) {
        char path[kPathCapacity];
        toNarrowPath(request->fileName, path);
        ViewGuard view;
        NCSFileViewFileInfo* fileInfo = nullptr;
        if (!openAndDescribe(path, view, &fileInfo)) return FILTER_ERR_FORMAT;
        outSize[0] = fileInfo->width;
        outSize[1] = fileInfo->height;
        view.close();
    }
    *request->outCount = 1;
    return FILTER_SUCCESS;
}

int32_t getDimension(DimensionRequest* request) {
    int32_t* outWidth = request->outWidth;
    int32_t* outHeight = request->outHeight;
    if (outWidth != nullptr) *outWidth = request->width;
    if (outHeight != nullptr) *outHeight = request->height;
    return FILTER_SUCCESS;
}

}  // namespace

int32_t fltInfo(InfoRequest* request) {
    return withoutThrowing<int32_t>(FILTER_ERR_FORMAT, [&] { return probe(request); });
}

int32_t fltLoad(LoadRequest* request) {
    return withoutThrowing<int32_t>(FILTER_ERR_NOMEM, [&] { return load(request); });
}

int32_t fltSave(SaveRequest* request) {
    return withoutThrowing<int32_t>(FILTER_ERR_COMPRESS, [&] { return save(request); });
}

int32_t fltGetDimension(DimensionRequest* request) { return getDimension(request); }

int32_t fltEnumDimensions(EnumDimensionsRequest* request) {
    return withoutThrowing<int32_t>(FILTER_ERR_FORMAT, [&] { return enumDimensions(request); });
}

#ifdef _WIN32
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif
