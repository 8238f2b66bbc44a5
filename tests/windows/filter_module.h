// What the Windows host tests need of a loaded DLL besides the host driver's loader:
// its entry routine, and the folder the build puts every DLL in.
#pragma once

#include <windows.h>

#include <filesystem>

// Calls the module's entry (the runtime's start-up, which calls DllMain) with reason.
BOOL callModuleEntry(void* module, DWORD reason);

// The folder of the running test program.
std::filesystem::path programFolder();
