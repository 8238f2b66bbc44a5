#include "tools/hostdriver/filter_library.h"

#include <string>
#include <system_error>

#include "tools/hostdriver/host_text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace hostdriver {
namespace {

namespace fs = std::filesystem;

// The five entry points by export ordinal; the name of ordinal n is kEntryNames[n - 1].
constexpr int kFirstOrdinal = 1;
constexpr const char* kEntryNames[] = {"fltInfo", "fltLoad", "fltSave", "fltGetDimension", "fltEnumDimensions"};
constexpr int kLastOrdinal = kFirstOrdinal + int(sizeof kEntryNames / sizeof kEntryNames[0]) - 1;

#ifdef _WIN32

void* openLibrary(const fs::path& library) {
    // With an absolute path, the altered search order finds the codec's libraries
    // beside the filter rather than beside the program only.
    fs::path absolute = fs::absolute(library);
    HMODULE module = LoadLibraryExW(absolute.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr)
        throw DriverError(displayName(library) + ": cannot load the filter: " +
                          std::system_category().message(static_cast<int>(GetLastError())));
    return reinterpret_cast<void*>(module);
}

void closeLibrary(void* library) { FreeLibrary(reinterpret_cast<HMODULE>(library)); }

// Through void (*)(): the one function type a cast to another is not warned about.
void* exportAt(void* library, int ordinal) {
    FARPROC address = GetProcAddress(reinterpret_cast<HMODULE>(library), MAKEINTRESOURCEA(ordinal));
    return reinterpret_cast<void*>(reinterpret_cast<void (*)()>(address));
}

void* exportNamed(void* library, const char* name) {
    FARPROC address = GetProcAddress(reinterpret_cast<HMODULE>(library), name);
    return reinterpret_cast<void*>(reinterpret_cast<void (*)()>(address));
}

#else

void* openLibrary(const fs::path& library) {
    // A name without a slash would be looked up on the library path, not taken as a file.
    fs::path file = library.has_parent_path() ? library : fs::path(".") / library;
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) throw DriverError(std::string("cannot load the filter: ") + dlerror());
    return handle;
}

void closeLibrary(void* library) { dlclose(library); }

void* exportNamed(void* library, const char* name) { return dlsym(library, name); }

void* exportAt(void* library, int ordinal) {
    if (ordinal < kFirstOrdinal || ordinal > kLastOrdinal) return nullptr;
    return exportNamed(library, kEntryNames[ordinal - kFirstOrdinal]);
}

#endif

template <typename Entry>
void bind(void* library, int ordinal, Entry& entry) {
    entry = reinterpret_cast<Entry>(exportAt(library, ordinal));
    if (entry == nullptr)
        throw DriverError(std::string("the filter has no entry point ") + kEntryNames[ordinal - kFirstOrdinal] +
                          " (ordinal " + std::to_string(ordinal) + ")");
}

}  // namespace

FilterLibrary::FilterLibrary(const fs::path& library) : library_(openLibrary(library)) {
    bind(library_.get(), 1, entries_.info);
    bind(library_.get(), 2, entries_.load);
    bind(library_.get(), 3, entries_.save);
    bind(library_.get(), 4, entries_.getDimension);
    bind(library_.get(), 5, entries_.enumDimensions);
}

void* FilterLibrary::entryAt(int ordinal) const { return exportAt(library_.get(), ordinal); }

void* FilterLibrary::symbol(const char* name) const { return exportNamed(library_.get(), name); }

void FilterLibrary::LibraryCloser::operator()(void* library) const { closeLibrary(library); }

}  // namespace hostdriver
