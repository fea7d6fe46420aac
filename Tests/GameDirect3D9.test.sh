#!/usr/bin/env bash
# Nivaro on Direct3D 9 under the emulator: Wine is told not to load Direct3D 11, so graphics falls
# back to Direct3D 9.
# The game starts, shows its window, takes the start click, speaks the explanation, ends on Escape,
# and its Log.txt shows the Direct3D 9 device up, sound running, no failure after the fallback and
# no memory block left at the end.
set -u

# Where the game runs at the processor's speed, GameEndToEndDirect3D9 plays it through on Direct3D
# 9; this short run is the 32-bit program's check of Direct3D 9 under the emulator.
if [ "${RUVIO_REAL_TIME_CHECKS:-all}" != skip ]; then
  echo "GameDirect3D9: the game is played through on Direct3D 9 by GameEndToEndDirect3D9"
  exit 0
fi

source "$(dirname "$0")/wine-env.sh"
game=${RUVIO_GAME_DIR:?}
prepare_wine_test_dir GameDirect3D9 || exit 1
work=$RUVIO_TEST_DIR
cp -r "$game/Nivaro.exe" "$game/Graph" "$game/Sound" "$work/" || exit 1
export WINEDLLOVERRIDES="d3d11="

fail() {
  echo "GameDirect3D9: $*" >&2
  [ -n "${game_pid:-}" ] && kill "$game_pid" 2>/dev/null
  exit 1
}

"${RUVIO_WINE:-wine}" start /wait /b Nivaro.exe &
game_pid=$!

window=
for _ in $(seq 600); do
  window=$(xdotool search --name '^Ruvio$' 2>/dev/null | head -n 1)
  [ -n "$window" ] && break
  kill -0 "$game_pid" 2>/dev/null || fail "the game ended before its window appeared"
  sleep 0.1
done
[ -n "$window" ] || fail "no window titled Ruvio appeared"

# The window shows while the engine is still starting; a click before the start has ended is
# not seen, and the hardware backends take a few seconds under Wine.
started=
for _ in $(seq 600); do
  if [ -f Log.txt ] && iconv -f UTF-16 -t UTF-8 Log.txt 2>/dev/null | grep -q -F "ルヴィオの初期化処理終了"; then
    started=1
    break
  fi
  kill -0 "$game_pid" 2>/dev/null || fail "the game ended while starting"
  sleep 0.1
done
[ -n "$started" ] || fail "the engine did not finish starting within 60 seconds"
sleep 1
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
# The start button of the title screen covers 60..260 x 320..420 of the client area.
xdotool mousemove --window "$window" 160 370 mousedown 1
sleep 0.3
xdotool mouseup 1
# The explanation scene speaks as it opens.
sleep 3
kill -0 "$game_pid" 2>/dev/null || fail "the game ended after the click"
# Escape is held until the program ends: at the emulator's pace a short press can fall between
# two frames.
xdotool keydown Escape
for _ in $(seq 300); do
  kill -0 "$game_pid" 2>/dev/null || break
  sleep 0.1
done
xdotool keyup Escape
kill -0 "$game_pid" 2>/dev/null && fail "the game did not end within 30 seconds of Escape"
wait "$game_pid"
status=$?
[ "$status" -eq 0 ] || fail "the game ended with status $status"

[ -f Log.txt ] || fail "no Log.txt"
iconv -f UTF-16 -t UTF-8 Log.txt | tr -d '\r' > log.utf8 || fail "Log.txt is not UTF-16"
start=$(grep -n -E "IDirect3D9(Ex)? オブジェクトを取得します" log.utf8 | head -n 1 | cut -d: -f1)
[ -n "$start" ] || fail "the log does not show Direct3D 9 starting"
grep -q -F "DirectSound の初期化は正常に終了しました" log.utf8 || fail "the log does not show the sound starting"
steps=(
  "Ｚバッファを作成します.... 成功"
  "ルヴィオの初期化処理終了"
  "DirectSound の終了処理は正常に終了しました"
  "ソフトを終了する準備が整いました"
)
line=$start
for step in "${steps[@]}"; do
  found=$(grep -n -F -- "$step" log.utf8 | cut -d: -f1 | awk -v after="$line" '$1 > after' | head -n 1)
  [ -n "$found" ] || fail "the log lacks \"$step\" after line $line"
  line=$found
done
# Direct3D 11 failing to start is expected; nothing may fail once Direct3D 9 starts.
if tail -n +"$start" log.utf8 | grep -n -E "失敗|ERROR|error"; then
  fail "the log has a failure line after Direct3D 9 started"
fi
last_count=$(grep -o -E "Alloc num:[0-9]+" log.utf8 | tail -n 1)
[ "$last_count" = "Alloc num:0" ] || fail "memory blocks are left at the end ($last_count)"

[ -s sound.raw ] || fail "no sound was captured"
python3 - sound.raw <<'PY' || fail "the captured sound is silent"
import array, sys
data = open(sys.argv[1], 'rb').read()
samples = array.array('h', data[:len(data) // 2 * 2])
sys.exit(0 if samples and max(abs(s) for s in samples) > 1000 else 1)
PY
echo "GameDirect3D9: passed"
