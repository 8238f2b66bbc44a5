// Records that cross the boundary between the imaging host and the filter.
// Every record is packed to one byte and little-endian; offsets are part of
// the host's binary interface and are pinned by the static_asserts below.
#pragma once

#include <cstddef>
#include <cstdint>

// UTF-16 text as the host hands it over: char16_t on every system, never wchar_t,
// which is 16 bits on Windows but 32 elsewhere.
typedef char16_t HostChar;

// The host's file handle: pointer-sized and opaque to the filter.
typedef void* HostFileHandle;

enum : uint32_t { FORMAT_ECW = 277 };

// Row-order codes: 1 is top-down; 3 and 4 are bottom-up; anything else reads as top-down.
enum : int32_t {
    ORIENTATION_TOP_DOWN = 1,
    ORIENTATION_BOTTOM_UP = 3,
    ORIENTATION_BOTTOM_UP_ALT = 4,
};

// Colour-order code: the three bytes of a pixel are blue, green, red.
enum : int32_t { COLOR_ORDER_BGR = 1 };

// Row flags handed to the host's row callback with every decoded row.
enum : uint32_t {
    ROW_ALWAYS = 0x3,
    ROW_FIRST = 0x4,
    ROW_LAST = 0x8,
};

#pragma pack(push, 1)

struct FileInfoRecord {
    uint32_t structSize;
    uint32_t format;
    uint8_t hostArea0[1024];
    uint32_t width;
    uint32_t height;
    uint32_t bitsPerPixel;
    uint8_t hostArea1[8];
    uint64_t imageBytes;
    HostChar compressionName[20];
    int32_t orientation;
    int32_t colorOrder;
    uint8_t hostArea2[1172];
};

// Only the fields the filter touches; the host's record goes on past colorOrder.
struct BitmapRecord {
    uint8_t hostArea0[20];
    uint32_t width;
    uint32_t height;
    int32_t bitsPerPixel;
    uint32_t bytesPerLine;
    uint8_t hostArea1[28];
    int32_t orientation;
    int32_t colorOrder;
};

typedef int32_t (*RowCallback)(FileInfoRecord* info, BitmapRecord* bitmap, uint8_t* lineBuffer,
                               uint32_t flags, int32_t row, int32_t lineCount, void* userData);

struct InfoRequest {
    const HostChar* fileName;
    uint8_t hostArea0[4];
    HostFileHandle fileHandle;
    FileInfoRecord* info;
    uint8_t hostArea1[8];
    uint32_t requestedWidth;
    uint32_t requestedHeight;
};

struct DimensionRequest {
    int32_t* outWidth;
    int32_t* outHeight;
    uint8_t hostArea0[4];
    int32_t width;
    int32_t height;
};

struct EnumDimensionsRequest {
    const HostChar* fileName;
    uint32_t* outSize;  // two values: full width, then full height
    int32_t* outCount;
};

struct LoadRequest {
    const HostChar* fileName;
    BitmapRecord* bitmap;
    uint8_t hostArea0[4];
    RowCallback rowCallback;
    void* userData;
    uint8_t hostArea1[8];
    int32_t stripeMode;
    uint8_t hostArea2[4];
    int32_t firstRow;
    uint8_t hostArea3[4];
    uint32_t rowCount;
    uint8_t hostArea4[8];
    FileInfoRecord* info;
};

struct SaveRequest {
    const HostChar* fileName;
    BitmapRecord* bitmap;
    int32_t saveBitsPerPixel;
    uint8_t hostArea0[24];
    int32_t compressionFactor;
};

#pragma pack(pop)

static_assert(sizeof(HostChar) == 2, "host text is UTF-16");
static_assert(sizeof(void*) == 8, "the host is 64-bit");

static_assert(offsetof(FileInfoRecord, structSize) == 0);
static_assert(offsetof(FileInfoRecord, format) == 4);
static_assert(offsetof(FileInfoRecord, width) == 1032);
static_assert(offsetof(FileInfoRecord, height) == 1036);
static_assert(offsetof(FileInfoRecord, bitsPerPixel) == 1040);
static_assert(offsetof(FileInfoRecord, imageBytes) == 1052);
static_assert(offsetof(FileInfoRecord, compressionName) == 1060);
static_assert(offsetof(FileInfoRecord, orientation) == 1100);
static_assert(offsetof(FileInfoRecord, colorOrder) == 1104);
static_assert(sizeof(FileInfoRecord) == 2280);

static_assert(offsetof(BitmapRecord, width) == 20);
static_assert(offsetof(BitmapRecord, height) == 24);
static_assert(offsetof(BitmapRecord, bitsPerPixel) == 28);
static_assert(offsetof(BitmapRecord, bytesPerLine) == 32);
static_assert(offsetof(BitmapRecord, orientation) == 64);
static_assert(offsetof(BitmapRecord, colorOrder) == 68);
static_assert(sizeof(BitmapRecord) == 72);

static_assert(offsetof(InfoRequest, fileName) == 0);
static_assert(offsetof(InfoRequest, fileHandle) == 12);
static_assert(offsetof(InfoRequest, info) == 20);
static_assert(offsetof(InfoRequest, requestedWidth) == 36);
static_assert(offsetof(InfoRequest, requestedHeight) == 40);
static_assert(sizeof(InfoRequest) == 44);

static_assert(offsetof(DimensionRequest, outWidth) == 0);
static_assert(offsetof(DimensionRequest, outHeight) == 8);
static_assert(offsetof(DimensionRequest, width) == 20);
static_assert(offsetof(DimensionRequest, height) == 24);
static_assert(sizeof(DimensionRequest) == 28);

static_assert(offsetof(EnumDimensionsRequest, fileName) == 0);
static_assert(offsetof(EnumDimensionsRequest, outSize) == 8);
static_assert(offsetof(EnumDimensionsRequest, outCount) == 16);
static_assert(sizeof(EnumDimensionsRequest) == 24);

static_assert(offsetof(LoadRequest, fileName) == 0);
static_assert(offsetof(LoadRequest, bitmap) == 8);
static_assert(offsetof(LoadRequest, rowCallback) == 20);
static_assert(offsetof(LoadRequest, userData) == 28);
static_assert(offsetof(LoadRequest, stripeMode) == 44);
static_assert(offsetof(LoadRequest, firstRow) == 52);
static_assert(offsetof(LoadRequest, rowCount) == 60);
static_assert(offsetof(LoadRequest, info) == 72);
static_assert(sizeof(LoadRequest) == 80);

static_assert(offsetof(SaveRequest, fileName) == 0);
static_assert(offsetof(SaveRequest, bitmap) == 8);
static_assert(offsetof(SaveRequest, saveBitsPerPixel) == 16);
static_assert(offsetof(SaveRequest, compressionFactor) == 44);
static_assert(sizeof(SaveRequest) == 48);
