// What the codec stand-in says about its last failure, and its other calls a host may
// make itself, where its libraries offer them.
#pragma once

#include <string>

// The detail of the codec's last failure on this thread (NCSGetLastErrorText of the
// reader's or the compressor's library, whichever is loaded and has one), or empty.
// Looked up at run time: a codec without it is no error.
std::string codecFailureText();
// True when the codec's last failure on this thread was memory running out
// (NCSGetLastErrorStatus of either library), which a person must read first: the
// filter reports it as a file it cannot read.
bool codecRanOutOfMemory();

enum class CodecLibrary { compressor = 0, reader = 1 };
using CodecEntry = void (*)();
// A call of a codec library that the filter has loaded, by name; null when the library
// is not loaded or has no such call. Cast to the call's own type.
CodecEntry codecEntry(CodecLibrary library, const char* name);
