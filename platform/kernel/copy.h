// The host's file copy: the destination is replaced in one step or left as it was.
#pragma once

#include "host/records.h"

namespace kernel {

// Copies source to a new file beside destination and renames it into place. With
// failBeforeRename the copy is made and then dropped, as if the rename had failed.
bool copyFile(const HostChar* source, const HostChar* destination, bool failBeforeRename);

}  // namespace kernel
