/*
 * Puts a wrapper in front of each of two kernel services: it looks up the next definition of its
 * own name once, forwards the call unchanged, then logs the fetch or replaces the copy's answer
 * from one process-wide record.
 */
#include "host_calls.h"

#include <dlfcn.h>

#include "host/kernel.h"

namespace host_calls {
namespace {

struct Record {
    std::vector<RowFetch> fetches;
    std::optional<int32_t> copyAnswer;
};

Record& record() {
    static Record r;
    return r;
}

// The kernel's own definition of the service, behind this program's.
template <typename Function>
Function kernels(const char* name) {
    // RTLD_NEXT searches only the objects after this one; a default lookup could find the wrapper
    // itself and recurse.
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

void reset() { record() = Record(); }
const std::vector<RowFetch>& rowFetches() { return record().fetches; }
void answerCopyWith(std::optional<int32_t> answer) { record().copyAnswer = answer; }

}  // namespace host_calls

extern "C" {

int32_t hostGetBitmapRow(BitmapRecord* bitmap, void* destination, int32_t row, int32_t byteCount) {
    using Service = int32_t (*)(BitmapRecord*, void*, int32_t, int32_t);
    static const Service kernel = host_calls::kernels<Service>("hostGetBitmapRow");
    const int32_t answered = kernel(bitmap, destination, row, byteCount);
    host_calls::record().fetches.push_back({row, byteCount, answered});
    return answered;
}

int32_t hostCopyFile(const HostChar* source, const HostChar* destination, int32_t flags) {
    using Service = int32_t (*)(const HostChar*, const HostChar*, int32_t);
    static const Service kernel = host_calls::kernels<Service>("hostCopyFile");
    const int32_t copied = kernel(source, destination, flags);
    // The kernel has already run, so a scripted failure can go with a destination that was
    // written.
    return host_calls::record().copyAnswer.value_or(copied);
}

}  // extern "C"
