#include <cstdio>
#include <memory>
#include <string>

#include "tools/ecwhost/commands.h"
#include "tools/ecwhost/errors.h"
#include "tools/ecwhost/filter_calls.h"
#include "tools/hostdriver/host_text.h"
#include "tools/ecwhost/output_image.h"
#include "tools/ecwhost/input_file.h"
#include "tools/ecwhost/interrupts.h"
#include "tools/ecwhost/output_file.h"
#include "tools/ecwhost/progress.h"

namespace {

constexpr const char* kStandardOutput = "standard output";

// Where a load writes: a file put in place at the end, or standard output.
struct LoadTarget {
    ImageFormat format = ImageFormat::pnm;
    std::unique_ptr<OutputFile> file;

    std::FILE* stream() const { return file ? file->stream() : stdout; }
    std::string name() const { return file ? file->name() : kStandardOutput; }
};

ImageFormat formatOfName(const Options& options) {
    std::string name = hostdriver::displayName(options.output);
    std::optional<ImageFormat> format = formatFromExtension(options.output);
    if (!format) throw UsageError(name + ": name the output " + outputExtensions() + ", or - for standard output", "load");
    if (!formatBuiltIn(*format))
        throw UsageError(name + ": " + formatName(*format) + " is not built into this program; it writes " +
                             builtInFormats(), "load");
    if (options.format && *options.format != *format)
        throw UsageError(name + ": the name says " + formatName(*format) + " but --format says " +
                             formatName(*options.format), "load");
    return *format;
}

LoadTarget loadTarget(const Options& options) {
    LoadTarget target;
    if (isStandardStream(options.output)) {
        if (isTerminal(stdout))
            throw UsageError("standard output is a terminal: send it to a file or a pipe", "load");
        target.format = options.format.value_or(ImageFormat::pnm);
        return target;
    }
    target.format = formatOfName(options);
    target.file = std::make_unique<OutputFile>(options.output);
    return target;
}

// The filter's rows into a new bitmap, the first half of the job's progress.
hostdriver::HostBitmap loadBitmap(const hostdriver::FilterDriver& filter, const Options& options, FileInfoRecord& info,
                      Progress& progress) {
    hostdriver::HostBitmap bitmap = hostdriver::makeBitmap({info.width, info.height}, ORIENTATION_TOP_DOWN);
    try {
        loadBitmapRows(
            filter, options.input, info, bitmap.get(), options.stripeRows,
            [&](uint64_t stored, uint32_t total) { progress.update(stored, uint64_t{2} * total); },
            [] { return interruptSignal() != 0; });
    } catch (const ToolError&) {
        throwIfInterrupted();  // the host stopped the load: the signal is the story
        throw;
    }
    throwIfInterrupted();
    return bitmap;
}

void writeTarget(LoadTarget& target, BitmapRecord* bitmap, Progress& progress) {
    hostdriver::ImageSize size{bitmap->width, bitmap->height};
    writeImage(
        target.stream(), target.name(), target.format, size, [&](uint32_t y) { return hostdriver::bitmapRow(bitmap, y); },
        [&](uint64_t done, uint64_t total) {
            throwIfInterrupted();
            progress.update(total + done, 2 * total);
        });
    throwIfInterrupted();
    if (target.file) target.file->commit();
}

}  // namespace

int runLoad(const Options& options, const hostdriver::FilterDriver& filter) {
    LoadTarget target = loadTarget(options);
    checkReadableFile(options.input);
    const std::string input = hostdriver::displayName(options.input);
    Progress progress(progressShown(options.progress), "loading " + input + ":");
    FileInfoRecord info = describeFile(filter, options.input, requestedSize(filter, options.input, options.size));
    hostdriver::HostBitmap bitmap = loadBitmap(filter, options, info, progress);
    writeTarget(target, bitmap.get(), progress);
    progress.finish();
    if (!options.quiet)
        std::fprintf(target.file ? stdout : stderr, "loaded %s: %u x %u into %s (%s)\n", input.c_str(), info.width,
                     info.height, target.name().c_str(), formatName(target.format));
    return kExitSuccess;
}
