#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "host/results.h"
#include "platform/ncs/ncs_ext.h"
#include "platform/kernel/host_side.h"
#include "tools/ecwhost/codec_text.h"
#include "tools/ecwhost/commands.h"
#include "tools/ecwhost/errors.h"
#include "tools/ecwhost/file_identity.h"
#include "tools/ecwhost/filter_calls.h"
#include "tools/hostdriver/host_text.h"
#include "tools/ecwhost/input_file.h"
#include "tools/ecwhost/input_image.h"
#include "tools/ecwhost/interrupts.h"
#include "tools/ecwhost/output_file.h"
#include "tools/ecwhost/private_temp_folder.h"
#include "tools/ecwhost/progress.h"
#include "tools/ecwhost/row_feed.h"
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

std::unique_ptr<InputImage> openInput(const fs::path& input, const imagefiles::ReadLimits& limits) {
    if (isStandardStream(input)) {
        useLargeBuffer(stdin);
        return openInputImage(stdin, kStandardInput, limits);
    }
    return openInputImage(input, limits);
}

std::string inputName(const fs::path& input) {
    return isStandardStream(input) ? kStandardInput : hostdriver::displayName(input);
}

hostdriver::HostBitmap makeBitmap(hostdriver::ImageSize size, bool bottomUp, const hostdriver::RowSupplier& supplier) {
    try {
        return hostdriver::makeSuppliedBitmap(size, bottomUp ? ORIENTATION_BOTTOM_UP : ORIENTATION_TOP_DOWN, &supplier);
    } catch (const hostdriver::DriverError& error) {
        throw ioError(error.what());
    }
}

void tell(const std::string& name, const std::string& prefix, const std::string& text) {
    if (!text.empty()) std::fprintf(stderr, "ecwhost: %s%s: %s\n", prefix.c_str(), name.c_str(), text.c_str());
}

// Rows taken by the filter tell the coding; the spool's reading comes before it, and
// the copy of the finished file into place after.
std::vector<ProgressPhase> savePhases(bool spooled) {
    if (spooled) return {{"reading", 0.3}, {"coding", 0.65}, {"writing", 0.05}};
    return {{"coding", 0.95}, {"writing", 0.05}};
}

// Where the coding is among the phases; the writing follows it.
size_t codingPhase(const RowFeed& feed) { return feed.spooled() ? 1 : 0; }

// fltSave of a bitmap whose rows the feed decodes as the filter asks for them.
int32_t saveFed(const hostdriver::FilterDriver& filter, const OutputFile& output, RowFeed& feed,
                hostdriver::ImageSize size, const Options& options, Progress& progress) {
    const hostdriver::RowSupplier supplier = [&](uint32_t row, uint8_t* destination, uint32_t count) {
        return feed.supply(row, destination, count);
    };
    hostdriver::HostBitmap bitmap = makeBitmap(size, options.bottomUp, supplier);
    const uint64_t height = size.height;
    const uint64_t rowsBefore = kernelBitmapRowCalls();
    const size_t coding = codingPhase(feed);
    ProgressPoller poller([&] {
        if (feed.spooled() && feed.decoded() < 1.0) return progress.update(0, feed.decoded());
        progress.update(coding, double(std::min(kernelBitmapRowCalls() - rowsBefore, height)) / double(height));
    });
    return filter.save(output.pendingPath(), bitmap.get(), options.factor);
}

[[noreturn]] void throwSaveFailure(int32_t result, const std::string& input, hostdriver::ImageSize size,
                                   const OutputFile& output) {
    // A refused size is the input's: name it and its size, not the file not written.
    if (result == FILTER_ERR_SIZE)
        throwFilterFailure("fltSave", input + " (" + std::to_string(size.width) + " x " +
                                          std::to_string(size.height) + ")", result,
                           "the filter saves images of at least 128 x 128 pixels");
    throwFilterFailure("fltSave", output.name(), result);
}

uint64_t fileBytes(const fs::path& file, const std::string& name) {
    std::error_code error;
    // Nothing is at the temporary name until the filter's copy puts the file there.
    if (!fs::exists(fs::symlink_status(file, error)))
        throw filterError(name + ": fltSave succeeded but wrote no file");
    uintmax_t bytes = fs::file_size(file, error);
    if (error) throw fileError(name, "its size cannot be found: " + error.message());
    return bytes;
}

// High-throughput block coding, asked of the codec the filter has loaded: the filter
// itself passes only the factor, so the choice is the codec's setting for the process.
void chooseFastCoder() {
    using SetCoder = NCSError (*)(uint32_t);
    auto set = reinterpret_cast<SetCoder>(compressorEntry("NCSEcwSetBlockCoder"));
    if (set == nullptr || set(NCS_CODER_HIGH_THROUGHPUT) != NCS_SUCCESS)
        throw UsageError("this build's codec has no high-throughput coder: save without --coder ht", "save");
}

}  // namespace

int runSave(const Options& options, const hostdriver::FilterDriver& filter) {
    checkOutputName(options.output);
    if (!isStandardStream(options.input)) checkNotTheInput(options.input, options.output);
    if (options.fastCoder) chooseFastCoder();
    OutputFile output(options.output, OutputFile::Writer::byName);  // the filter writes it by name
    checkTemporaryFolder();
    // The filter's working files go in a folder of our own, which a second interrupt
    // can remove whole; declared before the feed, so that it outlasts the spool.
    PrivateTempFolder filterTemporaryFolder;
    const std::string input = inputName(options.input);
    std::unique_ptr<InputImage> image = openInput(options.input, options.readLimits);
    const hostdriver::ImageSize size = image->size();
    RowFeed::Reopen reopen;
    // Only a regular file can be read again from its start; a pipe cannot.
    if (!isStandardStream(options.input) && isRegularFile(options.input)) reopen = [&] { return openInput(options.input, options.readLimits); };
    RowFeed feed(std::move(image), options.bottomUp, reopen);
    Progress progress(progressShown(options.progress), "saving " + output.name() + ":", savePhases(feed.spooled()));
    progress.update(0, 0);
    int32_t result = saveFed(filter, output, feed, size, options, progress);
    throwIfInterrupted();
    feed.finish();  // a failure of the input is the story, before the filter's
    tell(input, "warning: ", feed.image().warning());
    for (const std::string& notice : feed.image().notices()) tell(input, "", notice);
    if (!feed.refusal().empty()) throw filterError(input + ": " + feed.refusal());
    if (result != FILTER_SUCCESS) throwSaveFailure(result, input, size, output);
    progress.update(codingPhase(feed) + 1, 0);
    uint64_t written = fileBytes(output.pendingPath(), output.name());
    output.commit();
    progress.finish();

    uint64_t raw = uint64_t{3} * size.width * size.height;
    if (!options.quiet)
        std::printf("saved %s: %u x %u, %llu bytes of pixels in %llu bytes, ratio %.1f:1 (factor %d)\n",
                    output.name().c_str(), size.width, size.height, static_cast<unsigned long long>(raw),
                    static_cast<unsigned long long>(written), written ? double(raw) / double(written) : 0.0,
                    options.factor);
    return kExitSuccess;
}
