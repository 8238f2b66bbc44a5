#include "tools/ecwhost/codec_text.h"

#include "platform/ncs/ncs_ext.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

using LastErrorText = const char* (*)();
using LastErrorStatus = NCSError (*)();

#ifdef _WIN32
const char* const kLibraryFiles[] = {"NCSEcwCx.dll", "NCSEcwx.dll"};

CodecEntry lookUp(CodecLibrary library, const char* name) {
    HMODULE module = GetModuleHandleA(kLibraryFiles[static_cast<int>(library)]);  // only one the filter has loaded
    if (module == nullptr) return nullptr;
    FARPROC address = GetProcAddress(module, name);
    return reinterpret_cast<CodecEntry>(reinterpret_cast<void (*)()>(address));
}
#else
const char* const kLibraryFiles[] = {"libNCSEcwCx.so", "libNCSEcwx.so"};

CodecEntry lookUp(CodecLibrary library, const char* name) {
    // Only a library the filter has loaded.
    void* handle = dlopen(kLibraryFiles[static_cast<int>(library)], RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return nullptr;
    auto entry = reinterpret_cast<CodecEntry>(dlsym(handle, name));
    dlclose(handle);  // drops the count NOLOAD added; the filter still holds the library
    return entry;
}
#endif

}  // namespace

CodecEntry codecEntry(CodecLibrary library, const char* name) { return lookUp(library, name); }

std::string codecFailureText() {
    for (CodecLibrary library : {CodecLibrary::compressor, CodecLibrary::reader}) {
        auto entry = reinterpret_cast<LastErrorText>(lookUp(library, "NCSGetLastErrorText"));
        const char* text = entry != nullptr ? entry() : nullptr;
        if (text != nullptr && text[0] != '\0') return text;
    }
    return "";
}

bool codecRanOutOfMemory() {
    for (CodecLibrary library : {CodecLibrary::compressor, CodecLibrary::reader}) {
        auto entry = reinterpret_cast<LastErrorStatus>(lookUp(library, "NCSGetLastErrorStatus"));
        if (entry != nullptr && entry() == NCS_ERR_NO_MEMORY) return true;
    }
    return false;
}
