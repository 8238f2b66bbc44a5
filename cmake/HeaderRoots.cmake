# Include paths by layer. A target names the folders whose headers it may include
# by linking these interface libraries; nothing is on every target's path.
#
# ecw_header_root(NAME PATH...) makes the interface library NAME whose include path
# holds only the given folders or headers of the source tree, each at its place (host/,
# platform/win32/ ...), as links in the build tree. So the filter, which may see
# host/, codec/ and platform/win32/win32.h, cannot include a header of the kernel or codec
# stand-ins: that include fails to build.
function(ecw_header_root name)
  set(root ${CMAKE_BINARY_DIR}/include/${name})
  # Made afresh: a link of an earlier configuration (a whole folder where there is now
  # one header of it) would otherwise take the new link into the source tree.
  file(REMOVE_RECURSE ${root})
  foreach(dir ${ARGN})
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${dir})
      message(FATAL_ERROR "ecw_header_root(${name}): no ${dir} in the source tree")
    endif()
    get_filename_component(parent ${root}/${dir} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${dir} ${root}/${dir} SYMBOLIC)
  endforeach()
  add_library(${name} INTERFACE)
  target_include_directories(${name} INTERFACE ${root})
endfunction()

# Floor 1: the boundary's records and calls, and the Windows calls as the filter
# sees them (the stand-ins' own headers stay in their folder's root).
ecw_header_root(ecw_headers_host host)
ecw_header_root(ecw_headers_codec codec)
ecw_header_root(ecw_headers_win32 platform/win32/win32.h)

# The whole tree by full names ("platform/ncs/reader.h", "tools/ecwhost/..."), for the
# tests and benchmarks, which may look into any layer.
add_library(ecw_source_root INTERFACE)
target_include_directories(ecw_source_root INTERFACE ${PROJECT_SOURCE_DIR})
