#!/usr/bin/env bash
# Builds a static OpenJPEG (libopenjp2.a) for MinGW-w64 from Debian's source
# package, into ECW_MINGW_DEPS (default build/deps/mingw-w64). Returns at once
# when that prefix already holds it. Needs root only for the first run on a
# machine, to add the deb-src entry.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
prefix=${ECW_MINGW_DEPS:-$root/build/deps/mingw-w64}
work=$(dirname "$prefix")/openjpeg2-src
stamp=$prefix/openjpeg2.version

if [[ -f $stamp && -f $prefix/lib/libopenjp2.a ]]; then
  exit 0
fi

# apt-get source needs deb-src entries: the same archives as the binary ones.
ensure_source_entries() {
  if apt-cache showsrc openjpeg2 2>/dev/null | grep -q '^Package: openjpeg2'; then
    return
  fi
  sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
    > /etc/apt/sources.list.d/debian-src.sources
  apt-get update -q >/dev/null
}

fetch_source() {
  mkdir -p "$work"
  if ! compgen -G "$work/openjpeg2-*/CMakeLists.txt" >/dev/null; then
    ensure_source_entries
    (cd "$work" && apt-get source -q openjpeg2 >/dev/null 2>&1)
  fi
  compgen -G "$work/openjpeg2-*/" | head -n 1
}

src=$(fetch_source)
src=${src%/}
cmake -S "$src" -B "$work/build" -G "Unix Makefiles" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON -DBUILD_CODEC=OFF \
  -DBUILD_TESTING=OFF -DBUILD_DOC=OFF -Wno-dev -Wno-deprecated >/dev/null
cmake --build "$work/build" -j8 >/dev/null
cmake --install "$work/build" >/dev/null
(cd "$work" && ls *.dsc) > "$stamp"
