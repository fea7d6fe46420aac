# Sourced by the test runners: a fresh working folder for one Windows program under Wine, whose
# sound output through the default device is captured into sound.raw in that folder.
#   prepare_wine_test_dir NAME   sets RUVIO_TEST_DIR and the Wine environment, and enters the folder

prepare_wine_test_dir() {
  local work=${RUVIO_TEST_WORK:?}/$1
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
}
