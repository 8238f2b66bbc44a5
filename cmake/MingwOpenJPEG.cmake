# The static OpenJPEG that scripts/cross-deps.sh builds for MinGW-w64,
# as the imported target openjp2.
include_guard(GLOBAL)

find_package(OpenJPEG CONFIG QUIET NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH
             PATHS ${ECW_MINGW_DEPS}/lib/openjpeg-2.5)
if(NOT TARGET openjp2)
  message(FATAL_ERROR "No OpenJPEG for MinGW-w64 in ${ECW_MINGW_DEPS}: "
                      "run scripts/cross-deps.sh first")
endif()
# Without OPJ_STATIC, openjpeg.h declares its calls dllimport (__imp_opj_*).
set_property(TARGET openjp2 APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS OPJ_STATIC)
