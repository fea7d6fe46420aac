#!/usr/bin/env bash
# Fetches the HLSL compiler library (vkd3d-shader 2.1 or newer, from Debian unstable's binary
# packages) into the dependency cache, with the C library it needs and its own loader, and prints
# the folder it was unpacked into. The system's apt set-up is not touched: a private apt
# configuration with its own lists, cache and empty package status is used, and the packages are
# only unpacked. The downloaded packages are kept with their hashes; a cached folder is reused while
# every hash still matches.
#
#   Scripts/build-shader-compiler.sh                 fetch if needed, the folder is the last stdout line
#   Scripts/build-shader-compiler.sh --print-root    the same, printing only the folder
set -euo pipefail

readonly CACHE=${RUVIO_DEPS_CACHE:-$HOME/.cache/ruvio-deps}
readonly BASE=$CACHE/shader-compiler
readonly PACKAGES=(vkd3d-compiler libvkd3d-shader1 libvkd3d-headers libc6 libtinfo6 libgcc-s1)
readonly MIN_VERSION=2.1

case ${1:-} in
  ''|--print-root) ;;
  *) echo "usage: Scripts/build-shader-compiler.sh [--print-root]" >&2; exit 2 ;;
esac

exec 3>&1 1>&2
log() { echo "[shader-compiler] $*" >&2; }
die() { echo "[shader-compiler] error: $*" >&2; exit 1; }

# The archive address the system already uses (deb822 or one-line sources).
archive_uri() {
  local uri
  uri=$(grep -hs '^URIs:' /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '{print $2}' |
        grep -v security | head -n1 || true)
  if [ -z "$uri" ]; then
    uri=$(grep -hs '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
          awk '{for (i = 2; i <= NF; i++) if ($i ~ /^(https?|file):/) {print $i; exit}}' |
          grep -v security | head -n1 || true)
  fi
  echo "${uri:-http://deb.debian.org/debian}"
}

# A root is usable when its hash list matches the packages kept beside it and the library loads.
root_is_valid() {
  local root=$1
  [ -f "$root/.ready" ] && [ -f "$root/packages.sha256" ] || return 1
  (cd "$root/debs" && sha256sum --quiet -c ../packages.sha256) >/dev/null 2>&1 || return 1
  [ -f "$root/usr/include/vkd3d/vkd3d_shader.h" ] || return 1
  ls "$root"/usr/lib/x86_64-linux-gnu/libvkd3d-shader.so.1* >/dev/null 2>&1 || return 1
}

print_root() { echo "$1" >&3; exit 0; }

mkdir -p "$BASE"
if [ -L "$BASE/current" ] && root_is_valid "$(readlink -f "$BASE/current")"; then
  print_root "$(readlink -f "$BASE/current")"
fi

command -v apt-get >/dev/null || die "apt-get is needed to fetch the shader compiler"
work=$(mktemp -d "$BASE/fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/apt/etc/preferences.d" \
         "$work/debs"
echo "deb [trusted=yes] $(archive_uri) sid main" >"$work/apt/etc/sources.list"
cat >"$work/apt/apt.conf" <<CONF
Dir::Etc::SourceList "$work/apt/etc/sources.list";
Dir::Etc::SourceParts "/nonexistent";
Dir::Etc::Preferences "$work/apt/etc/preferences";
Dir::Etc::PreferencesParts "$work/apt/etc/preferences.d";
Dir::State "$work/apt";
Dir::State::Lists "$work/apt/lists";
Dir::State::status "/dev/null";
Dir::Cache "$work/apt/cache";
Dir::Cache::archives "$work/apt/cache/archives";
APT::Architecture "amd64";
APT::Architectures { "amd64"; };
Acquire::Languages "none";
Acquire::Check-Valid-Until "false";
Acquire::IndexTargets::deb::Contents-deb::DefaultEnabled "false";
Debug::NoLocking "true";
CONF
export APT_CONFIG=$work/apt/apt.conf
log "reading Debian unstable's package index (private apt configuration)"
apt-get -q update >"$work/update.log" 2>&1 || { cat "$work/update.log" >&2; die "apt-get update failed"; }
version=$(apt-cache policy libvkd3d-shader1 | awk '/Candidate:/ {print $2}')
[ -n "$version" ] && [ "$version" != "(none)" ] || die "no libvkd3d-shader1 in unstable"
dpkg --compare-versions "$version" ge "$MIN_VERSION" || die "libvkd3d-shader1 $version is older than $MIN_VERSION"
log "downloading vkd3d $version and the C library it needs"
(cd "$work/debs" && apt-get -q download "${PACKAGES[@]/%//sid}" >"$work/download.log" 2>&1) ||
  { cat "$work/download.log" >&2; die "download failed"; }

root=$BASE/vkd3d-$version
rm -rf "$root.tmp"
mkdir -p "$root.tmp/debs"
cp "$work"/debs/*.deb "$root.tmp/debs/"
for deb in "$root.tmp"/debs/*.deb; do dpkg-deb -x "$deb" "$root.tmp"; done
(cd "$root.tmp/debs" && sha256sum -- *.deb >../packages.sha256)
# The loader sits in usr/lib64 on merged-/usr systems; give it one fixed name.
loader=$(ls "$root.tmp"/usr/lib64/ld-linux-x86-64.so.2 "$root.tmp"/lib64/ld-linux-x86-64.so.2 \
         "$root.tmp"/usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2 2>/dev/null | head -n1 || true)
[ -n "$loader" ] || die "the unpacked C library has no loader"
ln -sf "$(realpath --relative-to="$root.tmp" "$loader")" "$root.tmp/loader"
echo "$version" >"$root.tmp/version"
touch "$root.tmp/.ready"
rm -rf "$root"
mv "$root.tmp" "$root"
ln -sfn "$(basename "$root")" "$BASE/current"
log "vkd3d $version unpacked"
print_root "$root"
