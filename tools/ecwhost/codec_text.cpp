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

// The compressor is the filter's alone: ecwhost links only the reader (for --window), so
// the compressor's calls are looked up in the library the filter has loaded.
#ifdef _WIN32
CodecEntry lookUp(const char* name) {
    HMODULE module = GetModuleHandleA("NCSEcwCx.dll");  // only one the filter has loaded
    if (module == nullptr) return nullptr;
    FARPROC address = GetProcAddress(module, name);
    return reinterpret_cast<CodecEntry>(reinterpret_cast<void (*)()>(address));
}
#else
CodecEntry lookUp(const char* name) {
    void* handle = dlopen("libNCSEcwCx.so", RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return nullptr;
    auto entry = reinterpret_cast<CodecEntry>(dlsym(handle, name));
    dlclose(handle);  // drops the count NOLOAD added; the filter still holds the library
    return entry;
}
#endif

}  // namespace

CodecEntry compressorEntry(const char* name) { return lookUp(name); }

// The compressor's first: a save's failure is its; the reader's (linked) otherwise.
std::string codecFailureText() {
    auto compressorText = reinterpret_cast<LastErrorText>(lookUp("NCSGetLastErrorText"));
    const char* text = compressorText != nullptr ? compressorText() : nullptr;
    if (text != nullptr && text[0] != '\0') return text;
    text = NCSGetLastErrorText();
    return text != nullptr ? text : "";
}

bool codecRanOutOfMemory() {
    auto compressorStatus = reinterpret_cast<LastErrorStatus>(lookUp("NCSGetLastErrorStatus"));
    if (compressorStatus != nullptr && compressorStatus() == NCS_ERR_NO_MEMORY) return true;
    return NCSGetLastErrorStatus() == NCS_ERR_NO_MEMORY;
}
