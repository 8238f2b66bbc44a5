// The user's temporary folder and unique temporary file names in it.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "platform/win32/errors.h"
#include "platform/win32/hooks.h"
#include "platform/win32/win32.h"

namespace win32 {
namespace {

// Windows takes only the low 16 bits of a unique number, so there are this many names.
constexpr uint32_t kUniqueNumbers = 0xFFFF;

std::string temporaryFolder() {
    const char* fromEnvironment = std::getenv("TMPDIR");
    std::string folder = (fromEnvironment != nullptr && *fromEnvironment != 0) ? fromEnvironment
                                                                               : "/tmp";
    if (folder.back() != '/') folder += '/';
    return folder;
}

// The numbers to try in turn, counting up, never 0. The first number Windows tries
// comes from the clock, and it counts on from there past the names that exist: within
// one clock tick the same name comes back once its file is gone. Wine remembers its
// last number instead (from a random start per process), and so does this stand-in
// unless a test freezes the clock.
class UniqueNumbers {
public:
    UniqueNumbers() : clocked_(frozenTempNameClock(next_)) {}
    uint32_t next() {
        for (;;) {
            uint32_t number = (clocked_ ? next_++ : counter().fetch_add(1)) & 0xFFFF;
            if (number != 0) return number;
        }
    }

private:
    static std::atomic<uint32_t>& counter() {
        static std::atomic<uint32_t> last{std::random_device{}()};
        return last;
    }
    uint32_t next_ = 0;
    bool clocked_;
};

// path + separator + up to three characters of prefix; the number and ".tmp" follow.
std::string nameStem(LPCSTR path, LPCSTR prefix) {
    std::string stem = path;
    if (!stem.empty() && stem.back() != '/') stem += '/';
    if (prefix != nullptr) stem.append(prefix, strnlen(prefix, 3));
    return stem;
}

// Forms the name into out (MAX_PATH bytes); false with the error set when it is too long.
bool formName(const std::string& stem, uint32_t number, LPSTR out) {
    char tail[16];
    std::snprintf(tail, sizeof tail, "%X.tmp", number);
    std::string name = stem + tail;
    if (name.size() > MAX_PATH - 1) return fail(ERROR_BUFFER_OVERFLOW, false);
    std::memcpy(out, name.c_str(), name.size() + 1);
    return true;
}

DWORD creationError(int error) {
    if (error == ENOENT) return ERROR_PATH_NOT_FOUND;
    if (error == ENOTDIR) return ERROR_DIRECTORY;
    return errorFromErrno(error);
}

// Tries numbers until a file can be created under one; the file stays, empty, as the
// name's reservation against every other thread and process.
UINT createUnique(const std::string& stem, LPSTR out) {
    UniqueNumbers numbers;
    for (uint32_t attempt = 0; attempt < kUniqueNumbers; ++attempt) {
        uint32_t number = numbers.next();
        if (!formName(stem, number, out)) return 0;
        int fd = ::open(out, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return number;
        }
        if (errno != EEXIST) return fail(creationError(errno), 0u);
    }
    return fail(ERROR_FILE_EXISTS, 0u);
}

// The result of work, or 0 with ERROR_NOT_ENOUGH_MEMORY when it runs out of memory:
// nothing is thrown to a caller of the Windows calls.
template <typename Result, typename Work>
Result orOutOfMemory(Work work) noexcept {
    try {
        return work();
    } catch (...) {
        return fail(ERROR_NOT_ENOUGH_MEMORY, Result{0});
    }
}

// The folder as UTF-16, or an empty string with the error set when it is no UTF-8.
std::u16string wideFolder() {
    const std::string folder = temporaryFolder();
    const int units = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, folder.c_str(), -1, nullptr, 0);
    if (units <= 0) return {};
    std::u16string wide(static_cast<size_t>(units), u'\0');
    MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, folder.c_str(), -1, wide.data(), units);
    wide.pop_back();
    return wide;
}

// Copies text and its terminator into buffer when capacity holds them; the length
// written, or the size needed with the terminator.
DWORD handOver(const std::u16string& text, DWORD capacity, LPWSTR buffer) {
    const auto length = static_cast<DWORD>(text.size());
    if (capacity < length + 1) return length + 1;  // the size needed, nothing written
    if (buffer == nullptr) return fail(ERROR_INVALID_PARAMETER, DWORD{0});
    std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
    return length;
}

}  // namespace
}  // namespace win32

using namespace win32;

extern "C" {

DWORD GetTempPathW(DWORD capacity, LPWSTR buffer) {
    return orOutOfMemory<DWORD>([&] {
        const std::u16string folder = wideFolder();
        if (folder.empty()) return DWORD{0};
        return handOver(folder, capacity, buffer);
    });
}

UINT GetTempFileNameA(LPCSTR pathName, LPCSTR prefix, UINT unique, LPSTR tempFileName) {
    if (pathName == nullptr || tempFileName == nullptr) return fail(ERROR_INVALID_PARAMETER, 0u);
    return orOutOfMemory<UINT>([&] {
        std::string stem = nameStem(pathName, prefix);
        // As on Windows, a number whose low 16 bits are 0 asks for a created file too.
        if ((unique & 0xFFFF) == 0) return createUnique(stem, tempFileName);
        return formName(stem, unique & 0xFFFF, tempFileName) ? unique : 0u;
    });
}

}  // extern "C"
