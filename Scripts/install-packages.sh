#!/usr/bin/env bash
# Installs the Debian packages the build, the game and the tests need.
# Safe to run again: it only installs what is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build python3 git pkg-config
  g++-mingw-w64-i686 mingw-w64-i686-dev libz-mingw-w64-dev
  dpkg-dev
  wine wine32:i386 wine32-preloader:i386 wine64 libwine:i386
  xvfb xauth xdotool x11-apps x11-utils imagemagick
  libgl1-mesa-dri:i386 libgl1:i386 libglx-mesa0:i386
  pulseaudio pulseaudio-utils libpulse0:i386 libasound2-plugins:i386
  gstreamer1.0-plugins-base gstreamer1.0-plugins-base:i386
  gstreamer1.0-plugins-good gstreamer1.0-plugins-good:i386
  sox espeak-ng locales fonts-ipafont-gothic
  g++-mingw-w64-x86-64 mingw-w64-x86-64-dev
  googletest
)

need_update=0
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "[setup] adding the i386 architecture"
  dpkg --add-architecture i386
  need_update=1
fi

src_list=/etc/apt/sources.list.d/ruvio-src.sources
if [ ! -f "$src_list" ]; then
  echo "[setup] adding deb-src entries for the main suites"
  cat > "$src_list" <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  need_update=1
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ] || [ $need_update = 1 ] || [ ! -d /var/lib/apt/lists/partial ] || [ -z "$(ls /var/lib/apt/lists/*Sources* 2>/dev/null)" ]; then
  echo "[setup] apt-get update"
  apt-get update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "[setup] installing ${#missing[@]} packages: ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if ! locale -a 2>/dev/null | grep -qi '^ja_JP.utf8$'; then
  echo "[setup] generating the ja_JP.UTF-8 locale"
  sed -i 's/^# *\(ja_JP.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^ja_JP.UTF-8 UTF-8' /etc/locale.gen || echo 'ja_JP.UTF-8 UTF-8' >> /etc/locale.gen
  locale-gen >/dev/null
fi
echo "[setup] packages ready"
