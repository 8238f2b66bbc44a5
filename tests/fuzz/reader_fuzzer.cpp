// Fuzz target for the reader: a file of arbitrary bytes is opened, described,
// viewed scaled down and at full resolution, and every line of both views is read.
// The reader opens by name, so each input goes through a file of this process.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "codec/ncs.h"

namespace {

// Output sizes stay small so that an input runs in milliseconds, however large the
// image it claims.
constexpr uint32_t kScaledSide = 96;
constexpr uint32_t kFullSide = 64;

const std::string& inputPath() {
    static const std::string path = "/tmp/ncs-fuzz-" + std::to_string(::getpid()) + ".ecw";
    return path;
}

void removeInput() { std::remove(inputPath().c_str()); }

// The path exists before the removal is registered, so that it is still there at exit.
bool removeInputAtExit() {
    inputPath();
    return std::atexit(removeInput) == 0;
}

bool writeInput(const uint8_t* data, size_t size) {
    FILE* file = std::fopen(inputPath().c_str(), "wb");
    if (file == nullptr) return false;
    bool written = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

void readView(NCSFileView* view, const NCSFileViewFileInfo& info, uint32_t left, uint32_t top,
              uint32_t right, uint32_t bottom, uint32_t width, uint32_t height) {
    std::vector<uint32_t> bands =
        info.bandCount == 1 ? std::vector<uint32_t>{0} : std::vector<uint32_t>{0, 1, 2};
    if (NCScbmSetFileView(view, uint32_t(bands.size()), bands.data(), left, top, right, bottom,
                          width, height) != NCS_SUCCESS)
        return;
    std::vector<uint8_t> line(size_t{width} * 3);
    for (uint32_t y = 0; y < height; ++y)
        if (NCScbmReadViewLineBGR(view, line.data()) != NCS_SUCCESS) return;
}

uint32_t atMost(uint32_t value, uint32_t limit) { return value < limit ? value : limit; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool cleanedUp = removeInputAtExit();
    if (!cleanedUp || !writeInput(data, size)) return 0;
    NCSFileView* view = nullptr;
    if (NCScbmOpenFileView(inputPath().c_str(), &view, nullptr) != NCS_SUCCESS) return 0;
    NCSFileViewFileInfo* info = nullptr;
    if (NCScbmGetViewFileInfo(view, &info) == NCS_SUCCESS) {
        uint32_t w = info->width, h = info->height;
        readView(view, *info, 0, 0, w - 1, h - 1, atMost(w, kScaledSide), atMost(h, kScaledSide));
        uint32_t left = w / 3, top = h / 3;
        uint32_t right = left + atMost(w - left, kFullSide) - 1,
                 bottom = top + atMost(h - top, kFullSide) - 1;
        readView(view, *info, left, top, right, bottom, right - left + 1, bottom - top + 1);
    }
    NCScbmCloseFileViewEx(view, NCS_TRUE);
    return 0;
}
