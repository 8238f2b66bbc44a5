# Runs the Windows test programs under Wine: headless, in a prefix inside the
# build tree, with one persistent wine server for the whole ctest run.
include_guard(GLOBAL)

find_program(ECW_WINE64 wine64 HINTS /usr/lib/wine REQUIRED)
find_program(ECW_WINESERVER64 NAMES wineserver64 wineserver HINTS /usr/lib/wine REQUIRED)

set(ECW_WINE_DIR ${CMAKE_BINARY_DIR}/wine)
file(MAKE_DIRECTORY ${ECW_WINE_DIR}/tmp)

# The server's socket lives under TMPDIR: every wine call of this tree, and
# wineserver -k / -w, must see the same prefix and the same TMPDIR. The locale
# fixes the system code page at 1252, which the tests of file names rely on.
set(ECW_WINE_ENV
    WINEPREFIX=${ECW_WINE_DIR}/prefix
    TMPDIR=${ECW_WINE_DIR}/tmp
    WINEDEBUG=-all
    WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe=d
    WINELOADER=${ECW_WINE64}
    WINESERVER=${ECW_WINESERVER64}
    LC_ALL=C.UTF-8)

# No element may hold a ';': CMake would split it. wine-run.sh starts a program
# again when Wine gave up on it before it ran.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env -u DISPLAY -u WAYLAND_DISPLAY ${ECW_WINE_ENV}
    bash ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)

# The first test starts the server (making the prefix if it is new); the last
# ends it and waits, so that nothing is left running after ctest.
set(_ecw_wine_server /usr/bin/env ${ECW_WINE_ENV} sh ${CMAKE_CURRENT_LIST_DIR}/wine-server.sh)
add_test(NAME wine_server_start COMMAND ${_ecw_wine_server} start)
add_test(NAME wine_server_stop COMMAND ${_ecw_wine_server} stop)
set_tests_properties(wine_server_start PROPERTIES FIXTURES_SETUP wine_server TIMEOUT 300)
set_tests_properties(wine_server_stop PROPERTIES FIXTURES_CLEANUP wine_server)

# Puts the GoogleTest cases of a suite's folder under the fixture. In PRE_TEST
# mode they exist only once ctest has run the discovery scripts, so this runs
# from the folder's test file after them and takes the names from each
# program's <target>_TESTS. (Tests added with add_test are set where they are
# added, with ecw_wine_tests.)
function(ecw_wine_suite dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  set(lists "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      string(APPEND lists " \${${target}_TESTS}")
    endif()
  endforeach()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${dir}_wine_fixture.cmake)
  file(WRITE ${script}
       "set(ecw_wine_tests${lists})\n"
       "if(ecw_wine_tests)\n"
       "  set_tests_properties(\${ecw_wine_tests} PROPERTIES FIXTURES_REQUIRED wine_server)\n"
       "endif()\n")
  set_property(DIRECTORY ${dir} APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# Tests added with add_test in the calling folder that run a Windows program.
function(ecw_wine_tests)
  set_property(TEST ${ARGN} APPEND PROPERTY FIXTURES_REQUIRED wine_server)
endfunction()
