# The static libpng, libjpeg-turbo and libtiff that scripts/cross-deps.sh builds for
# MinGW-w64, and the static zlib of Debian's libz-mingw-w64-dev, as the imported targets
# ZLIB::ZLIB, PNG::PNG, JPEG::JPEG and TIFF::TIFF (with PNG_FOUND, JPEG_FOUND, TIFF_FOUND
# and JPEG_INCLUDE_DIRS). A library missing leaves its format out of the build.
# Per folder: the targets are global and made once, but the _FOUND variables it sets are
# the including folder's own, and both the codec and the image files include it.
include_guard(DIRECTORY)

# mingw_static_library(TARGET PATH INCLUDE_DIR [DEPENDENCY...])
function(mingw_static_library target path include_dir)
  if(NOT EXISTS ${path})
    return()
  endif()
  if(NOT TARGET ${target})
    add_library(${target} STATIC IMPORTED GLOBAL)
    set_target_properties(${target} PROPERTIES
      IMPORTED_LOCATION ${path}
      INTERFACE_INCLUDE_DIRECTORIES ${include_dir}
      INTERFACE_LINK_LIBRARIES "${ARGN}")
  endif()
endfunction()

set(_mingw_lib ${ECW_MINGW_DEPS}/lib)
set(_mingw_include ${ECW_MINGW_DEPS}/include)
set(_mingw_zlib /usr/${ECW_MINGW_TRIPLE})
mingw_static_library(ZLIB::ZLIB ${_mingw_zlib}/lib/libz.a ${_mingw_zlib}/include)
mingw_static_library(JPEG::JPEG ${_mingw_lib}/libjpeg.a ${_mingw_include})
if(TARGET ZLIB::ZLIB)
  mingw_static_library(PNG::PNG ${_mingw_lib}/libpng16.a ${_mingw_include} ZLIB::ZLIB)
  if(TARGET JPEG::JPEG)
    mingw_static_library(TIFF::TIFF ${_mingw_lib}/libtiff.a ${_mingw_include} JPEG::JPEG ZLIB::ZLIB)
  endif()
endif()
foreach(_mingw_library PNG JPEG TIFF)
  if(TARGET ${_mingw_library}::${_mingw_library})
    set(${_mingw_library}_FOUND TRUE)
  else()
    set(${_mingw_library}_FOUND FALSE)
    message(STATUS "No ${_mingw_library} for MinGW-w64 in ${ECW_MINGW_DEPS}: run scripts/cross-deps.sh")
  endif()
endforeach()
set(JPEG_INCLUDE_DIRS ${_mingw_include})
