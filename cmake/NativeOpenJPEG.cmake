# The static OpenJPEG of the native trees, built when the tree is configured from
# Debian's source with our patch (scripts/openjpeg-source.sh), as the imported target
# openjp2. Built as Debian builds it (-O2 -g, assertions on), with the tree's compiler
# and, but for ThreadSanitizer, its sanitizers; the fuzz tree instruments it for
# coverage too, so the fuzzer sees inside the decoder.
include_guard(GLOBAL)

include(${CMAKE_CURRENT_LIST_DIR}/DebianSourceBuild.cmake)

# OpenJPEG's own threads are seen through its pthread calls; instrumenting its
# code for ThreadSanitizer would report on a library we do not change.
# Its wavelet arithmetic overflows and shifts negative values on samples of code
# blocks a partial decode never wrote, whose results it then drops: those two checks
# are off in its code, every other one on.
ecw_source_flags(ecw_openjpeg_flags "signed-integer-overflow,shift-base")
if(ECW_BUILD_FUZZ)
  string(APPEND ecw_openjpeg_flags " -fsanitize=fuzzer-no-link")
endif()

ecw_patched_source(OpenJPEG ${PROJECT_SOURCE_DIR}/scripts/openjpeg-source.sh
                   ${PROJECT_SOURCE_DIR}/third_party/openjpeg/failures.patch
                   ecw_openjpeg_source)
set(ecw_openjpeg_root ${CMAKE_BINARY_DIR}/deps/openjpeg)
ecw_build_source(
  NAME OpenJPEG SOURCE ${ecw_openjpeg_source} ROOT ${ecw_openjpeg_root} INSTALL
  STAMP "${ecw_openjpeg_source}|${CMAKE_C_COMPILER}|${ecw_openjpeg_flags}"
  CONFIGURE -DCMAKE_BUILD_TYPE= -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}
            "-DCMAKE_C_FLAGS=${ecw_openjpeg_flags}" -DCMAKE_POSITION_INDEPENDENT_CODE=ON
            -DCMAKE_INSTALL_PREFIX=${ecw_openjpeg_root} -DBUILD_SHARED_LIBS=OFF
            -DBUILD_STATIC_LIBS=ON -DBUILD_CODEC=OFF -DBUILD_TESTING=OFF -DBUILD_DOC=OFF)

find_package(OpenJPEG CONFIG REQUIRED NO_DEFAULT_PATH PATHS ${ecw_openjpeg_root}/lib/openjpeg-2.5)
