#include "tools/ecwhost/plugin.h"

#include <string>
#include <system_error>
#include <vector>

#include "tools/ecwhost/errors.h"
#include "tools/ecwhost/host_text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

// The five entry points: the export ordinal and the name of each.
struct EntrySlot {
    int ordinal;
    const char* name;
};
constexpr EntrySlot kInfoSlot{1, "fltInfo"};
constexpr EntrySlot kLoadSlot{2, "fltLoad"};
constexpr EntrySlot kSaveSlot{3, "fltSave"};
constexpr EntrySlot kGetDimensionSlot{4, "fltGetDimension"};
constexpr EntrySlot kEnumDimensionsSlot{5, "fltEnumDimensions"};

#ifdef _WIN32

fs::path programPath() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) throw ioError("cannot find this program's own file");
        if (length < buffer.size()) return fs::path(std::wstring(buffer.data(), length));
        buffer.resize(buffer.size() * 2);
    }
}

void* openLibrary(const fs::path& library) {
    // With an absolute path, the altered search order finds the codec's libraries
    // beside the filter rather than beside this program only.
    fs::path absolute = fs::absolute(library);
    HMODULE module = LoadLibraryExW(absolute.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr)
        throw ioError(displayName(library) + ": cannot load the filter: " +
                      std::system_category().message(static_cast<int>(GetLastError())));
    return reinterpret_cast<void*>(module);
}

void closeLibrary(void* library) { FreeLibrary(reinterpret_cast<HMODULE>(library)); }

template <typename Entry>
Entry findEntry(void* library, EntrySlot slot) {
    FARPROC address = GetProcAddress(reinterpret_cast<HMODULE>(library), MAKEINTRESOURCEA(slot.ordinal));
    if (address == nullptr) return nullptr;
    // Through void (*)(): the one function type a cast to another is not warned about.
    return reinterpret_cast<Entry>(reinterpret_cast<void (*)()>(address));
}

#else

fs::path programPath() { return fs::read_symlink("/proc/self/exe"); }

void* openLibrary(const fs::path& library) {
    // A name without a slash would be looked up on the library path, not taken as a file.
    fs::path file = library.has_parent_path() ? library : fs::path(".") / library;
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) throw ioError(std::string("cannot load the filter: ") + dlerror());
    return handle;
}

void closeLibrary(void* library) { dlclose(library); }

template <typename Entry>
Entry findEntry(void* library, EntrySlot slot) {
    return reinterpret_cast<Entry>(dlsym(library, slot.name));
}

#endif

template <typename Entry>
void bind(void* library, EntrySlot slot, Entry& entry) {
    entry = findEntry<Entry>(library, slot);
    if (entry == nullptr)
        throw ioError(std::string("the filter has no entry point ") + slot.name + " (ordinal " +
                      std::to_string(slot.ordinal) + ")");
}

}  // namespace

// Beside the program in a build tree, in ../lib where it is installed; the program's
// real file decides, whatever link started it.
fs::path FilterPlugin::defaultPath() {
    fs::path folder = programPath().parent_path();
    fs::path beside = folder / ECWHOST_FILTER_FILE;
    fs::path installed = folder.parent_path() / "lib" / ECWHOST_FILTER_FILE;
    std::error_code error;
    return fs::exists(beside, error) || !fs::exists(installed, error) ? beside : installed;
}

FilterPlugin::FilterPlugin(const fs::path& library) : library_(openLibrary(library)) {
    bind(library_.get(), kInfoSlot, info);
    bind(library_.get(), kLoadSlot, load);
    bind(library_.get(), kSaveSlot, save);
    bind(library_.get(), kGetDimensionSlot, getDimension);
    bind(library_.get(), kEnumDimensionsSlot, enumDimensions);
}

void FilterPlugin::LibraryCloser::operator()(void* library) const { closeLibrary(library); }
