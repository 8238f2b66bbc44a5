#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>

#include "host/results.h"
#include "platform/kernel/host_side.h"
#include "tools/ecwhost/commands.h"
#include "tools/ecwhost/errors.h"
#include "tools/ecwhost/filter_calls.h"
#include "tools/hostdriver/host_text.h"
#include "tools/ecwhost/input_image.h"
#include "tools/ecwhost/interrupts.h"
#include "tools/ecwhost/output_file.h"
#include "tools/ecwhost/progress.h"
#include "tools/ecwhost/temp_folder.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kStandardInput = "standard input";

void checkOutputName(const fs::path& output) {
    if (isStandardStream(output))
        throw UsageError("save writes its ECW file by name, not to standard output", "save");
    std::string extension = output.extension().u8string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension != ".ecw") throw UsageError(hostdriver::displayName(output) + ": name the ECW file to write .ecw", "save");
}

std::unique_ptr<InputImage> openInput(const fs::path& input) {
    if (isStandardStream(input)) return openInputImage(stdin, kStandardInput);
    return openInputImage(input);
}

std::string inputName(const fs::path& input) {
    return isStandardStream(input) ? kStandardInput : hostdriver::displayName(input);
}

void tell(const std::string& name, const std::string& prefix, const std::string& text) {
    if (!text.empty()) std::fprintf(stderr, "ecwhost: %s%s: %s\n", prefix.c_str(), name.c_str(), text.c_str());
}

// The image file into a new bitmap, its rows stored top-down or bottom-up: the first
// half of the job's progress.
hostdriver::HostBitmap readBitmap(InputImage& reader, const std::string& name, bool bottomUp, Progress& progress) {
    hostdriver::ImageSize size = reader.size();
    hostdriver::HostBitmap bitmap = hostdriver::makeBitmap(size, bottomUp ? ORIENTATION_BOTTOM_UP : ORIENTATION_TOP_DOWN);
    reader.readRows([&](uint32_t y) { return hostdriver::bitmapRow(bitmap.get(), bottomUp ? size.height - 1 - y : y); },
                    [&](uint64_t done, uint64_t total) {
                        throwIfInterrupted();
                        progress.update(done, 2 * total);
                    });
    throwIfInterrupted();
    tell(name, "warning: ", reader.warning());
    tell(name, "", reader.notice());
    return bitmap;
}

// fltSave into the reserved file, the second half of the progress told by the rows
// the filter has taken from the kernel.
int32_t saveInto(const hostdriver::FilterDriver& filter, const OutputFile& output, BitmapRecord* bitmap, int32_t factor,
                 Progress& progress) {
    const uint64_t height = bitmap->height;
    const uint64_t rowsBefore = kernelBitmapRowCalls();
    ProgressPoller poller([&] {
        progress.update(height + std::min(kernelBitmapRowCalls() - rowsBefore, height), 2 * height);
    });
    return saveBitmap(filter, output.pendingPath(), bitmap, factor);
}

[[noreturn]] void throwSaveFailure(int32_t result, const std::string& input, const BitmapRecord& bitmap,
                                   const OutputFile& output) {
    // A refused size is the input's: name it and its size, not the file not written.
    if (result == FILTER_ERR_SIZE)
        throwFilterFailure("fltSave", input + " (" + std::to_string(bitmap.width) + " x " +
                                          std::to_string(bitmap.height) + ")", result);
    throwFilterFailure("fltSave", output.name(), result);
}

uint64_t fileBytes(const fs::path& file, const std::string& name) {
    std::error_code error;
    uintmax_t bytes = fs::file_size(file, error);
    if (error) throw fileError(name, "its size cannot be found: " + error.message());
    return bytes;
}

}  // namespace

int runSave(const Options& options, const hostdriver::FilterDriver& filter) {
    checkOutputName(options.output);
    OutputFile output(options.output);
    output.closeStream();  // the filter writes the reserved file by name
    checkTemporaryFolder();
    const std::string input = inputName(options.input);
    std::unique_ptr<InputImage> reader = openInput(options.input);
    Progress progress(progressShown(options.progress), "saving " + output.name() + ":");
    hostdriver::HostBitmap bitmap = readBitmap(*reader, input, options.bottomUp, progress);
    reader.reset();
    int32_t result = saveInto(filter, output, bitmap.get(), options.factor, progress);
    throwIfInterrupted();
    if (result != FILTER_SUCCESS) throwSaveFailure(result, input, *bitmap, output);
    uint64_t written = fileBytes(output.pendingPath(), output.name());
    output.commit();
    progress.finish();

    uint64_t raw = uint64_t{3} * bitmap->width * bitmap->height;
    if (!options.quiet)
        std::printf("saved %s: %u x %u, %llu bytes of pixels in %llu bytes, ratio %.1f:1 (factor %d)\n",
                    output.name().c_str(), bitmap->width, bitmap->height, static_cast<unsigned long long>(raw),
                    static_cast<unsigned long long>(written), written ? double(raw) / double(written) : 0.0,
                    options.factor);
    return kExitSuccess;
}
