// The benchmark's jobs on an image larger than any host bitmap, made through the
// compressor calls line by line and read back the ways a host reads such files.
#pragma once

namespace bench {

int halfPhoto(int argc, char** argv);
int synthesise(int argc, char** argv);
int viewOnce(int argc, char** argv);
int stripes(int argc, char** argv);

}  // namespace bench
