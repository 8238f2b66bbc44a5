// The filter library, loaded at run time as the imaging host loads it: by name on
// Linux, by export ordinal 1 to 5 on Windows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "host/records.h"

namespace fs = std::filesystem;

class FilterPlugin {
public:
    using InfoEntry = int32_t (*)(InfoRequest*);
    using LoadEntry = int32_t (*)(LoadRequest*);
    using SaveEntry = int32_t (*)(SaveRequest*);
    using GetDimensionEntry = int32_t (*)(DimensionRequest*);
    using EnumDimensionsEntry = int32_t (*)(EnumDimensionsRequest*);

    // The filter library beside this program.
    static fs::path defaultPath();

    // Loads the library and finds all five entry points; throws when it cannot.
    explicit FilterPlugin(const fs::path& library);

    InfoEntry info = nullptr;
    LoadEntry load = nullptr;
    SaveEntry save = nullptr;
    GetDimensionEntry getDimension = nullptr;
    EnumDimensionsEntry enumDimensions = nullptr;

private:
    struct LibraryCloser {
        void operator()(void* library) const;
    };
    std::unique_ptr<void, LibraryCloser> library_;
};
