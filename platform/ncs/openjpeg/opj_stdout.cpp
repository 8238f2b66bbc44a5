// Debian's static OpenJPEG is built position-dependent: one of its objects reaches
// stdout PC-relative, which a shared library can satisfy only with a definition of
// its own. OpenJPEG writes there only from its dump calls, which the codec never
// makes, so this one stays null and hidden. Nothing here may include <cstdio>.
extern "C" {
__attribute__((visibility("hidden"))) void* stdout = nullptr;
}
