#!/usr/bin/env bash
# Builds the static libraries that the Windows tree links, for MinGW-w64, from
# Debian's source packages: OpenJPEG (the codec stand-in), libjpeg-turbo (the
# test photos and ecwhost's JPEG files), libpng and libtiff (ecwhost's PNG and
# TIFF files), over the static zlib of Debian's libz-mingw-w64-dev. They go into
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

# apt-get source needs deb-src entries: the same archives as the binary ones.
ensure_source_entries() {
  if apt-cache showsrc openjpeg2 2>/dev/null | grep -q '^Package: openjpeg2'; then
    return
  fi
  sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
    > /etc/apt/sources.list.d/debian-src.sources
  apt-get update -q >/dev/null
}

# The oldest version apt knows of: bookworm's own release, whose files the
# archive serves (a newer security version's often are not).
pinned_version() {
  apt-cache showsrc "$1" | awk '/^Version:/{print $2}' | sort -V | head -n 1
}

# Unpacks the Debian source package (its patches applied) once; prints its folder.
fetch_source() {
  local package=$1
  mkdir -p "$sources/$package"
  if ! compgen -G "$sources/$package/*/CMakeLists.txt" >/dev/null; then
    ensure_source_entries
    local version
    version=$(pinned_version "$package")
    (cd "$sources/$package" && apt-get source -q "$package=$version" >/dev/null 2>&1) ||
      { echo "cross-deps: apt-get source $package=$version failed" >&2; exit 1; }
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
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DECW_MINGW_DEPS="$prefix" \
    "$@" >/dev/null
  cmake --build "$sources/$package/build" -j"$jobs" >/dev/null
  cmake --install "$sources/$package/build" >/dev/null
  (cd "$sources/$package" && ls ./*.dsc) > "$stamp"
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
