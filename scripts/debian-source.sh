# Functions, sourced by the scripts that build from Debian's source packages:
# fetch_source PACKAGE unpacks a package (Debian's patches applied) once under
# $sources and prints its folder; patched_source PACKAGE PATCH prints the folder of
# that source with our patch applied. The first fetch on a machine adds deb-src
# entries to apt's sources, which needs root.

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

fetch_source() {
  local package=$1
  mkdir -p "$sources/$package"
  if ! compgen -G "$sources/$package/*/CMakeLists.txt" >/dev/null; then
    ensure_source_entries
    local version
    version=$(pinned_version "$package")
    (cd "$sources/$package" && apt-get source -q "$package=$version" >/dev/null 2>&1) ||
      { echo "apt-get source $package=$version failed" >&2; exit 1; }
  fi
  local dir
  dir=$(compgen -G "$sources/$package/*/CMakeLists.txt" | head -n 1)
  dirname "$dir"
}

# Each version of the patch gets a folder of its own, made once.
patched_source() {
  local package=$1 patch_file=$2
  local pristine digest patched
  pristine=$(fetch_source "$package")
  digest=$(sha256sum "$patch_file" | cut -c1-16)
  patched=$sources/$package-patched/$digest
  if [[ ! -f $patched/CMakeLists.txt ]]; then
    rm -rf "$patched.new"
    mkdir -p "$(dirname "$patched")"
    cp -a "$pristine" "$patched.new"
    patch -d "$patched.new" -p1 -s --no-backup-if-mismatch < "$patch_file" >&2 ||
      { echo "$patch_file does not apply to $pristine" >&2; exit 1; }
    mv "$patched.new" "$patched"
  fi
  echo "$patched"
}
