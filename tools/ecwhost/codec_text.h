// What the codec stand-in says about its last failure, and the compressor's calls a host
// may make itself, where the filter has loaded them.
#pragma once

#include <string>

// The detail of the codec's last failure on this thread (NCSGetLastErrorText of the
// compressor's library, where the filter has loaded it and it has one, else of the
// reader's), or empty.
std::string codecFailureText();
// True when the codec's last failure on this thread was memory running out
// (NCSGetLastErrorStatus of either library), which a person must read first: the
// filter reports it as a file it cannot read.
bool codecRanOutOfMemory();

using CodecEntry = void (*)();
// A call of the compressor's library that the filter has loaded, by name; null when the
// library is not loaded or has no such call. Cast to the call's own type.
CodecEntry compressorEntry(const char* name);
