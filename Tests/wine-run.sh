#!/usr/bin/env bash
# Runs one Windows test program under Wine, in a fresh working folder of its own. Whatever the
# program plays through the default sound device is captured into sound.raw in that folder.
set -u
exe=$1
shift
name=$(basename "$exe" .exe)
work=${RUVIO_TEST_WORK:?}/$name
rm -rf "$work"
mkdir -p "$work/home"
cat > "$work/home/.asoundrc" <<ASOUND
pcm.!default { type file; slave.pcm "null"; file "$work/sound.raw"; format "raw" }
ASOUND
export HOME=$work/home
export WINEPREFIX=${RUVIO_WINEPREFIX:?}
export WINEDEBUG=${WINEDEBUG:--all}
export LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8
export RUVIO_TEST_DIR=$work
export RUVIO_SOUND_CAPTURE=$work/sound.raw
cd "$work"
exec "${RUVIO_WINE:-wine}" "$exe" "$@"
