#include <cstdio>

#include "tools/ecwhost/commands.h"
#include "tools/ecwhost/errors.h"
#include "tools/ecwhost/filter_calls.h"
#include "tools/hostdriver/host_text.h"
#include "tools/ecwhost/input_file.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kCompressionNameUnits = sizeof(FileInfoRecord::compressionName) / sizeof(HostChar);

}  // namespace

int runInfo(const Options& options, const hostdriver::FilterDriver& filter) {
    const fs::path& file = options.input;
    checkReadableFile(file);
    FileInfoRecord info = describeFile(filter, file, requestedSize(filter, file, options.size));
    Dimensions dimensions = fileDimensions(filter, file);
    // Copied out unit by unit: a packed record's member may not be addressed.
    HostChar name[kCompressionNameUnits];
    for (size_t k = 0; k < kCompressionNameUnits; ++k) name[k] = info.compressionName[k];
    std::printf("file: %s\n", hostdriver::displayName(file).c_str());
    std::printf("file size: %u x %u\n", dimensions.full.width, dimensions.full.height);
    std::printf("dimensions: %d\n", dimensions.count);
    std::printf("width: %u\n", info.width);
    std::printf("height: %u\n", info.height);
    std::printf("bits per pixel: %u\n", info.bitsPerPixel);
    std::printf("image bytes: %llu\n", static_cast<unsigned long long>(info.imageBytes));
    std::printf("compression: %s\n", hostdriver::utf8FromHost(name, kCompressionNameUnits).c_str());
    return kExitSuccess;
}
