#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tools/ecwhost/commands.h"
#include "tools/ecwhost/errors.h"
#include "tools/ecwhost/file_identity.h"
#include "tools/ecwhost/filter_calls.h"
#include "tools/ecwhost/image_encoder.h"
#include "tools/ecwhost/input_file.h"
#include "tools/ecwhost/interrupts.h"
#include "tools/ecwhost/output_file.h"
#include "tools/ecwhost/progress.h"
#include "tools/ecwhost/stdio_files.h"
#include "tools/ecwhost/stripe_sizes.h"
#include "tools/ecwhost/temp_folder.h"
#include "tools/ecwhost/window_load.h"
#include "tools/hostdriver/host_text.h"
#include "tools/hostdriver/row_stream.h"

namespace {

constexpr const char* kStandardOutput = "standard output";

// Where a load writes: a file put in place at the end, or standard output; and where a
// format written by seeking is put together first when the output cannot seek.
struct LoadTarget {
    ImageFormat format = ImageFormat::pnm;
    std::unique_ptr<OutputFile> file;
    std::unique_ptr<TemporaryStream> spool;

    std::FILE* stream() const { return file ? file->stream() : stdout; }
    std::string name() const { return file ? file->name() : kStandardOutput; }
};

// --format when given, whatever the name says; else the name's extension, and for a
// device or a pipe without one PNM, as for standard output.
ImageFormat formatOfName(const Options& options) {
    if (options.format) return *options.format;
    std::string name = hostdriver::displayName(options.output);
    std::optional<ImageFormat> format = formatFromExtension(options.output);
    if (!format && writtenDirectly(options.output)) return ImageFormat::pnm;
    if (!format)
        throw UsageError(name + ": name the output " + outputExtensions() + ", give --format, or - for standard output",
                         "load");
    if (!formatBuiltIn(*format))
        throw UsageError(name + ": " + formatName(*format) + " is not built into this program; it writes " +
                             builtInFormats(), "load");
    return *format;
}

// The output controls, each for its own format only: a quality for a PNG would be lost.
imagefiles::WriteOptions writeOptions(const Options& options, ImageFormat format) {
    // An option that was not given leaves the default of WriteOptions in place.
    imagefiles::WriteOptions chosen;
    if (options.jpegQuality) {
        if (format != ImageFormat::jpeg)
            throw UsageError(std::string("--quality is for JPEG output; this output is ") + formatName(format), "load");
        chosen.jpegQuality = *options.jpegQuality;
    }
    if (options.tiffCompression) {
        if (format != ImageFormat::tiff)
            throw UsageError(std::string("--compression is for TIFF output; this output is ") + formatName(format), "load");
        chosen.tiffCompression = *options.tiffCompression;
    }
    return chosen;
}

LoadTarget loadTarget(const Options& options) {
    LoadTarget target;
    if (isStandardStream(options.output)) {
        if (isTerminal(stdout))
            throw UsageError("standard output is a terminal: send it to a file or a pipe", "load");
        target.format = options.format.value_or(ImageFormat::pnm);
    } else {
        target.format = formatOfName(options);
        target.file = std::make_unique<OutputFile>(options.output, OutputFile::Writer::self);
        if (target.file->direct() && isTerminal(target.file->stream()))
            throw UsageError(target.name() + " is a terminal: send the image to a file or a pipe", "load");
    }
    useLargeBuffer(target.stream());
    // Made now, so that a temporary folder that cannot be used is told before any decoding.
    if (imagefiles::needsSpool(target.stream(), target.format)) target.spool = std::make_unique<TemporaryStream>();
    return target;
}

// The host's limits and the output format's, before any row is decoded.
void checkOutputSize(const LoadTarget& target, hostdriver::ImageSize size) {
    try {
        // Called only for its refusal: it throws for a size the host cannot take, and the stride
        // itself is not used.
        hostdriver::strideOf(size);
    } catch (const hostdriver::DriverError& error) {
        throw fileError(target.name(), error.what());
    }
    // An empty refusal means the format can hold this size.
    std::string refusal = imagefiles::sizeRefusal(target.format, {size.width, size.height});
    if (!refusal.empty()) throw fileError(target.name(), refusal);
}

hostdriver::HostBitmap bitmapWithoutPixels(hostdriver::ImageSize size) {
    try {
        // Null pixels, because the rows go through the RowStream to the encoder and not into the
        // bitmap's memory.
        return hostdriver::makeSuppliedBitmap(size, ORIENTATION_TOP_DOWN, nullptr);
    } catch (const hostdriver::DriverError& error) {
        throw ioError(error.what());
    }
}

// fltLoad whole or in stripes, each row handed to the encoder as it comes.
void loadInto(const hostdriver::FilterDriver& filter, const Options& options, const FileIdentity& described,
              FileInfoRecord& info, BitmapRecord* bitmap, ImageEncoder& encoder) {
    // One callback hands a row to the encoder and passes its answer back; the other tells whether
    // a signal has arrived.
    hostdriver::RowStream stream(
        bitmap, [&](const uint8_t* line) { return encoder.push(line); }, [] { return interruptSignal() != 0; });
    hostdriver::LoadOutcome outcome = hostdriver::loadRows(filter, options.input, info, bitmap, options.stripeRows, stream);
    throwIfInterrupted();  // the host stopped the load: the signal is the story
    // A file replaced or rewritten since it was described: that is the story, whatever
    // the filter made of it.
    checkUnchanged(options.input, described);
    const std::string name = hostdriver::displayName(options.input);
    // Tested before the result code, so a fault is reported even when the filter claims success.
    if (!outcome.fault.empty()) throw filterError(name + ": fltLoad " + outcome.fault);
    // The encoder refused a row only because it failed: its failure is the story.
    if (outcome.result == hostdriver::RowStore::kRowRefused) encoder.finish();
    if (outcome.result != FILTER_SUCCESS) throwFilterFailure("fltLoad", name, outcome.result);
}

// --window: the codec's view of the window, each line handed to the encoder as it comes.
void loadWindow(const Options& options, const FileIdentity& described, hostdriver::ImageSize size,
                ImageEncoder& encoder) {
    decodeWindow(options.input, *options.window, size, [&](const uint8_t* line) { return encoder.push(line); });
    throwIfInterrupted();
    checkUnchanged(options.input, described);
}

// What the load writes: the filter's output size, or the window's (checked against the
// file's full size, which fltInfo gave).
hostdriver::ImageSize outputSize(const Options& options, const std::string& input, const FileInfoRecord& info) {
    if (!options.window) return {info.width, info.height};
    checkWindowInside(input, *options.window, {info.width, info.height});
    return windowOutputSize(options.size, *options.window);
}

std::string loadedPart(const Options& options, const std::string& input) {
    return options.window ? input + ", window " + windowText(*options.window) : input;
}

}  // namespace

