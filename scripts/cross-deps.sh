#!/usr/bin/env bash
# Builds the static libraries that the Windows tree links, for MinGW-w64, from
# Debian's source packages: OpenJPEG (the codec stand-in, with our patch of
# third_party/openjpeg), libjpeg-turbo (the test photos and ecwhost's JPEG
# files), libpng and libtiff (ecwhost's PNG and TIFF files), over the static zlib of Debian's libz-mingw-w64-dev. They go into
# ECW_MINGW_DEPS (default build/deps/mingw-w64); a package already built there is
# skipped. ECW_JOBS sets the build's parallelism (default: the cores this process
# may use). The first run on a machine adds deb-src entries to apt's sources,
# which needs root.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
prefix=${ECW_MINGW_DEPS:-$root/build/deps/mingw-w64}
sources=$(dirname "$prefix")/sources
jobs=${ECW_JOBS:-$(nproc)}
# Debian's libz-mingw-w64-dev, installed by scripts/install-deps.sh.
zlib_root=/usr/x86_64-w64-mingw32
if [[ ! -f $zlib_root/lib/libz.a || ! -f $zlib_root/include/zlib.h ]]; then
  echo "cross-deps: no static zlib for MinGW-w64 in $zlib_root:" \
       "install libz-mingw-w64-dev (scripts/install-deps.sh)" >&2
  exit 1
fi

# shellcheck source=debian-source.sh
source "$root/scripts/debian-source.sh"

# OpenJPEG with our patch (scripts/openjpeg-source.sh), every other package as Debian has it.
package_source() {
  if [[ $1 == openjpeg2 ]]; then
    ECW_DEPS_SOURCES=$sources bash "$root/scripts/openjpeg-source.sh"
  else
    fetch_source "$1"
  fi
}

# cross_build PACKAGE LIBRARY [CMAKE OPTION...]
cross_build() {
  local package=$1 library=$2
  shift 2
  local stamp=$prefix/$package.version src
  src=$(package_source "$package")
  # The source folder names the patch it carries, so a changed patch builds again.
  if [[ -f $prefix/lib/$library && $(cat "$stamp" 2>/dev/null) == "$src" ]]; then
    return
  fi
  rm -rf "$sources/$package/build"
  cmake -S "$src" -B "$sources/$package/build" -G "Unix Makefiles" -Wno-dev -Wno-deprecated \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DECW_MINGW_DEPS="$prefix" \
    "$@" >/dev/null
  cmake --build "$sources/$package/build" -j"$jobs" >/dev/null
  cmake --install "$sources/$package/build" >/dev/null
  echo "$src" > "$stamp"
}

cross_build openjpeg2 libopenjp2.a \
  -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON -DBUILD_CODEC=OFF -DBUILD_TESTING=OFF -DBUILD_DOC=OFF
# No SIMD: that would need nasm, and the tests decode only a few photos.
cross_build libjpeg-turbo libjpeg.a \
  -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF -DWITH_JPEG8=OFF

zlib_options=(-DZLIB_LIBRARY="$zlib_root/lib/libz.a" -DZLIB_INCLUDE_DIR="$zlib_root/include")
cross_build libpng1.6 libpng16.a "${zlib_options[@]}" \
  -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DSKIP_INSTALL_PROGRAMS=ON
# libtiff with deflate and JPEG compression only: nothing else it could pull in.
cross_build tiff libtiff.a "${zlib_options[@]}" \
  -DJPEG_LIBRARY="$prefix/lib/libjpeg.a" -DJPEG_INCLUDE_DIR="$prefix/include" \
  -DBUILD_SHARED_LIBS=OFF -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF -Dtiff-docs=OFF \
  -Dcxx=OFF -Dzlib=ON -Djpeg=ON -Dold-jpeg=ON -Djpeg12=OFF -Djbig=OFF -Dlzma=OFF -Dzstd=OFF \
  -Dwebp=OFF -Dlerc=OFF -Dlibdeflate=OFF -Dpixarlog=ON
