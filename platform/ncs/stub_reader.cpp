/*
 * Opens and decodes nothing: every call returns 1 and leaves its output arguments unwritten, so a
 * view pointer or line buffer keeps its earlier contents.
 */
#include "codec/ncs.h"
NCSError NCScbmOpenFileView(const char*, NCSFileView**, void*) { return 1; }
NCSError NCScbmGetViewFileInfo(NCSFileView*, NCSFileViewFileInfo**) { return 1; }
NCSError NCScbmSetFileView(NCSFileView*, uint32_t, uint32_t*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) { return 1; }
NCSEcwReadStatus NCScbmReadViewLineBGR(NCSFileView*, uint8_t*) { return 1; }
NCSError NCScbmCloseFileViewEx(NCSFileView*, NCSBoolean) { return 1; }
