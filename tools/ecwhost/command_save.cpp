#include <cstdio>
#include <system_error>

#include "tools/ecwhost/commands.h"
#include "tools/ecwhost/errors.h"
#include "tools/ecwhost/filter_calls.h"
#include "tools/ecwhost/host_text.h"
#include "tools/ecwhost/image_io.h"

namespace {

// The image file into a new bitmap, its rows stored top-down or bottom-up.
HostBitmap readBitmap(const fs::path& input, bool bottomUp) {
    std::unique_ptr<ImageReader> reader = openImage(input);
    ImageSize size = reader->size();
    HostBitmap bitmap = createBitmap(size, bottomUp ? ORIENTATION_BOTTOM_UP : ORIENTATION_TOP_DOWN);
    reader->readRows([&](uint32_t y) { return bitmapRow(bitmap.get(), bottomUp ? size.height - 1 - y : y); });
    std::string warning = reader->warning();
    if (!warning.empty()) std::fprintf(stderr, "ecwhost: warning: %s: %s\n", displayName(input).c_str(), warning.c_str());
    std::string notice = reader->notice();
    if (!notice.empty()) std::fprintf(stderr, "ecwhost: %s: %s\n", displayName(input).c_str(), notice.c_str());
    return bitmap;
}

uint64_t fileBytes(const fs::path& file) {
    std::error_code error;
    uintmax_t bytes = fs::file_size(file, error);
    if (error) throw ioError("cannot find the size of " + displayName(file) + ": " + error.message());
    return bytes;
}

}  // namespace

int runSave(const Options& options, const FilterPlugin& filter) {
    const fs::path& input = options.files[0];
    const fs::path& output = options.files[1];
    HostBitmap bitmap = readBitmap(input, options.bottomUp);
    saveBitmap(filter, output, bitmap.get(), options.factor);

    uint64_t raw = uint64_t{3} * bitmap->width * bitmap->height;
    uint64_t written = fileBytes(output);
    std::printf("saved %s: %u x %u, %llu bytes of pixels in %llu bytes, ratio %.1f:1 (factor %d)\n",
                displayName(output).c_str(), bitmap->width, bitmap->height, static_cast<unsigned long long>(raw),
                static_cast<unsigned long long>(written), written ? double(raw) / double(written) : 0.0,
                options.factor);
    return kExitSuccess;
}
