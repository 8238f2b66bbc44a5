# 64-bit Windows with Debian's MinGW-w64 (posix thread model).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ECW_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ECW_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ECW_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ECW_MINGW_TRIPLE}-windres)
set(CMAKE_DLLTOOL ${ECW_MINGW_TRIPLE}-dlltool)
set(CMAKE_OBJDUMP ${ECW_MINGW_TRIPLE}-objdump)

# Libraries cross-built for this target (OpenJPEG, libjpeg-turbo) live in
# this prefix, which scripts/cross-deps.sh fills; both take ECW_MINGW_DEPS
# from the environment when it is set there.
if(DEFINED ENV{ECW_MINGW_DEPS})
  set(_ecw_mingw_deps "$ENV{ECW_MINGW_DEPS}")
else()
  get_filename_component(_ecw_mingw_deps "${CMAKE_CURRENT_LIST_DIR}/../build/deps/mingw-w64" ABSOLUTE)
endif()
set(ECW_MINGW_DEPS "${_ecw_mingw_deps}" CACHE PATH "Prefix of the libraries cross-built for MinGW-w64")

set(CMAKE_FIND_ROOT_PATH /usr/${ECW_MINGW_TRIPLE} ${ECW_MINGW_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Only KERNEL32, msvcrt and our own DLLs may be imported: the C and C++
# runtimes and winpthreads go into each module.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