int runLoad(const Options& options, const hostdriver::FilterDriver& filter) {
    if (isStandardStream(options.input))
        throw UsageError("load reads a named ECW file, not standard input: the filter opens the file by name", "load");
    if (!isStandardStream(options.output)) checkNotTheInput(options.input, options.output);
    LoadTarget target = loadTarget(options);
    imagefiles::WriteOptions controls = writeOptions(options, target.format);
    if (target.spool) controls.spool = target.spool->stream();
    checkReadableFile(options.input);
    const FileIdentity described = identityOf(options.input);
    const std::string input = hostdriver::displayName(options.input);
    // A window's --size is made from the window: the filter is asked for the full size.
    const hostdriver::ImageSize asked =
        options.window ? hostdriver::ImageSize{} : requestedSize(filter, options.input, options.size);
    FileInfoRecord info = describeFile(filter, options.input, asked);
    const hostdriver::ImageSize size = outputSize(options, input, info);
    checkOutputSize(target, size);
    if (options.stripeRows != 0) checkStripeHeight(input, fileDimensions(filter, options.input).full, size);
    Progress progress(progressShown(options.progress), "loading " + input + ":", {{"decoding and writing", 1.0}});
    progress.update(0, 0);
    hostdriver::HostBitmap bitmap = bitmapWithoutPixels(size);
    {
        ImageEncoder encoder(target.stream(), target.name(), target.format, size, controls);
        ProgressPoller poller([&] { progress.update(0, encoder.written()); });
        if (options.window) loadWindow(options, described, size, encoder);
        else loadInto(filter, options, described, info, bitmap.get(), encoder);
        encoder.finish();
    }
    throwIfInterrupted();
    if (target.file) target.file->commit();
    progress.finish();
    // The image's own stream, or a device's, takes no text.
    std::FILE* told = target.file && !target.file->direct() ? stdout : stderr;
    if (!options.quiet)
        std::fprintf(told, "loaded %s: %u x %u into %s (%s)\n",
                     loadedPart(options, input).c_str(), size.width, size.height, target.name().c_str(),
                     formatName(target.format));
    return kExitSuccess;
}
