#include "tools/ecwhost/private_temp_folder.h"

#include <cerrno>
#include <cstdlib>
#include <random>
#include <system_error>

#include "codec/ncs.h"
#include "tools/ecwhost/errors.h"
#include "tools/ecwhost/interrupts.h"
#include "tools/ecwhost/temp_folder.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace {

// The longest name the filter's save gives a file in its temporary folder, behind a
// separator: the system's temporary name of prefix "tmp" (tmpFFFF.tmp), ".ecw" after it.
constexpr size_t kFilterNameBytes = sizeof "/tmpFFFF.tmp.ecw" - 1;

#ifdef _WIN32
// Ours: tries at a free folder name; a clash is already rare.
constexpr int kNameAttempts = 16;
// Our folder's name at its longest: a number below 10^9.
constexpr const char* kLongestFolderName = "ecwhost-999999999";

fs::path longestFolder(const TemporaryFolderPlace& folder) { return folder.path / kLongestFolderName; }
#else
constexpr const char* kFolderTemplate = "/ecwhost-XXXXXX";

fs::path longestFolder(const TemporaryFolderPlace& folder) { return folder.path.string() + kFolderTemplate; }
#endif

// The codec opens and makes files by paths of at most NCS_MAX_PATH bytes, the filter's
// working files included: a temporary folder too long for them is told as that, before
// the filter fails to make them.
void checkRoomForTheFilter(const TemporaryFolderPlace& folder) {
    const size_t folderBytes = folder.path.u8string().size();
    const size_t ours = longestFolder(folder).u8string().size() - folderBytes;
    const size_t room = NCS_MAX_PATH - 1 - kFilterNameBytes - ours;
    if (folderBytes <= room) return;
    throw ioError(folder.named + " is " + std::to_string(folderBytes) + " bytes long: the filter names its working files in at most " +
                  std::to_string(NCS_MAX_PATH) + " bytes, which leaves " + std::to_string(room) +
                  " for the temporary folder; name a shorter one");
}

#ifdef _WIN32

std::wstring variable(const wchar_t* name, bool& present) {
    wchar_t value[32768];
    DWORD length = GetEnvironmentVariableW(name, value, 32768);
    // Zero means no value was copied, and 32768 or more is the size needed rather than a copied
    // length.
    present = length > 0 && length < 32768;
    return present ? std::wstring(value, length) : std::wstring();
}

fs::path makeFolder() {
    const TemporaryFolderPlace folder = temporaryFolderPlace();
    checkRoomForTheFilter(folder);
    std::mt19937_64 numbers{std::random_device{}()};
    DWORD error = 0;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        fs::path candidate = folder.path / ("ecwhost-" + std::to_string(numbers() % 1000000000ull));
        if (CreateDirectoryW(candidate.c_str(), nullptr)) return candidate;
        error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS) break;
    }
    throw ioError(folder.named + " cannot be used: " + std::system_category().message(static_cast<int>(error)));
}

#else

fs::path makeFolder() {
    const TemporaryFolderPlace folder = temporaryFolderPlace();
    checkRoomForTheFilter(folder);
    std::string name = folder.path.string() + kFolderTemplate;
    if (mkdtemp(name.data()) == nullptr)
        throw ioError(folder.named + " cannot be used: " + std::generic_category().message(errno));
    return name;
}

#endif

}  // namespace

PrivateTempFolder::PrivateTempFolder() : path_(makeFolder()) {
    removeOnSecondInterrupt(InterruptLeftover::privateFolder, path_);
#ifdef _WIN32
    tmpBefore_ = variable(L"TMP", hadTmp_);
    tempBefore_ = variable(L"TEMP", hadTemp_);
    // GetTempPath takes TMP first, then TEMP; both point here so that neither wins.
    SetEnvironmentVariableW(L"TMP", path_.c_str());
    SetEnvironmentVariableW(L"TEMP", path_.c_str());
#else
    const char* value = std::getenv("TMPDIR");
    had_ = value != nullptr;
    // Copied now, because the setenv below may invalidate the pointer from getenv.
    if (had_) before_ = value;
    setenv("TMPDIR", path_.c_str(), 1);
#endif
}

PrivateTempFolder::~PrivateTempFolder() {
#ifdef _WIN32
    // A null value deletes the variable, which is how one that was absent is put back.
    SetEnvironmentVariableW(L"TMP", hadTmp_ ? tmpBefore_.c_str() : nullptr);
    SetEnvironmentVariableW(L"TEMP", hadTemp_ ? tempBefore_.c_str() : nullptr);
#else
    if (had_) setenv("TMPDIR", before_.c_str(), 1);
    else unsetenv("TMPDIR");
#endif
    forgetOnSecondInterrupt(InterruptLeftover::privateFolder);
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}
