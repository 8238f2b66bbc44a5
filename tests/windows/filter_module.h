// The filter DLL as the host meets it: loaded at run time from its folder, its
// entry points taken by ordinal.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>

#include "host/records.h"
#include "tools/hostdriver/filter_driver.h"

class FilterModule {
public:
    enum Ordinal : WORD { kInfo = 1, kLoad, kSave, kGetDimension, kEnumDimensions };

    // Dependencies are looked for beside the DLL, as the host loads its plugins.
    explicit FilterModule(const std::filesystem::path& dll);
    ~FilterModule();
    FilterModule(const FilterModule&) = delete;
    FilterModule& operator=(const FilterModule&) = delete;

    bool loaded() const { return module_ != nullptr; }
    FARPROC byOrdinal(WORD ordinal) const;
    FARPROC byName(const char* name) const;
    // The module's entry (the runtime's start-up, which calls DllMain).
    BOOL callEntry(DWORD reason) const;

    // The five entry points by ordinal, for the host driver.
    hostdriver::FilterEntries entries() const;

    int32_t info(InfoRequest* request) const { return call(kInfo, request); }
    int32_t load(LoadRequest* request) const { return call(kLoad, request); }
    int32_t save(SaveRequest* request) const { return call(kSave, request); }
    int32_t getDimension(DimensionRequest* request) const { return call(kGetDimension, request); }
    int32_t enumDimensions(EnumDimensionsRequest* request) const {
        return call(kEnumDimensions, request);
    }

private:
    int32_t call(WORD ordinal, void* request) const;

    HMODULE module_ = nullptr;
};

// The folder of the running test program, where the build puts every DLL.
std::filesystem::path programFolder();
