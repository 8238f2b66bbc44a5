#include "tools/ecwhost/temp_folder.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "tools/ecwhost/errors.h"
#include "tools/hostdriver/host_text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32

void checkTemporaryFolderHere() {
    wchar_t folder[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH)
        throw ioError("the temporary folder (TMP, TEMP) cannot be found: " +
                      std::system_category().message(static_cast<int>(GetLastError())));
    wchar_t probe[MAX_PATH + 1];
    if (GetTempFileNameW(folder, L"ecw", 0, probe) == 0)
        throw ioError("the temporary folder " + hostdriver::displayName(fs::path(folder)) + " (TMP, TEMP) cannot be used: " +
                      std::system_category().message(static_cast<int>(GetLastError())));
    DeleteFileW(probe);
}

#else

void checkTemporaryFolderHere() {
    const char* variable = std::getenv("TMPDIR");
    bool fromVariable = variable != nullptr && variable[0] != '\0';
    std::string folder = fromVariable ? variable : "/tmp";
    std::string named = "the temporary folder " + folder + (fromVariable ? " (TMPDIR)" : "");
    std::string probe = folder + "/.ecwhost-probe-XXXXXX";
    int fd = mkstemp(probe.data());
    if (fd < 0) throw ioError(named + " cannot be used: " + std::generic_category().message(errno));
    close(fd);
    unlink(probe.c_str());
}

#endif

}  // namespace

void checkTemporaryFolder() { checkTemporaryFolderHere(); }
