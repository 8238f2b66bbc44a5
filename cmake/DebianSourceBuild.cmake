# The libraries the native trees build from Debian's source packages, with our patches:
# each configured, built and installed under the tree once, and again only when its
# stamp (the patched source, the compiler and the flags) changes.
include_guard(GLOBAL)

# The flags of such a library: -O2 -g, as Debian builds it, and the tree's sanitizers but
# ThreadSanitizer, less the checks named in UNCHECKED (a list for -fno-sanitize=).
function(ecw_source_flags out unchecked)
  set(flags "-O2 -g")
  if(ECW_SANITIZE AND NOT ECW_SANITIZE MATCHES "thread")
    string(APPEND flags " -fsanitize=${ECW_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all")
    if(unchecked)
      string(APPEND flags " -fno-sanitize=${unchecked}")
    endif()
  endif()
  set(${out} "${flags}" PARENT_SCOPE)
endfunction()

# Runs SCRIPT, which prints the folder of NAME's source with PATCH applied, into the
# variable OUT; a change to the patch configures the tree again.
function(ecw_patched_source name script patch out)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${patch})
  execute_process(COMMAND bash ${script} OUTPUT_VARIABLE source
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "No ${name} source: ${script} failed")
  endif()
  set(${out} ${source} PARENT_SCOPE)
endfunction()

function(ecw_build_step name)
  execute_process(COMMAND ${CMAKE_COMMAND} ${ARGN} RESULT_VARIABLE result
                  OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Building ${name} failed:\n${output}")
  endif()
endfunction()

# ecw_build_source(NAME name SOURCE folder ROOT folder STAMP text
#                  CONFIGURE cmake-arguments... [BUILD build-arguments...] [INSTALL])
# ECW_JOBS in the environment sets the build's jobs (4 by default).
function(ecw_build_source)
  cmake_parse_arguments(PARSE_ARGV 0 arg "INSTALL" "NAME;SOURCE;ROOT;STAMP" "CONFIGURE;BUILD")
  set(built "")
  if(EXISTS ${arg_ROOT}/stamp)
    file(READ ${arg_ROOT}/stamp built)
  endif()
  if(built STREQUAL arg_STAMP)
    return()
  endif()
  message(STATUS "Building ${arg_NAME} from ${arg_SOURCE}")
  set(jobs $ENV{ECW_JOBS})
  if(NOT jobs)
    set(jobs 4)
  endif()
  file(REMOVE_RECURSE ${arg_ROOT})
  ecw_build_step(${arg_NAME} -S ${arg_SOURCE} -B ${arg_ROOT}/build -G "Unix Makefiles" -Wno-dev
                 -Wno-deprecated ${arg_CONFIGURE})
  ecw_build_step(${arg_NAME} --build ${arg_ROOT}/build -j${jobs} ${arg_BUILD})
  if(arg_INSTALL)
    ecw_build_step(${arg_NAME} --install ${arg_ROOT}/build)
  endif()
  file(WRITE ${arg_ROOT}/stamp "${arg_STAMP}")
endfunction()
