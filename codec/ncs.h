// The ECW codec calls the filter makes: five of the reader library (NCSEcwx)
// and five of the compressor library (NCSEcwCx). Every status is 0 on success.
#pragma once

#include <cstdint>

#if defined(_WIN32) && defined(NCS_BUILDING)
#define NCS_API __declspec(dllexport)
#elif defined(_WIN32)
#define NCS_API __declspec(dllimport)
#else
#define NCS_API __attribute__((visibility("default")))
#endif

typedef int32_t NCSError;
typedef int32_t NCSEcwReadStatus;
typedef uint8_t NCSBoolean;

enum : NCSError { NCS_SUCCESS = 0 };
enum : NCSBoolean { NCS_FALSE = 0, NCS_TRUE = 1 };

// Compression formats of the compressor client.
enum : int32_t {
    NCS_FORMAT_GREYSCALE = 1,  // one band
    NCS_FORMAT_RGB = 4,        // three bands: red, green, blue
};

enum : uint32_t { NCS_MAX_PATH = 260 };

struct NCSFileView;

// What a view tells of its file. Callers rely on the first three fields only;
// the reader may keep more behind them.
struct NCSFileViewFileInfo {
    uint32_t width;
    uint32_t height;
    uint16_t bandCount;
};

struct NCSEcwCompressClient;

// Fills one line per input band (width floats each) for line lineIndex, 0 being the top.
typedef NCSBoolean (*NCSEcwReadCallback)(NCSEcwCompressClient* client, uint32_t lineIndex,
                                         float** bandLines);
// Progress, called after each line has been taken.
typedef void (*NCSEcwStatusCallback)(NCSEcwCompressClient* client, uint32_t lineIndex);
// Polled while compressing; TRUE stops the compression.
typedef NCSBoolean (*NCSEcwCancelCallback)(NCSEcwCompressClient* client);

// The compressor client: the caller sets these between allocation and open.
struct NCSEcwCompressClient {
    uint32_t inputBands;
    uint32_t width;
    uint32_t height;
    int32_t compressionFormat;
    float targetCompressionRatio;
    char outputFileName[NCS_MAX_PATH];
    NCSEcwReadCallback readCallback;
    NCSEcwStatusCallback statusCallback;
    NCSEcwCancelCallback cancelCallback;
    void* clientData;
};

extern "C" {

// Reader.
NCS_API NCSError NCScbmOpenFileView(const char* path, NCSFileView** view, void* refreshCallback);
NCS_API NCSError NCScbmGetViewFileInfo(NCSFileView* view, NCSFileViewFileInfo** info);
// Corners are inclusive, in file pixels; the following reads give outHeight lines of outWidth pixels.
NCS_API NCSError NCScbmSetFileView(NCSFileView* view, uint32_t bandCount, uint32_t* bandList,
                                   uint32_t left, uint32_t top, uint32_t right, uint32_t bottom,
                                   uint32_t outWidth, uint32_t outHeight);
// Next line of the view, three bytes a pixel: blue, green, red.
NCS_API NCSEcwReadStatus NCScbmReadViewLineBGR(NCSFileView* view, uint8_t* destination);
// The filter always closes with TRUE.
NCS_API NCSError NCScbmCloseFileViewEx(NCSFileView* view, NCSBoolean flag);

// Compressor.
NCS_API NCSEcwCompressClient* NCSEcwCompressAllocClient(void);
NCS_API NCSError NCSEcwCompressOpen(NCSEcwCompressClient* client, NCSBoolean calculateSizesOnly);
NCS_API NCSError NCSEcwCompress(NCSEcwCompressClient* client);
NCS_API NCSError NCSEcwCompressClose(NCSEcwCompressClient* client);
NCS_API NCSError NCSEcwCompressFreeClient(NCSEcwCompressClient* client);

}  // extern "C"
