// The filter library, loaded at run time as the imaging host loads it: by name on
// Linux, by export ordinal 1 to 5 on Windows. Failures are thrown as DriverError.
#pragma once

#include <filesystem>
#include <memory>

#include "tools/hostdriver/filter_driver.h"

namespace hostdriver {

class FilterLibrary {
public:
    // Loads the library (its own dependencies looked for beside it) and finds all five
    // entry points; throws when it cannot.
    explicit FilterLibrary(const std::filesystem::path& library);

    const FilterEntries& entries() const { return entries_; }
    // The export at ordinal (Windows), or the entry point that ordinal stands for (1 to
    // 5, by name elsewhere); null when there is none.
    void* entryAt(int ordinal) const;
    // The export of this name, or null.
    void* symbol(const char* name) const;
    // The system's handle of the loaded module.
    void* handle() const { return library_.get(); }

private:
    struct LibraryCloser {
        void operator()(void* library) const;
    };
    std::unique_ptr<void, LibraryCloser> library_;
    FilterEntries entries_;
};

}  // namespace hostdriver
