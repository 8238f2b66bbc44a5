#!/usr/bin/env bash
# Installs, from Debian's packages, everything the builds and tests need.
# Run as root on Debian 12. Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libopenjp2-7-dev libopenjp2-tools openjph-tools
  libpng-dev libjpeg-dev libtiff-dev libcli11-dev zlib1g-dev
  gnuplot-nox
  clang libclang-rt-14-dev
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev wine64
  mate-backgrounds
  time xz-utils dpkg-dev patch
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
