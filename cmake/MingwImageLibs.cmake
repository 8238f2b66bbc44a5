# The static zlib, libpng, libjpeg-turbo and libtiff that scripts/cross-deps.sh builds
# for MinGW-w64, as the imported targets ZLIB::ZLIB, PNG::PNG, JPEG::JPEG and TIFF::TIFF
# (with PNG_FOUND, JPEG_FOUND, TIFF_FOUND and JPEG_INCLUDE_DIRS). A library missing from
# the prefix leaves its format out of the build.
include_guard(GLOBAL)

# mingw_static_library(TARGET FILE INCLUDE_DIR [DEPENDENCY...])
function(mingw_static_library target file include_dir)
  set(path ${ECW_MINGW_DEPS}/lib/${file})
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

set(_mingw_include ${ECW_MINGW_DEPS}/include)
mingw_static_library(ZLIB::ZLIB libz.a ${_mingw_include})
mingw_static_library(JPEG::JPEG libjpeg.a ${_mingw_include})
if(TARGET ZLIB::ZLIB)
  mingw_static_library(PNG::PNG libpng16.a ${_mingw_include} ZLIB::ZLIB)
  if(TARGET JPEG::JPEG)
    mingw_static_library(TIFF::TIFF libtiff.a ${_mingw_include} JPEG::JPEG ZLIB::ZLIB)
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
