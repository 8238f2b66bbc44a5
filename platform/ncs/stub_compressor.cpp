/*
 * Stands in for the compressor without coding anything: allocation yields null, and every other
 * call ignores its client and returns 1.
 */
#include "codec/ncs.h"
NCSEcwCompressClient* NCSEcwCompressAllocClient(void) { return nullptr; }
NCSError NCSEcwCompressOpen(NCSEcwCompressClient*, NCSBoolean) { return 1; }
NCSError NCSEcwCompress(NCSEcwCompressClient*) { return 1; }
NCSError NCSEcwCompressClose(NCSEcwCompressClient*) { return 1; }
NCSError NCSEcwCompressFreeClient(NCSEcwCompressClient*) { return 1; }
