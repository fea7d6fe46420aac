#!/usr/bin/env bash
# Fetches qemu's user-mode emulator for i386 programs into the dependency cache and prints its path.
# It is needed only where the processor runs no 32-bit code. Bookworm's own qemu cannot map the
# graphics driver of a 32-bit program, so the emulator comes from bookworm-backports, downloaded
# through a private apt configuration: the machine's apt set-up stays as it is. The binary is
# statically linked, so it is all that is kept.
set -euo pipefail

readonly PACKAGE=qemu-user
readonly SUITE=bookworm-backports
# The version checked here, with its hash; a newer one is taken when the archive has moved on.
readonly PINNED_VERSION=1:10.0.2+ds-2+deb13u1~bpo12+1
readonly PINNED_SHA256=10a2dec99f2b2d0b1097ff0375aea35b89322d6631fc96700511b02e05bf6fef

log() { echo "[emulator] $*" >&2; }
die() { echo "[emulator] error: $*" >&2; exit 1; }

cache_root=${RUVIO_DEPS_CACHE:-$HOME/.cache/ruvio-deps}
apt_dir=$cache_root/i386-emulator/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"

# The archive address of the machine's own main suites.
mirror_uri() {
  local uri
  uri=$(awk '/^URIs:/ && $2 !~ /security/ {print $2; exit}' /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
  [ -n "$uri" ] || uri=$(awk '$1 == "deb" && $0 !~ /security/ {for (i = 2; i <= NF; i++) if ($i ~ /^https?:/) {print $i; exit}}' /etc/apt/sources.list 2>/dev/null || true)
  echo "${uri:-http://deb.debian.org/debian}"
}

echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $(mirror_uri) $SUITE main" >"$apt_dir/sources.list"
apt_options=(
  -o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o Dir::State::status=/dev/null
  -o APT::Architecture=amd64 -o APT::Architectures=amd64 -o Acquire::Check-Valid-Until=false
  -o APT::Sandbox::User=root -qq
)

emulator_for() { echo "$cache_root/i386-emulator/${1//[:~+]/_}/qemu-i386"; }

# A cached emulator (the pinned version, or the one taken last) needs no download at all.
current_file=$cache_root/i386-emulator/current
cached=$(emulator_for "$PINNED_VERSION")
[ -x "$cached" ] || cached=$(cat "$current_file" 2>/dev/null || true)
if [ -n "$cached" ] && [ -x "$cached" ]; then
  echo "$cached"
  exit 0
fi
cached=$(emulator_for "$PINNED_VERSION")

exec 9>"$cache_root/i386-emulator/.lock"
flock 9
if [ ! -x "$cached" ]; then
  log "looking up $PACKAGE in $SUITE"
  apt-get "${apt_options[@]}" update >&2 || die "the package index of $SUITE could not be read"
  version=$(apt-cache "${apt_options[@]}" show "$PACKAGE/$SUITE" 2>/dev/null | awk '/^Version:/ {print $2; exit}')
  [ -n "$version" ] || die "$PACKAGE is not in $SUITE"
  target=$(emulator_for "$version")
  if [ ! -x "$target" ]; then
    expected=$(apt-cache "${apt_options[@]}" show "$PACKAGE/$SUITE" | awk '/^SHA256:/ {print $2; exit}')
    if [ "$version" = "$PINNED_VERSION" ]; then
      [ "$expected" = "$PINNED_SHA256" ] || die "the index gives $PACKAGE $version another hash than the one checked"
    else
      log "$PACKAGE $PINNED_VERSION is gone from $SUITE; taking $version"
    fi
    download=$(mktemp -d)
    trap 'rm -rf "$download"' EXIT
    log "downloading $PACKAGE $version"
    (cd "$download" && apt-get "${apt_options[@]}" download "$PACKAGE/$SUITE") >&2 ||
      die "downloading $PACKAGE failed"
    deb=$(ls "$download"/*.deb)
    [ "$(sha256sum <"$deb" | cut -d' ' -f1)" = "$expected" ] || die "the downloaded $PACKAGE does not match its hash"
    mkdir -p "$download/root" "$(dirname "$target")"
    dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$download/root" ./usr/bin/qemu-i386
    mv "$download/root/usr/bin/qemu-i386" "$target.partial"
    mv "$target.partial" "$target"
  fi
  cached=$target
  echo "$cached" >"$current_file"
fi
echo "$cached"
