# Sourced by the test runners: a fresh working folder for one Windows program under Wine, whose
# sound output through the default device is captured into sound.raw in that folder.
#   prepare_wine_test_dir NAME   sets RUVIO_TEST_DIR and the Wine environment, and enters the folder
#
# A test that opens the engine's window (RUVIO_TEST_NEEDS_WINDOW=1 in its environment) takes one of
# the Wine prefixes made for that (Scripts/common.sh, prepare_wine_prefix) and holds it until it
# ends: the engine refuses a second instance within one wine server. Each prefix beside the first
# has a virtual screen of its own, so windows, focus and input from outside stay apart.

take_wine_slot() {
  local prefix ready
  while :; do
    ready=
    for prefix in "$WINEPREFIX" "$WINEPREFIX"-slot*; do
      [ -f "$prefix/.ruvio-ready-2" ] || continue
      ready=1
      exec {RUVIO_SLOT_LOCK}>"$prefix.lock"
      if flock -n "$RUVIO_SLOT_LOCK"; then
        export WINEPREFIX=$prefix
        [ -f "$prefix/.ruvio-display" ] && DISPLAY=$(cat "$prefix/.ruvio-display") && export DISPLAY
        return 0
      fi
      exec {RUVIO_SLOT_LOCK}>&-
    done
    [ -n "$ready" ] || return 0
    sleep 0.5
  done
}

prepare_wine_test_dir() {
  local work=${RUVIO_TEST_WORK:?}/$1
  rm -rf "$work"
  mkdir -p "$work/home"
  cat > "$work/home/.asoundrc" <<ASOUND
pcm.!default { type file; slave.pcm "null"; file "$work/sound.raw"; format "raw" }
ASOUND
  export HOME=$work/home
  # Mesa's compiled shaders are kept for all the programs of the tree, which compile the same ones.
  export MESA_SHADER_CACHE_DIR=${RUVIO_TEST_WORK:?}/MesaShaderCache
  export WINEPREFIX=${RUVIO_WINEPREFIX:?}
  export WINEDEBUG=${WINEDEBUG:--all}
  export LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8
  export RUVIO_TEST_DIR=$work
  export RUVIO_SOUND_CAPTURE=$work/sound.raw
  [ "${RUVIO_TEST_NEEDS_WINDOW:-0}" = 1 ] && take_wine_slot
  cd "$work"
}
