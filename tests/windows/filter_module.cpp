#include "tests/windows/filter_module.h"

#include <string>

namespace {

// GCC accepts casts between function types through void (*)(void) only.
template <typename Function>
Function functionCast(FARPROC proc) {
    return reinterpret_cast<Function>(reinterpret_cast<void (*)(void)>(proc));
}

}  // namespace

FilterModule::FilterModule(const std::filesystem::path& dll)
    : module_(LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)) {}

FilterModule::~FilterModule() {
    if (module_ != nullptr) FreeLibrary(module_);
}

FARPROC FilterModule::byOrdinal(WORD ordinal) const {
    return GetProcAddress(module_, MAKEINTRESOURCEA(ordinal));
}

FARPROC FilterModule::byName(const char* name) const { return GetProcAddress(module_, name); }

BOOL FilterModule::callEntry(DWORD reason) const {
    using Entry = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);
    auto* base = reinterpret_cast<uint8_t*>(module_);
    auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    auto entry = reinterpret_cast<Entry>(base + nt->OptionalHeader.AddressOfEntryPoint);
    return entry(module_, reason, nullptr);
}

hostdriver::FilterEntries FilterModule::entries() const {
    hostdriver::FilterEntries entries;
    entries.info = functionCast<int32_t (*)(InfoRequest*)>(byOrdinal(kInfo));
    entries.load = functionCast<int32_t (*)(LoadRequest*)>(byOrdinal(kLoad));
    entries.save = functionCast<int32_t (*)(SaveRequest*)>(byOrdinal(kSave));
    entries.getDimension = functionCast<int32_t (*)(DimensionRequest*)>(byOrdinal(kGetDimension));
    entries.enumDimensions =
        functionCast<int32_t (*)(EnumDimensionsRequest*)>(byOrdinal(kEnumDimensions));
    return entries;
}

int32_t FilterModule::call(WORD ordinal, void* request) const {
    auto entry = functionCast<int32_t (*)(void*)>(byOrdinal(ordinal));
    return entry(request);
}

std::filesystem::path programFolder() {
    std::wstring name(MAX_PATH, L'\0');
    DWORD length = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    name.resize(length);
    return std::filesystem::path(name).parent_path();
}
