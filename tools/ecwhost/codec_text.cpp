#include "tools/ecwhost/codec_text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

using LastErrorText = const char* (*)();

#ifdef _WIN32
const char* const kCodecLibraries[] = {"NCSEcwCx.dll", "NCSEcwx.dll"};

LastErrorText lookUp(const char* library) {
    HMODULE module = GetModuleHandleA(library);  // only one the filter has loaded
    if (module == nullptr) return nullptr;
    FARPROC address = GetProcAddress(module, "NCSGetLastErrorText");
    return reinterpret_cast<LastErrorText>(reinterpret_cast<void (*)()>(address));
}
#else
const char* const kCodecLibraries[] = {"libNCSEcwCx.so", "libNCSEcwx.so"};

LastErrorText lookUp(const char* library) {
    void* handle = dlopen(library, RTLD_NOW | RTLD_NOLOAD);  // only one the filter has loaded
    if (handle == nullptr) return nullptr;
    auto entry = reinterpret_cast<LastErrorText>(dlsym(handle, "NCSGetLastErrorText"));
    dlclose(handle);  // drops the count NOLOAD added; the filter still holds the library
    return entry;
}
#endif

}  // namespace

std::string codecFailureText() {
    for (const char* library : kCodecLibraries) {
        LastErrorText entry = lookUp(library);
        const char* text = entry != nullptr ? entry() : nullptr;
        if (text != nullptr && text[0] != '\0') return text;
    }
    return "";
}
