# The static OpenJPH of the native trees, built when the tree is configured from
# Debian's source with our patch (scripts/openjph-source.sh), as the imported target
# openjph. Built as Debian builds it (-O2 -g, assertions on, its vector code chosen at
# run time), library only, with the tree's compiler and, but for ThreadSanitizer, its
# sanitizers.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/DebianSourceBuild.cmake)

# It starts no threads; what its codestreams share is the pointers to its vector
# functions, which each codestream and code block sets again, unguarded, to the same
# ones. As for OpenJPEG, instrumenting it for ThreadSanitizer would report on a
# library we do not change.
# Its elastic allocator places each list of coded bytes at whatever byte the last one
# ended on, which x86 reads as well as an aligned one: that check is off in its code,
# every other one on.
ecw_source_flags(ecw_openjph_flags alignment)

ecw_patched_source(OpenJPH ${PROJECT_SOURCE_DIR}/scripts/openjph-source.sh
                   ${PROJECT_SOURCE_DIR}/third_party/openjph/memory.patch
                   ecw_openjph_source)
set(ecw_openjph_root ${CMAKE_BINARY_DIR}/deps/openjph)
# Its install step wants the command-line tools too: the library is taken from the build.
ecw_build_source(
  NAME OpenJPH SOURCE ${ecw_openjph_source} ROOT ${ecw_openjph_root}
  STAMP "${ecw_openjph_source}|${CMAKE_CXX_COMPILER}|${ecw_openjph_flags}"
  CONFIGURE -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
            "-DCMAKE_CXX_FLAGS=${ecw_openjph_flags}" -DCMAKE_POSITION_INDEPENDENT_CODE=ON
            -DCMAKE_ARCHIVE_OUTPUT_DIRECTORY=${ecw_openjph_root}/lib -DBUILD_SHARED_LIBS=OFF
            -DOJPH_ENABLE_TIFF_SUPPORT=OFF -DOJPH_BUILD_TEST=OFF
  BUILD --target openjph)
# Its headers as it installs them, included as <openjph/...>.
file(COPY ${ecw_openjph_source}/src/core/common/ DESTINATION ${ecw_openjph_root}/include/openjph
     FILES_MATCHING PATTERN "*.h")

add_library(openjph STATIC IMPORTED)
set_target_properties(openjph PROPERTIES
  IMPORTED_LOCATION ${ecw_openjph_root}/lib/libopenjph.a
  INTERFACE_INCLUDE_DIRECTORIES ${ecw_openjph_root}/include)
