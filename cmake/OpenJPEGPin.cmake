# The OpenJPEG releases whose private layout platform/ncs/openjpeg/opj_quantiser.cpp mirrors
# (the head of the tile-component parameters) and whose internal step calculation it
# wraps, checked one by one. Another release may move either without a word from the
# compiler or the linker, so any other is refused when the tree is configured.
include_guard(GLOBAL)

set(ECW_OPENJPEG_CHECKED_VERSIONS 2.5.0)

# ecw_require_checked_openjpeg(INCLUDE_DIRS WHICH): the opj_config.h in the first of
# INCLUDE_DIRS that has one must name a checked release; WHICH says which library it
# is, for the error.
function(ecw_require_checked_openjpeg include_dirs which)
  set(header "")
  foreach(dir IN LISTS include_dirs)
    if(EXISTS ${dir}/opj_config.h)
      set(header ${dir}/opj_config.h)
      break()
    endif()
  endforeach()
  if(header STREQUAL "")
    message(FATAL_ERROR "${which}: no opj_config.h in ${include_dirs}, so its release is unknown")
  endif()
  set(version "")
  foreach(part MAJOR MINOR BUILD)
    file(STRINGS ${header} line REGEX "^#define OPJ_VERSION_${part} [0-9]+$")
    string(REGEX REPLACE "^#define OPJ_VERSION_${part} " "" number "${line}")
    if(number STREQUAL "")
      message(FATAL_ERROR "${which}: ${header} gives no OPJ_VERSION_${part}")
    endif()
    list(APPEND version ${number})
  endforeach()
  list(JOIN version "." version)
  if(NOT version IN_LIST ECW_OPENJPEG_CHECKED_VERSIONS)
    list(JOIN ECW_OPENJPEG_CHECKED_VERSIONS ", " checked)
    message(FATAL_ERROR
      "${which} is OpenJPEG ${version}, but the codec's coarser quantiser steps were checked "
      "against OpenJPEG ${checked} only (platform/ncs/openjpeg/opj_quantiser.cpp mirrors a private "
      "structure of it). Build against a checked release, or check this one's opj_tccp_t and "
      "opj_dwt_calc_explicit_stepsizes and add it to ECW_OPENJPEG_CHECKED_VERSIONS in "
      "cmake/OpenJPEGPin.cmake.")
  endif()
endfunction()
