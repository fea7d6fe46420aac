#!/usr/bin/env bash
# End to end: Nivaro starts under Wine in its own folder, opens its 640 x 480 window, takes a click
# from outside, ends within a few seconds on Escape, and its Log.txt holds the start-up and
# shut-down steps without a failure.
# RUVIO_TEST_REAL_TIME: Escape is pressed for 0.3 s, as a player would.
set -u

source "$(dirname "$0")/wine-env.sh"
game=${RUVIO_GAME_DIR:?}
prepare_wine_test_dir GameSmoke || exit 1
work=$RUVIO_TEST_DIR
cp -r "$game/Nivaro.exe" "$game/Graph" "$game/Sound" "$work/" || exit 1

fail() {
  echo "GameSmoke: $*" >&2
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

# The window shows while the engine still starts (a Direct3D device takes seconds under Wine): the
# input goes in once the log says the start is done.
for _ in $(seq 600); do
  [ -f Log.txt ] && iconv -f UTF-16 -t UTF-8 Log.txt 2>/dev/null | grep -q "ルヴィオの初期化処理終了" && break
  kill -0 "$game_pid" 2>/dev/null || fail "the game ended while it started"
  sleep 0.1
done
sleep 1
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
# The start button of the title screen covers 60..260 x 320..420 of the client area.
xdotool mousemove --window "$window" 160 370 mousedown 1
sleep 0.3
xdotool mouseup 1
sleep 0.5
kill -0 "$game_pid" 2>/dev/null || fail "the game ended after the click"
# Held like a real key press: the game reads the key state once a frame. A press of 0.3 s is a
# check of real time; under an emulator, where a frame can take longer, the key stays down until
# the game has ended.
xdotool keydown Escape
if [ "${RUVIO_REAL_TIME_CHECKS:-all}" = skip ]; then
  hold_until_end=1
else
  sleep 0.3
  xdotool keyup Escape
fi

for _ in $(seq 100); do
  kill -0 "$game_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "${hold_until_end:-}" ] && xdotool keyup Escape
kill -0 "$game_pid" 2>/dev/null && fail "the game did not end within 10 seconds of Escape"
wait "$game_pid"
status=$?
[ "$status" -eq 0 ] || fail "the game ended with status $status"

[ -f Log.txt ] || fail "no Log.txt"
[ "$(head -c 2 Log.txt | od -An -tx1 | tr -d ' ')" = "fffe" ] || fail "Log.txt does not start with the UTF-16LE byte-order mark"
iconv -f UTF-16 -t UTF-8 Log.txt | tr -d '\r' > log.utf8 || fail "Log.txt is not UTF-16"
steps=(
  "ルヴィオの初期化処理開始"
  "システムの情報を出力します"
  "ＣＯＭの初期化... 成功しました"
  "二重起動はされていませんでした"
  "ウインドウクラスを登録します... 登録に成功しました"
  "ウインドウの作成に成功しました"
  "DirectInput 関連の初期化は正常に終了しました"
  "ルヴィオの初期化処理終了"
  "DirectInput 関連の終了処理... 完了"
  "ウインドウを閉じようとしています"
  "ウインドウが破棄されようとしています"
  "ソフトを終了する準備が整いました"
  "ＣＯＭを終了... 完了"
)
line=0
for step in "${steps[@]}"; do
  found=$(grep -n -F -- "$step" log.utf8 | cut -d: -f1 | awk -v after="$line" '$1 > after' | head -n 1)
  [ -n "$found" ] || fail "the log lacks \"$step\" after line $line"
  line=$found
done
if grep -n -E "失敗|ERROR|error" log.utf8; then
  fail "the log has a failure line"
fi
echo "GameSmoke: passed"
