#!/usr/bin/env bash
# End to end, as a player would: Nivaro runs under Wine on a virtual screen of its own, is driven
# from outside with xdotool through title, explanation, play and result twice and into a third
# play, where Escape ends it. Its pictures on screen, its captured sound, its Log.txt, its frame
# rate and its memory are checked (Tests/Support/GameEndToEnd.py says how). It runs on Direct3D 11;
# GameEndToEndSoftware, GameEndToEndDirect3D9 and GameEndToEndDirect3D9Fixed run it on the other
# drawing paths.
# RUVIO_TEST_NOT_UNDER_EMULATOR: under the emulator the game is played on every drawing path by the
# tree built for the processor, which checks everything; the 32-bit program starts and ends on each
# path there (GameSmoke, GameDirect3D9, GameSoftware).
# RUVIO_TEST_RUNS_ALONE: the frame rate is measured, and no other test may load the machine meanwhile.
# RUVIO_TEST_REAL_TIME: the frame rate, the play's length in frames and the blocks the result holds
# (as many voices as the throws and hits made) are checks of real time.
set -u

here=$(cd "$(dirname "$0")" && pwd)
source "$here/wine-env.sh"
run_name=${E2E_RUN_NAME:-GameEndToEnd}
drawing_path=${E2E_DRAWING_PATH:-direct3d11}
# Under the emulator a Direct3D device draws too slowly for the game to be played, and a play on the
# software path takes minutes of both processors: the runs on the build that runs at the
# processor's speed check everything, not only what measures real time.
if [ -n "${RUVIO_I386_EMULATOR:-}" ]; then
  case ${RUVIO_REAL_TIME_CHECKS:-all} in
    skip) echo "SKIPPED: $run_name: under the emulator the game plays on $drawing_path in the x86-64 run"
          exit 77 ;;
    only) export RUVIO_REAL_TIME_CHECKS=all ;;
  esac
fi
game=${RUVIO_GAME_DIR:?}
# The runs on the other drawing paths (GameEndToEnd*.test.sh) come here with their own names.
prepare_wine_test_dir "$run_name" || exit 1
work=$RUVIO_TEST_DIR
export E2E_EXE_NAME=${E2E_EXE_NAME:-Nivaro.exe}
cp "$game/Nivaro.exe" "$work/$E2E_EXE_NAME" || exit 1
cp -r "$game/Graph" "$game/Sound" "$work/" || exit 1
if [ "$drawing_path" = direct3d9-fixed ]; then
  # Wine's Direct3D reports no shader model to this program alone: the engine's own look at the
  # device's capabilities then chooses the fixed texture stages.
  key="HKCU\\Software\\Wine\\AppDefaults\\$E2E_EXE_NAME\\Direct3D"
  for value in MaxShaderModelVS MaxShaderModelPS; do
    "${RUVIO_WINE:-wine}" reg add "$key" /v "$value" /t REG_DWORD /d 0 /f >/dev/null 2>&1 ||
      { echo "$run_name: Wine's setting $value could not be written" >&2; exit 1; }
  done
fi

# A screen of our own whose pixels Xvfb keeps in a file, so that the screen can be read in a few
# milliseconds: the countdown pictures show for half a second each. The file lies in memory where
# the machine has a memory file system: on a disk, writing it back can hold the X server, and with
# it the game's frames, for a while.
screen_dir=$(mktemp -d /dev/shm/ruvio-screen.XXXXXX 2>/dev/null) || screen_dir=$(mktemp -d "$work/screen.XXXXXX")
fd_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1024x768x24 -fbdir "$screen_dir" -nolisten tcp 3>"$fd_file" >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; rm -rf "$fd_file" "$screen_dir"' EXIT
for _ in $(seq 100); do
  [ -s "$fd_file" ] && break
  sleep 0.1
done
[ -s "$fd_file" ] || { echo "$run_name: the virtual screen did not start" >&2; exit 1; }
export DISPLAY=":$(cat "$fd_file")"
export E2E_FRAMEBUFFER=$screen_dir/Xvfb_screen0
export E2E_XSERVER_PID=$xvfb_pid

python3 -B "$here/Support/GameEndToEnd.py"
status=$?
# Three minutes of captured sound take a few hundred megabytes: kept only to look into a failure.
# (77: some checks were not checked, as the summary above says; ctest reports the run as skipped.)
[ "$status" -eq 0 ] || [ "$status" -eq 77 ] && rm -f "$work/sound.raw"
exit "$status"
