// The temporary folder that the filter's save writes its working files to.
#pragma once

// Throws an I/O error naming the folder (and the variable that chose it) when no file
// can be made there, so that the failure is told as that and not as the codec's.
void checkTemporaryFolder();
