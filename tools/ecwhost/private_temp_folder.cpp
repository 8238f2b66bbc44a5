/*
 * Makes a folder with a random name in the temporary folder and points the process's own
 * temporary-folder variables at it while the object lives. The destructor puts the variables back
 * before it deletes the folder, so that the deletion does not leave them naming a missing one. As
 * each object restores what it found, overlapping objects must end in reverse order.
 */
#include "tools/ecwhost/private_temp_folder.h"

#include <cerrno>
#include <cstdlib>
#include <random>
#include <system_error>

#include "tools/ecwhost/errors.h"
#include "tools/ecwhost/interrupts.h"
#include "tools/ecwhost/temp_folder.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32

// Ours: tries at a free folder name; a clash is already rare.
constexpr int kNameAttempts = 16;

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
    std::mt19937_64 numbers{std::random_device{}()};
    DWORD error = 0;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        fs::path candidate = folder.path / ("ecwhost-" + std::to_string(numbers() % 1000000000ull));
        if (CreateDirectoryW(candidate.c_str(), nullptr)) return candidate;
        error = GetLastError();
        // Only a clash is worth another name; other failures end the search at once and are
        // reported.
        if (error != ERROR_ALREADY_EXISTS) break;
    }
    throw ioError(folder.named + " cannot be used: " + std::system_category().message(static_cast<int>(error)));
}

#else

fs::path makeFolder() {
    const TemporaryFolderPlace folder = temporaryFolderPlace();
    std::string name = folder.path.string() + "/ecwhost-XXXXXX";
    // mkdtemp writes the chosen name over the six X's in place and creates the folder for this
    // user alone.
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
