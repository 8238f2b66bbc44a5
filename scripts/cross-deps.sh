#!/usr/bin/env bash
# Builds the static libraries that the Windows tree links, for MinGW-w64, from
# Debian's source packages: OpenJPEG (the codec stand-in) and libjpeg-turbo
# (the test photos). They go into ECW_MINGW_DEPS (default build/deps/mingw-w64);
# a package already built there is skipped. The first run on a machine adds
# deb-src entries to apt's sources, which needs root.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
prefix=${ECW_MINGW_DEPS:-$root/build/deps/mingw-w64}
sources=$(dirname "$prefix")/sources

# apt-get source needs deb-src entries: the same archives as the binary ones.
ensure_source_entries() {
  if apt-cache showsrc openjpeg2 2>/dev/null | grep -q '^Package: openjpeg2'; then
    return
  fi
  sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
    > /etc/apt/sources.list.d/debian-src.sources
  apt-get update -q >/dev/null
}

# Unpacks the Debian source package (its patches applied) once; prints its folder.
fetch_source() {
  local package=$1
  mkdir -p "$sources/$package"
  if ! compgen -G "$sources/$package/*/CMakeLists.txt" >/dev/null; then
    ensure_source_entries
    (cd "$sources/$package" && apt-get source -q "$package" >/dev/null 2>&1)
  fi
  local dir
  dir=$(compgen -G "$sources/$package/*/CMakeLists.txt" | head -n 1)
  dirname "$dir"
}

# cross_build PACKAGE LIBRARY [CMAKE OPTION...]
cross_build() {
  local package=$1 library=$2
  shift 2
  local stamp=$prefix/$package.version
  if [[ -f $stamp && -f $prefix/lib/$library ]]; then
    return
  fi
  local src
  src=$(fetch_source "$package")
  cmake -S "$src" -B "$sources/$package/build" -G "Unix Makefiles" -Wno-dev -Wno-deprecated \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    "$@" >/dev/null
  cmake --build "$sources/$package/build" -j8 >/dev/null
  cmake --install "$sources/$package/build" >/dev/null
  (cd "$sources/$package" && ls ./*.dsc) > "$stamp"
}

cross_build openjpeg2 libopenjp2.a \
  -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON -DBUILD_CODEC=OFF -DBUILD_TESTING=OFF -DBUILD_DOC=OFF
# No SIMD: that would need nasm, and the tests decode only a few photos.
cross_build libjpeg-turbo libjpeg.a \
  -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF -DWITH_JPEG8=OFF
