// What the codec stand-in says about its last failure, where its libraries offer it.
#pragma once

#include <string>

// The detail of the codec's last failure on this thread (NCSGetLastErrorText of the
// reader's or the compressor's library, whichever is loaded and has one), or empty.
// Looked up at run time: a codec without it is no error.
std::string codecFailureText();
