// The rate control's image set, made from the photos: ncs_bench rowset OUTDIR [PHOTO_DIR].
#pragma once

namespace bench {

int makeRowSet(int argc, char** argv);

}  // namespace bench
