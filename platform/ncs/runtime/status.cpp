#include "platform/ncs/runtime/status.h"

#include <cstring>

#include "platform/ncs/ncs_ext.h"

namespace ncs {
namespace {

// Initial-exec on Linux: glibc then sets this library's thread-locals aside when it
// starts a thread (a start that fails for memory fails as a call), not when the
// thread first touches them, where an allocation that fails aborts the process.
#ifdef __linux__
#define NCS_THREAD_LOCAL thread_local __attribute__((tls_model("initial-exec")))
#else
#define NCS_THREAD_LOCAL thread_local
#endif

// A plain buffer, not a string: a thread-local with a destructor runs it at thread
// exit, which MinGW's emulated thread-locals in a DLL get wrong now and then.
NCS_THREAD_LOCAL char lastDetail[kDetailCapacity];
NCS_THREAD_LOCAL NCSError lastStatus = NCS_SUCCESS;

}  // namespace

const char* statusText(NCSError status) {
    switch (status) {
        case NCS_SUCCESS:
            return "";
        case NCS_ERR_ARGUMENT:
            return "an argument is missing or out of range";
        case NCS_ERR_STATE:
            return "a codec call out of order";
        case NCS_ERR_FILE_OPEN:
            return "the file cannot be opened, or something is already at the path";
        case NCS_ERR_FILE_IO:
            return "reading or writing the file failed";
        case NCS_ERR_NOT_OURS:
            return "not a file of ours";
        case NCS_ERR_CORRUPT:
            return "the file is damaged";
        case NCS_ERR_TOO_LARGE:
            return "image sizes beyond the codec's arithmetic";
        case NCS_ERR_NO_MEMORY:
            return "out of memory: the image or the view is too large for this machine";
        case NCS_ERR_VIEW:
            return "the view asked for lies outside the file or is not one the codec gives";
        case NCS_ERR_PAST_END:
            return "a line read past the end of the view";
        case NCS_ERR_READ_CALLBACK:
            return "the caller could not supply a line of the image";
        case NCS_ERR_CANCELLED:
            return "the compression was cancelled";
        case NCS_ERR_CODEC:
            return "the JPEG 2000 codec failed";
        case NCS_ERR_TRUNCATED:
            return "the file is cut short";
        default:
            return "an unknown codec status";
    }
}

NCSError fail(NCSError status, const char* detail) {
    size_t length = 0;
    while (length < kDetailCapacity - 1 && detail[length] != '\0') ++length;
    std::memcpy(lastDetail, detail, length);
    lastDetail[length] = '\0';
    lastStatus = status;
    return status;
}

NCSError fail(NCSError status, const std::string& detail) { return fail(status, detail.c_str()); }

void clearLastError() {
    lastDetail[0] = '\0';
    lastStatus = NCS_SUCCESS;
}

KeptErrorDetail::KeptErrorDetail() : keptStatus_(lastStatus) {
    std::memcpy(kept_, lastDetail, sizeof kept_);
}

KeptErrorDetail::~KeptErrorDetail() {
    std::memcpy(lastDetail, kept_, sizeof kept_);
    lastStatus = keptStatus_;
}

const char* lastErrorDetail() { return lastDetail; }

NCSError lastErrorStatus() { return lastStatus; }

void setLastError(NCSError status, const std::string& detail) { fail(status, detail); }

}  // namespace ncs
