#!/usr/bin/env bash
# End to end, briefly: Nivaro starts under Wine in its own folder, opens its 640 x 480 window, takes
# the start click from outside, ends within a few seconds on Escape with status 0, and its Log.txt
# (UTF-16LE with a byte-order mark) holds every start-up and shut-down step in order, no failure,
# no memory block left at the end, and sound was heard. Run as GameSmoke it draws on Direct3D 11; run
# by GameDirect3D9.test.sh with the argument direct3d9, Wine loads no Direct3D 11 and graphics falls
# back to Direct3D 9; run by GameSoftware.test.sh with the argument software, Wine loads no Direct3D
# at all and graphics falls back to the software rasterizer.
# RUVIO_TEST_REAL_TIME: Escape is pressed for 0.3 s, as a player would.
# RUVIO_TEST_NEEDS_WINDOW
set -u

# The drawing paths: the test's name, Wine's library overrides, the log line (a regular expression)
# that shows the path started, whether failure lines before that line are expected (the attempt at
# an earlier path), further steps after it, and the seconds to wait after the click (the
# explanation scene speaks as it opens).
path=${1:-direct3d11}
case $path in
  direct3d11)
    name=GameSmoke overrides= path_line='使用する機能レベル' failures_before_path=no
    path_steps=() wait_after_click=0.5 ;;
  direct3d9)
    name=GameDirect3D9 overrides=d3d11= path_line='IDirect3D9(Ex)? オブジェクトを取得します' failures_before_path=yes
    path_steps=("Ｚバッファを作成します.... 成功") wait_after_click=3 ;;
  software)
    name=GameSoftware overrides='d3d11,dxgi,d3d9=' path_line='ソフトウェアレンダリングで描画します' failures_before_path=yes
    path_steps=() wait_after_click=3 ;;
  *) echo "GameSmoke: unknown drawing path $path" >&2; exit 2 ;;
esac

here=$(cd "$(dirname "$0")" && pwd)
source "$here/wine-env.sh"
game=${RUVIO_GAME_DIR:?}
prepare_wine_test_dir "$name" || exit 1
work=$RUVIO_TEST_DIR
cp -r "$game/Nivaro.exe" "$game/Graph" "$game/Sound" "$work/" || exit 1
[ -n "$overrides" ] && export WINEDLLOVERRIDES=$overrides

fail() {
  echo "$name: $*" >&2
  [ -n "${game_pid:-}" ] && kill "$game_pid" 2>/dev/null
  exit 1
}

"${RUVIO_WINE:-wine}" start /wait /b Nivaro.exe &
game_pid=$!

window=
for _ in $(seq 600); do
  # Wine names the X window after the window's title; its class is the program's name.
  window=$(xdotool search --name '^Ruvio$' 2>/dev/null | head -n 1)
  [ -n "$window" ] && break
  kill -0 "$game_pid" 2>/dev/null || fail "the game ended before its window appeared"
  sleep 0.1
done
[ -n "$window" ] || fail "no window titled Ruvio appeared"
eval "$(xdotool getwindowgeometry --shell "$window")"
[ "$WIDTH" -ge 640 ] && [ "$HEIGHT" -ge 480 ] || fail "the window is ${WIDTH}x${HEIGHT}, smaller than 640x480"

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
sleep "$wait_after_click"
kill -0 "$game_pid" 2>/dev/null || fail "the game ended after the click"
# Held like a real key press: the game reads the key state once a frame. A press of 0.3 s is a
# check of real time; under an emulator, where a frame can take longer, the key stays down until
# the game has ended.
xdotool keydown Escape
if [ "${RUVIO_REAL_TIME_CHECKS:-all}" = skip ]; then
  hold_until_end=1 seconds_to_end=30
else
  seconds_to_end=10
  sleep 0.3
  xdotool keyup Escape
fi
for _ in $(seq $((seconds_to_end * 10))); do
  kill -0 "$game_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "${hold_until_end:-}" ] && xdotool keyup Escape
kill -0 "$game_pid" 2>/dev/null && fail "the game did not end within $seconds_to_end seconds of Escape"
wait "$game_pid"
status=$?
[ "$status" -eq 0 ] || fail "the game ended with status $status"

[ -f Log.txt ] || fail "no Log.txt"
[ "$(head -c 2 Log.txt | od -An -tx1 | tr -d ' ')" = "fffe" ] || fail "Log.txt does not start with the UTF-16LE byte-order mark"
iconv -f UTF-16 -t UTF-8 Log.txt | tr -d '\r' > log.utf8 || fail "Log.txt is not UTF-16"

# Every step in order: those of the engine's start and end, and those of the drawing path after the
# line that shows it started.
in_order() { # first line to look after, then the steps
  local line=$1 step found
  shift
  for step in "$@"; do
    found=$(grep -n -F -- "$step" log.utf8 | cut -d: -f1 | awk -v after="$line" '$1 > after' | head -n 1)
    [ -n "$found" ] || fail "the log lacks \"$step\" after line $line"
    line=$found
  done
}
mapfile -t steps < <(grep -v '^#' "$here/Support/GameLogSteps.txt" | cut -f2-)
in_order 0 "${steps[@]}"
path_at=$(grep -n -E -- "$path_line" log.utf8 | head -n 1 | cut -d: -f1)
[ -n "$path_at" ] || fail "the log does not show $path starting (no line \"$path_line\")"
in_order "$path_at" "${path_steps[@]}" "ルヴィオの初期化処理終了"
# Where an earlier drawing path is tried first, its failure is expected; nothing may fail after.
from=1
[ "$failures_before_path" = yes ] && from=$path_at
if tail -n +"$from" log.utf8 | grep -n -E "失敗|ERROR|error"; then
  fail "the log has a failure line"
fi
last_count=$(grep -o -E "Alloc num:[0-9]+" log.utf8 | tail -n 1)
[ "$last_count" = "Alloc num:0" ] || fail "memory blocks are left at the end (${last_count:-no count in the log})"

# The capture holds 32-bit float samples, whatever its header says; the title music is playing.
[ -s sound.raw ] || fail "no sound was captured"
python3 - sound.raw <<'PY' || fail "the captured sound is silent"
import array, math, sys
data = open(sys.argv[1], 'rb').read()
samples = array.array('f', data[:len(data) // 4 * 4])
sys.exit(0 if any(math.isfinite(s) and abs(s) > 0.03 for s in samples) else 1)
PY
echo "$name: passed"
