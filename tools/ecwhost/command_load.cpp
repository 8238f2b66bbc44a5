#include <cstdio>
#include <string>

#include "tools/ecwhost/commands.h"
#include "tools/ecwhost/errors.h"
#include "tools/ecwhost/filter_calls.h"
#include "tools/ecwhost/host_text.h"
#include "tools/ecwhost/image_io.h"
#include "tools/ecwhost/pending_output.h"
#include "tools/ecwhost/progress.h"

namespace {

ImageFormat outputFormat(const fs::path& output) {
    std::optional<ImageFormat> format = formatFromExtension(output);
    if (!format) throw UsageError(displayName(output) + ": name the output " + outputExtensions());
    if (!formatBuiltIn(*format))
        throw UsageError(std::string(formatName(*format)) + " is not built into this program; it writes " +
                         builtInFormats());
    return *format;
}

// One whole-image call, or stripes of stripeRows rows from the top to the bottom.
void loadBitmap(const FilterPlugin& filter, const Options& options, FileInfoRecord& info,
                BitmapRecord* bitmap) {
    const fs::path& file = options.files[0];
    Progress progress(options.progress, "loading " + displayName(file) + ":");
    loadBitmapRows(filter, file, info, bitmap, options.stripeRows,
                   [&](uint64_t stored, uint32_t total) { progress.update(stored, total); });
}

}  // namespace

int runLoad(const Options& options, const FilterPlugin& filter) {
    const fs::path& output = options.files[1];
    ImageFormat format = outputFormat(output);
    const fs::path& input = options.files[0];
    FileInfoRecord info = describeFile(filter, input, proportionalRequest(filter, input, options.size));
    ImageSize size{info.width, info.height};
    HostBitmap bitmap = createBitmap(size, ORIENTATION_TOP_DOWN);
    loadBitmap(filter, options, info, bitmap.get());

    PendingOutput pending(output);
    writeImage(pending.path(), format, size, [&](uint32_t y) { return bitmapRow(bitmap.get(), y); });
    pending.commit();
    std::printf("loaded %s: %u x %u into %s (%s)\n", displayName(input).c_str(), size.width,
                size.height, displayName(output).c_str(), formatName(format));
    return kExitSuccess;
}
