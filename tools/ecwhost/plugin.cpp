/*
 * Works out where the filter library lies from the path of the running executable, and loads it
 * with the loader's DriverError turned into an I/O error.
 */
#include "tools/ecwhost/plugin.h"

#include <system_error>
#include <vector>

#include "tools/ecwhost/errors.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32

fs::path programPath() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) throw ioError("cannot find this program's own file");
        // A length equal to the buffer size means the path was cut, so the buffer doubles from 260
        // and the call repeats.
        if (length < buffer.size()) return fs::path(std::wstring(buffer.data(), length));
        buffer.resize(buffer.size() * 2);
    }
}

#else

fs::path programPath() { return fs::read_symlink("/proc/self/exe"); }

#endif

}  // namespace

// The program's real file decides, whatever link started it.
fs::path defaultFilterPath() {
    fs::path folder = programPath().parent_path();
    fs::path beside = folder / ECWHOST_FILTER_FILE;
    fs::path installed = folder.parent_path() / "lib" / ECWHOST_FILTER_FILE;
    std::error_code error;
    // The installed path is taken only when it alone exists; with neither file there, the one
    // beside is returned.
    return fs::exists(beside, error) || !fs::exists(installed, error) ? beside : installed;
}

std::unique_ptr<hostdriver::FilterLibrary> loadFilter(const fs::path& library) {
    try {
        return std::make_unique<hostdriver::FilterLibrary>(library);
    } catch (const hostdriver::DriverError& error) {
        throw ioError(error.what());
    }
}
