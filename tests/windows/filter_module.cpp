/*
 * Calls a loaded module's entry routine through its in-memory PE headers, and finds the running
 * program's folder.
 */
#include "tests/windows/filter_module.h"

#include <cstdint>
#include <string>

BOOL callModuleEntry(void* module, DWORD reason) {
    using Entry = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);
    auto* base = static_cast<uint8_t*>(module);
    auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    // AddressOfEntryPoint is relative to the load address, so module must be a mapped image, not
    // raw file bytes.
    auto entry = reinterpret_cast<Entry>(base + nt->OptionalHeader.AddressOfEntryPoint);
    return entry(static_cast<HINSTANCE>(module), reason, nullptr);
}

std::filesystem::path programFolder() {
    std::wstring name(MAX_PATH, L'\0');
    DWORD length = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    // The length leaves out the terminator; cutting here drops the padding nulls.
    name.resize(length);
    return std::filesystem::path(name).parent_path();
}
