/*
 * Asks the filter about a file and gives an answer back only when the call returned
 * FILTER_SUCCESS. Both direct queries pass their result through check, which otherwise leaves by
 * throwFilterFailure; requestedSize builds on fileDimensions and yields the size that describeFile
 * takes. No state is kept here between calls.
 */
#include "tools/ecwhost/filter_calls.h"

#include <string>

#include "host/results.h"
#include "tools/ecwhost/codec_text.h"
#include "tools/ecwhost/errors.h"
#include "tools/hostdriver/host_text.h"
#include "tools/ecwhost/result_names.h"

namespace fs = std::filesystem;

namespace {

void check(const char* entry, const fs::path& file, int32_t result) {
    if (result != FILTER_SUCCESS) throwFilterFailure(entry, hostdriver::displayName(file), result);
}

}  // namespace

void throwFilterFailure(const char* entry, const std::string& name, int32_t result, const std::string& hint) {
    const std::string reason = codecFailureText();
    // Memory that ran out is told first: the result says only that the codec failed.
    const bool outOfMemory = codecRanOutOfMemory();
    // For a.ecw, no hint and a codec reason R, the text is "a.ecw: fltInfo failed with ..." and
    // then R on a second line. When memory ran out, R stands on the first line instead and is not
    // repeated at the end.
    std::string message = name + ": ";
    if (outOfMemory) message += (reason.empty() ? "out of memory" : "out of memory: " + reason) + "\n  ";
    message += std::string(entry) + " failed with " + describeResult(result);
    if (!hint.empty()) message += "\n  " + hint;
    if (!reason.empty() && !outOfMemory) message += "\n  the codec said: " + reason;
    throw filterError(message);
}

FileInfoRecord describeFile(const hostdriver::FilterDriver& filter, const fs::path& file, hostdriver::ImageSize requested) {
    FileInfoRecord info{};
    int32_t result = FILTER_SUCCESS;
    try {
        result = filter.describe(file, requested, info);
    } catch (const hostdriver::DriverError& error) {
        throw ioError(error.what());  // the host's own failure to open the file
    }
    check("fltInfo", file, result);
    return info;
}

Dimensions fileDimensions(const hostdriver::FilterDriver& filter, const fs::path& file) {
    Dimensions dimensions;
    check("fltEnumDimensions", file, filter.dimensions(file, dimensions));
    return dimensions;
}

hostdriver::ImageSize requestedSize(const hostdriver::FilterDriver& filter, const fs::path& file, const SizeRequest& request) {
    // Returning 0 x 0 here also spares the call of fltEnumDimensions.
    if (request.kind == SizeRequest::Kind::file) return {};
    return resolveSize(request, fileDimensions(filter, file).full);
}
