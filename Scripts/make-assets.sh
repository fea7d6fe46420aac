#!/usr/bin/env bash
# Makes the pictures and sounds of the game Nivaro.
#
#   Scripts/make-assets.sh OUTDIR
#
# writes OUTDIR/Graph/*.png (22 pictures) and OUTDIR/Sound/*.wav (11 sounds),
# named exactly as the game loads them. Pictures are drawn with ImageMagick,
# effects and music are synthesised with sox, the spoken explanation comes
# from espeak-ng. Every WAVE file is 16-bit PCM at 44100 Hz, mono.
#
# Nothing is done when OUTDIR already holds every file and this script has
# not changed since they were made (OUTDIR/.assets-stamp keeps its hash).
#
# Layout notes (the game draws on a 640 x 480 screen):
#   - screens (title_girl, explain, GameScr, result) are 640 x 480, opaque;
#   - title.png is drawn at (0, -80) over title_girl.png, begin.png at
#     (40, 300) with its clickable area at 60..260 x 320..420;
#   - countdown pictures (3, 2, 1, start, finish) are drawn at (0, 165):
#     640 x 150, so their centre is the centre of the screen;
#   - hirea1.png and couple1.png hold 4 cells of 63 x 64 in one row,
#     truck.png 2 cells of 192 x 96 in one row; figures face right (the game
#     mirrors them when they walk to the left);
#   - cake and pie are 32 x 32 (projectile radius 16), the launcher is
#     60 x 60 at (290, 420), the cursor is drawn centred on the mouse;
#   - grades are drawn centred at (500, 405) at scale 0.75.
# Sprites have a transparent background; every picture has its own
# saturated colours and flat areas so that it is easy to recognise.
set -euo pipefail

if [ $# -ne 1 ] || [ -z "$1" ]; then
  echo "usage: $0 OUTDIR" >&2
  exit 2
fi

OUT=$1
GRAPH=$OUT/Graph
SOUND=$OUT/Sound
STAMP=$OUT/.assets-stamp
SELF=$(readlink -f "${BASH_SOURCE[0]}")

step() { echo "[assets] $*" >&2; }
die() { echo "[assets] error: $*" >&2; exit 1; }

PICTURES=(
  title.png begin.png title_girl.png explain.png
  1.png 2.png 3.png start.png finish.png cake.png pie.png
  hirea1.png couple1.png GameScr.png 15.png truck.png cursor.png
  result.png great.png good.png ok.png bad.png
)
SOUNDS=(
  "Nivaro_タイトル.wav" SE_5.wav "Nivaro_操作説明SE.wav" Nivaro_BGM.wav
  SE_6.wav SE_4.wav SE_2.wav SE_9.wav SE_7.wav SE_10.wav
  "Nivaro_リザルト_BGM.wav"
)

# ---------------------------------------------------------------- up to date?
hash=$(sha256sum "$SELF" | cut -d' ' -f1)
if [ -f "$STAMP" ] && [ "$(cat "$STAMP")" = "$hash" ]; then
  complete=1
  for f in "${PICTURES[@]}"; do [ -s "$GRAPH/$f" ] || complete=0; done
  for f in "${SOUNDS[@]}"; do [ -s "$SOUND/$f" ] || complete=0; done
  if [ $complete = 1 ]; then
    step "up to date in $OUT"
    exit 0
  fi
fi

# ---------------------------------------------------------------- tools
have_convert() { convert -version 2>/dev/null | grep -q '^Version: ImageMagick'; }
have_sox() { command -v sox >/dev/null 2>&1; }
have_espeak() { command -v espeak-ng >/dev/null 2>&1; }
tools_ready() { have_convert && have_sox && have_espeak; }
installer_running() {
  pgrep -f 'install-packages\.sh' >/dev/null 2>&1 ||
    pgrep -x apt-get >/dev/null 2>&1 || pgrep -x dpkg >/dev/null 2>&1
}

# The packages may still be going in from Scripts/install-packages.sh: wait
# for it (at most ASSETS_TOOL_WAIT seconds) rather than fail at once.
if ! tools_ready && installer_running; then
  waited=0
  limit=${ASSETS_TOOL_WAIT:-900}
  step "waiting for convert, sox and espeak-ng while packages are installed"
  while ! tools_ready && installer_running && [ "$waited" -lt "$limit" ]; do
    sleep 5
    waited=$((waited + 5))
  done
fi
missing=()
have_convert || missing+=("convert (Debian package imagemagick)")
have_sox || missing+=("sox (Debian package sox)")
have_espeak || missing+=("espeak-ng (Debian package espeak-ng)")
if [ ${#missing[@]} -gt 0 ]; then
  for m in "${missing[@]}"; do echo "[assets] missing tool: $m" >&2; done
  die "install them with: apt-get install imagemagick sox espeak-ng (or run Scripts/install-packages.sh)"
fi

# ---------------------------------------------------------------- font
FONT=
for f in /usr/share/fonts/opentype/ipafont-gothic/ipag.ttf \
         /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf \
         /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf; do
  if [ -f "$f" ]; then FONT=$f; break; fi
done
if [ -z "$FONT" ] && command -v fc-match >/dev/null 2>&1; then
  f=$(fc-match -f '%{file}' sans 2>/dev/null || true)
  [ -n "$f" ] && [ -f "$f" ] && FONT=$f
fi
FONTARG=()
if [ -n "$FONT" ]; then
  FONTARG=(-font "$FONT")
else
  step "no font file found (install fonts-ipafont-gothic); using ImageMagick's default"
fi

mkdir -p "$GRAPH" "$SOUND"
rm -f "$STAMP"
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT

# ---------------------------------------------------------------- pictures
# The pictures are small: one thread each draws them faster than a team of
# threads, above all on a busy machine.
export MAGICK_THREAD_LIMIT=1

# Common output options: 8-bit channels, no time stamps, so that the same
# script always makes the same bytes.
PNGOPT=(+repage -strip -depth 8 -define 'png:exclude-chunk=date,time')

# text LABEL: the options that write TEXT with an outline at the current
# gravity and offset. Usage: text TEXT SIZE FILL STROKE STROKEWIDTH OFFSET
text() {
  local t=$1 size=$2 fill=$3 stroke=$4 sw=$5 off=$6
  TEXTARGS=("${FONTARG[@]}" -pointsize "$size")
  if [ "$sw" != 0 ]; then
    TEXTARGS+=(-fill "$stroke" -stroke "$stroke" -strokewidth "$sw" -annotate "$off" "$t")
  fi
  TEXTARGS+=(-fill "$fill" -stroke none -annotate "$off" "$t")
}

# sprite NAME WxH ARGS...: a picture on a transparent canvas.
sprite() {
  local name=$1 size=$2
  shift 2
  step "Graph/$name"
  convert -size "$size" xc:none "$@" "${PNGOPT[@]}" "PNG32:$GRAPH/$name"
}

# screen NAME COLOUR ARGS...: an opaque 640 x 480 picture.
screen() {
  local name=$1 colour=$2
  shift 2
  step "Graph/$name"
  convert -size 640x480 "xc:$colour" "$@" -alpha off "${PNGOPT[@]}" "PNG24:$GRAPH/$name"
}

# Title backdrop: a girl on the right, flat pink behind her.
skin='#FFCC99'
screen title_girl.png '#FF66CC' \
  -fill '#CC3399' -draw 'rectangle 0,455 639,479' \
  -fill '#FFFFFF' -draw 'circle 80,60 86,60' -draw 'circle 300,40 305,40' \
  -draw 'circle 600,80 606,80' -draw 'circle 360,440 365,440' \
  -fill '#5A2D0C' -draw 'ellipse 480,200 68,90 0,360' \
  -fill "$skin" -draw 'rectangle 456,400 470,458' -draw 'rectangle 490,400 504,458' \
  -fill '#111111' -draw 'roundrectangle 446,452 474,468 5,5' -draw 'roundrectangle 486,452 514,468 5,5' \
  -stroke "$skin" -strokewidth 14 -draw 'line 456,270 408,335' -draw 'line 504,270 560,215' \
  -stroke none -fill "$skin" -draw 'circle 408,338 416,338' -draw 'circle 562,212 570,212' \
  -fill '#6600CC' -draw 'polygon 480,250 392,412 568,412' -draw 'roundrectangle 452,248 508,310 10,10' \
  -fill '#FFFFFF' -draw 'polygon 470,250 490,250 480,268' \
  -fill "$skin" -draw 'rectangle 472,228 488,252' -draw 'circle 480,190 480,240' \
  -fill '#5A2D0C' -draw 'ellipse 480,172 54,34 180,360' \
  -fill '#FF0033' -draw 'polygon 520,140 548,122 548,158' -draw 'polygon 520,140 500,118 496,156' \
  -draw 'circle 520,140 527,140' \
  -fill '#111111' -draw 'circle 462,192 462,199' -draw 'circle 498,192 498,199' \
  -fill '#FF8899' -draw 'circle 452,212 452,218' -draw 'circle 508,212 508,218' \
  -fill none -stroke '#990000' -strokewidth 3 -draw 'arc 464,204 496,226 20,160'

# The title text, drawn at (0, -80): it shows on the upper left.
text 'Nivaro' 120 '#FFEE00' '#CC0000' 10 +36+118
t1=("${TEXTARGS[@]}")
text '- cakes & pies -' 30 '#FFFFFF' '#660033' 4 +70+262
sprite title.png 640x320 -gravity northwest "${t1[@]}" "${TEXTARGS[@]}"

# The start button: the green face covers exactly the clickable area.
text 'START' 56 '#FFFFFF' '#004411' 5 +0+0
sprite begin.png 240x140 \
  -fill '#003311' -draw 'roundrectangle 24,26 224,126 22,22' \
  -fill '#00CC44' -stroke '#006622' -strokewidth 6 -draw 'roundrectangle 20,20 220,120 22,22' \
  -stroke none -gravity center "${TEXTARGS[@]}"

# Cake: a pink strawberry shortcake seen from the side.
sprite cake.png 32x32 \
  -fill '#FF3399' -stroke '#990044' -strokewidth 1 -draw 'roundrectangle 3,12 28,29 3,3' \
  -stroke none -fill '#FFFFFF' -draw 'ellipse 15.5,12 13,5 0,360' -draw 'rectangle 3,19 28,21' \
  -fill '#FF0000' -draw 'circle 15.5,8 15.5,3' \
  -fill '#00AA00' -draw 'polygon 13,3 18,3 15.5,5'

# Pie: a round orange pie from above with a lattice.
sprite pie.png 32x32 \
  -fill '#FF8800' -stroke '#884400' -strokewidth 2 -draw 'circle 15.5,15.5 15.5,1' \
  -stroke '#884400' -strokewidth 2 \
  -draw 'line 10,4 10,27' -draw 'line 15.5,2 15.5,29' -draw 'line 21,4 21,27' \
  -draw 'line 4,10 27,10' -draw 'line 2,15.5 29,15.5' -draw 'line 4,21 27,21'

# Explanation screen: how to throw, with the cake and the pie shown large.
text 'HOW TO PLAY' 52 '#FFFFFF' '#003366' 5 +0+28
e1=("${TEXTARGS[@]}")
text 'LEFT click: throw a CAKE' 34 '#FFFFFF' '#003366' 4 +150+140
e2=("${TEXTARGS[@]}")
text 'RIGHT click: throw a PIE' 34 '#FFFFFF' '#003366' 4 +150+230
e3=("${TEXTARGS[@]}")
text 'Hit the people walking by!' 30 '#FFFF00' '#003366' 4 +60+320
e4=("${TEXTARGS[@]}")
text 'The far side scores more.' 26 '#FFFFFF' '#003366' 3 +60+365
e5=("${TEXTARGS[@]}")
text 'CLICK TO START' 36 '#FFFF00' '#CC0000' 5 +0+420
e6=("${TEXTARGS[@]}")
screen explain.png '#3399FF' \
  -fill '#1A66CC' -draw 'rectangle 0,0 639,100' \
  -fill '#FFFFFF' -draw 'roundrectangle 50,122 122,194 12,12' -draw 'roundrectangle 50,212 122,284 12,12' \
  \( "$GRAPH/cake.png" -filter point -resize 200% \) -geometry +54+126 -composite \
  \( "$GRAPH/pie.png" -filter point -resize 200% \) -geometry +54+216 -composite \
  -gravity north "${e1[@]}" "${e6[@]}" -gravity northwest "${e2[@]}" "${e3[@]}" "${e4[@]}" "${e5[@]}"

# Countdown and start/finish texts: 640 x 150, drawn at (0, 165).
text '3' 150 '#FF0000' '#000000' 8 +0+0
sprite 3.png 640x150 -gravity center "${TEXTARGS[@]}"
text '2' 150 '#FF8800' '#000000' 8 +0+0
sprite 2.png 640x150 -gravity center "${TEXTARGS[@]}"
text '1' 150 '#FFEE00' '#000000' 8 +0+0
sprite 1.png 640x150 -gravity center "${TEXTARGS[@]}"
text 'START!' 120 '#00E5FF' '#000066' 8 +0+0
sprite start.png 640x150 -gravity center "${TEXTARGS[@]}"
text 'FINISH!' 120 '#FF00CC' '#330033' 8 +0+0
sprite finish.png 640x150 -gravity center "${TEXTARGS[@]}"

# A walking figure facing right in a 63 x 64 cell.
# person FRAME CX SHIRT HEAD_R DRESS: sets PERSON to the draw options of one
# figure centred at x = CX (DRESS 1 draws a dress instead of a shirt). Legs
# swing by frame: 0 apart, 1 together, 2 apart the other way, 3 together;
# the arms swing against the legs, one behind the body and one in front.
person() {
  local frame=$1 cx=$2 shirt=$3 r=$4 dress=$5
  local hy=$((r + 3)) top=$((2 * r + 4)) hip=42 foot=62
  local la lb aa ab
  case $frame in
    0) la=-8 lb=8 ;;
    1) la=-2 lb=2 ;;
    2) la=8 lb=-8 ;;
    *) la=2 lb=-2 ;;
  esac
  aa=$((-lb)) ab=$((-la))
  PERSON=(
    -stroke '#1A1A4D' -strokewidth 4
    -draw "line $cx,$hip $((cx + la)),$foot"
    -stroke '#333380' -draw "line $cx,$hip $((cx + lb)),$foot"
    -stroke "$skin" -strokewidth 3
    -draw "line $cx,$((top + 3)) $((cx + aa)),$((top + 16))"
    -stroke none -fill "$shirt"
  )
  if [ "$dress" = 1 ]; then
    PERSON+=(-draw "polygon $cx,$top $((cx - 10)),$((hip + 4)) $((cx + 10)),$((hip + 4))")
  else
    PERSON+=(-draw "roundrectangle $((cx - 6)),$top $((cx + 6)),$hip 3,3")
  fi
  PERSON+=(
    -stroke "$skin" -strokewidth 3
    -draw "line $cx,$((top + 3)) $((cx + ab)),$((top + 16))"
    -stroke '#000000' -strokewidth 1 -fill "$skin"
    -draw "circle $cx,$hy $((cx + r)),$hy"
    -stroke none -fill '#332200' -draw "ellipse $cx,$((hy - 2)) $r,$((r * 2 / 3)) 180,360"
    -fill '#000000' -draw "circle $((cx + r / 2 + 1)),$hy $((cx + r / 2 + 2)),$hy"
  )
}

# Single figures: one person in a blue shirt, 4 frames in a row.
cells=()
for f in 0 1 2 3; do
  person "$f" 31 '#0044FF' 8 0
  cells+=(\( -size 63x64 xc:none "${PERSON[@]}" \))
done
step "Graph/hirea1.png"
convert "${cells[@]}" +append "${PNGOPT[@]}" "PNG32:$GRAPH/hirea1.png"

# Couples: a man in green and a woman in a red dress with a heart above them.
cells=()
for f in 0 1 2 3; do
  person "$f" 18 '#00AA00' 6 0
  man=("${PERSON[@]}")
  person "$(((f + 2) % 4))" 44 '#FF0044' 6 1
  cells+=(\( -size 63x64 xc:none "${man[@]}" "${PERSON[@]}"
    -fill '#FF0000' -stroke none -draw 'circle 28,5 31,5' -draw 'circle 34,5 37,5'
    -draw 'polygon 25,6 40,6 31,13' \))
done
step "Graph/couple1.png"
convert "${cells[@]}" +append "${PNGOPT[@]}" "PNG32:$GRAPH/couple1.png"

# Truck: an orange box truck facing right, 2 frames with the wheels turned.
# The cake on its side has no text, as the game mirrors the truck.
cells=()
for f in 0 1; do
  if [ $f = 0 ]; then
    spokes=(-draw 'line 40,66 40,90' -draw 'line 28,78 52,78' -draw 'line 150,66 150,90' -draw 'line 138,78 162,78')
  else
    spokes=(-draw 'line 32,70 48,86' -draw 'line 32,86 48,70' -draw 'line 142,70 158,86' -draw 'line 142,86 158,70')
  fi
  cells+=(\( -size 192x96 xc:none
    -fill '#FFAA00' -stroke '#804000' -strokewidth 3 -draw 'rectangle 6,8 128,68'
    -fill '#E00000' -stroke '#600000' -draw 'polygon 132,26 164,26 186,50 186,72 132,72'
    -fill '#99DDFF' -strokewidth 2 -draw 'polygon 140,32 160,32 176,50 140,50'
    -stroke none -fill '#333333' -draw 'rectangle 6,68 188,78'
    -fill '#FFFF00' -draw 'rectangle 182,56 189,63'
    -fill '#111111' -draw 'circle 40,78 40,64' -draw 'circle 150,78 150,64'
    -stroke '#AAAAAA' -strokewidth 3 "${spokes[@]}"
    -stroke none -fill '#CCCCCC' -draw 'circle 40,78 40,73' -draw 'circle 150,78 150,73'
    -fill '#FF3399' -draw 'roundrectangle 44,34 90,58 4,4'
    -fill '#FFFFFF' -draw 'ellipse 67,34 23,6 0,360' -draw 'rectangle 44,44 90,47'
    -fill '#FF0000' -draw 'circle 67,26 67,20' \))
done
step "Graph/truck.png"
convert "${cells[@]}" +append "${PNGOPT[@]}" "PNG32:$GRAPH/truck.png"

# Play field: grass on the far side, the road the trucks use, a pavement
# on the near side where the launcher stands.
dashes=()
for x in 0 80 160 240 320 400 480 560; do dashes+=(-draw "rectangle $((x + 10)),209 $((x + 50)),215"); done
screen GameScr.png '#E0C080' \
  -fill '#44BB22' -draw 'rectangle 0,0 639,91' \
  -fill '#555555' -draw 'rectangle 0,92 639,331' \
  -fill '#FFFFFF' -draw 'rectangle 0,92 639,96' -draw 'rectangle 0,327 639,331' "${dashes[@]}" \
  -fill '#C8A060' -draw 'rectangle 0,425 639,479'

# Launcher: an indigo cannon pointing up, 60 x 60 at (290, 420).
sprite 15.png 60x60 \
  -fill '#2222AA' -stroke '#000044' -strokewidth 2 -draw 'rectangle 21,2 39,40' \
  -fill '#4444EE' -draw 'ellipse 30,46 27,14 0,360' \
  -fill '#111155' -draw 'rectangle 2,50 57,58' \
  -fill '#FFFFFF' -stroke none -draw 'rectangle 24,8 27,34'

# Cursor: a red cross-hair, centred on the mouse.
sprite cursor.png 32x32 \
  -fill none -stroke '#000000' -strokewidth 5 -draw 'circle 16,16 16,5' \
  -draw 'line 16,0 16,10' -draw 'line 16,22 16,31' -draw 'line 0,16 10,16' -draw 'line 22,16 31,16' \
  -stroke '#FF0000' -strokewidth 2 -draw 'circle 16,16 16,5' \
  -draw 'line 16,1 16,10' -draw 'line 16,22 16,30' -draw 'line 1,16 10,16' -draw 'line 22,16 30,16' \
  -stroke none -fill '#FF0000' -draw 'circle 16,16 16,14'

# Result screen: labels on the left; the game writes the score at (340, 170),
# the hit rate at (340, 250) and draws the grade centred at (500, 405).
text 'RESULT' 60 '#FFFFFF' '#330066' 6 +0+24
r1=("${TEXTARGS[@]}")
text 'SCORE' 44 '#FFEE00' '#330066' 5 +50+178
r2=("${TEXTARGS[@]}")
text 'HIT RATE' 44 '#FFEE00' '#330066' 5 +50+258
r3=("${TEXTARGS[@]}")
text '%' 44 '#FFEE00' '#330066' 5 +580+258
r4=("${TEXTARGS[@]}")
text 'GRADE' 44 '#FFEE00' '#330066' 5 +160+380
r5=("${TEXTARGS[@]}")
screen result.png '#8833DD' \
  -fill '#6622AA' -draw 'rectangle 0,0 639,110' \
  -fill '#FFFFFF' -draw 'rectangle 40,150 600,153' -draw 'rectangle 40,340 600,343' \
  -gravity north "${r1[@]}" -gravity northwest "${r2[@]}" "${r3[@]}" "${r4[@]}" "${r5[@]}"

# Grades: a coloured badge each, 240 x 120 (shown at 180 x 90).
grade() {
  local name=$1 label=$2 colour=$3 edge=$4
  text "$label" 62 '#FFFFFF' '#000000' 5 +0+0
  sprite "$name" 240x120 \
    -fill "$colour" -stroke "$edge" -strokewidth 6 -draw 'roundrectangle 4,4 235,115 24,24' \
    -stroke none -gravity center "${TEXTARGS[@]}"
}
grade great.png GREAT '#FFC000' '#FFFFFF'
grade good.png GOOD '#00CC55' '#FFFFFF'
grade ok.png OK '#0066FF' '#FFFFFF'
grade bad.png BAD '#777777' '#333333'

# ---------------------------------------------------------------- sounds
# sox runs with -R: the same noise and dither every time, the same bytes.
SOXOUT=(-r 44100 -b 16 -e signed-integer -c 1)

# voice FILE WAVE BEAT_MS VOLUME NOTES...: one line of music. A note is
# SEMITONES:BEATS, semitones counted from A4 (440 Hz), or r:BEATS for a rest.
voice() {
  local file=$1 wave=$2 beat=$3 vol=$4
  shift 4
  local chain=() n semi len ms dur
  for n in "$@"; do
    semi=${n%%:*}
    len=${n#*:}
    ms=$((beat * len))
    printf -v dur '%d.%03d' $((ms / 1000)) $((ms % 1000))
    [ ${#chain[@]} -gt 0 ] && chain+=(:)
    if [ "$semi" = r ]; then
      chain+=(synth "$dur" sine 440 vol 0)
    else
      chain+=(synth "$dur" "$wave" "%$semi" fade 0.005 "$dur" 0.04 vol "$vol")
    fi
  done
  sox -R -n "${SOXOUT[@]}" "$file" "${chain[@]}"
}

# Levels. The game plays its sounds at full volume, and what sounds at one time adds up: the
# music with a throw, the hit sounds of one frame, the start fanfare. Each kind gets its share of
# full scale, so that music and five effects at their peaks together stay below it.
MUSIC_PEAK_DB=-14   # music peaks at 0.20
EFFECT_GAIN_DB=-13  # the loudest effects (0.7 as synthesised) then peak at 0.16
SPEECH_PEAK_DB=-6   # the explanation is heard alone

# music NAME: mixes the voices in $TMP/v*.wav into Sound/NAME.
music() {
  sox -R -m "$TMP"/v*.wav "${SOXOUT[@]}" "$SOUND/$1" gain -n $MUSIC_PEAK_DB
  rm -f "$TMP"/v*.wav
}

# Title music: a cheerful tune in C major, 8 s, loops.
step "Sound/Nivaro_タイトル.wav"
voice "$TMP/v1.wav" triangle 250 0.5 \
  3:1 7:1 10:1 7:1 8:1 12:1 10:2 \
  7:1 10:1 15:1 10:1 8:1 7:1 5:2 \
  3:1 7:1 10:1 7:1 8:1 12:1 10:1 8:1 \
  7:1 5:1 3:1 5:1 3:4
voice "$TMP/v2.wav" sine 250 0.6 -21:4 -16:4 -21:4 -26:4 -21:4 -16:4 -26:4 -21:4
ticks=()
for _ in {1..32}; do ticks+=(15:1 r:1); done
voice "$TMP/v3.wav" square 125 0.08 "${ticks[@]}"
music "Nivaro_タイトル.wav"

# Play music: a quick tune in A minor, 6.4 s, loops.
step "Sound/Nivaro_BGM.wav"
voice "$TMP/v1.wav" square 200 0.25 \
  0:1 3:1 7:1 12:1 10:1 7:1 3:1 7:1 \
  8:1 12:1 15:1 12:1 10:1 7:1 5:1 2:1 \
  0:1 3:1 7:1 12:1 10:1 7:1 3:1 7:1 \
  5:1 8:1 7:1 5:1 3:1 2:1 0:2
voice "$TMP/v2.wav" triangle 200 0.6 \
  -24:2 -12:2 -24:2 -12:2 -28:2 -16:2 -26:2 -14:2 \
  -24:2 -12:2 -24:2 -12:2 -19:2 -17:2 -24:4
music Nivaro_BGM.wav

# Result music: a slow fanfare in C major, about 6.6 s, played once.
step "Sound/Nivaro_リザルト_BGM.wav"
voice "$TMP/v1.wav" triangle 300 0.5 \
  -2:1 3:1 7:1 10:3 7:1 10:5 8:1 7:1 5:1 3:1 5:1 7:1 3:4
voice "$TMP/v2.wav" sine 300 0.5 -21:6 -16:6 -26:6 -21:4
voice "$TMP/v3.wav" sine 300 0.3 -9:6 -4:6 -14:6 -9:4
music "Nivaro_リザルト_BGM.wav"

# effect NAME SOX-ARGS...: one synthesised effect, its level among the effects kept.
effect() {
  local name=$1
  shift
  step "Sound/$name"
  sox -R -n "${SOXOUT[@]}" "$TMP/effect.wav" "$@"
  sox -R "$TMP/effect.wav" "${SOXOUT[@]}" "$SOUND/$name" gain $EFFECT_GAIN_DB
  rm -f "$TMP/effect.wav"
}

# Click on the title button and the throw of a cake or pie: a short swish.
effect SE_5.wav synth 0.16 sine 500-1800 fade 0.003 0.16 0.1 vol 0.7
# Miss (a cake on a single, a pie on a couple, anything on a truck): falling buzz.
effect SE_6.wav synth 0.35 square 520-140 fade 0.005 0.35 0.15 vol 0.35
# Cake hit on a couple: two bright chime notes.
effect SE_4.wav synth 0.09 sine %19 fade 0.003 0.09 0.03 vol 0.7 : \
  synth 0.3 sine %26 fade 0.003 0.3 0.25 vol 0.7
# Pie hit on a single: a wet splat.
effect SE_2.wav synth 0.28 brownnoise lowpass 1500 fade 0.002 0.28 0.26 gain -n -3
# Start of play: a rising fanfare.
effect SE_9.wav synth 0.1 square %15 fade 0.003 0.1 0.02 vol 0.35 : \
  synth 0.1 square %19 fade 0.003 0.1 0.02 vol 0.35 : \
  synth 0.1 square %22 fade 0.003 0.1 0.02 vol 0.35 : \
  synth 0.6 square %27 fade 0.003 0.6 0.3 vol 0.35
# End of play: a referee's whistle, two blasts.
effect SE_7.wav synth 0.3 sine 2100 synth 0.3 sine amod 25 70 fade 0.01 0.3 0.05 vol 0.6 : \
  synth 0.08 sine 440 vol 0 : \
  synth 0.9 sine 2100 synth 0.9 sine amod 25 70 fade 0.01 0.9 0.3 vol 0.6
# Countdown beep.
effect SE_10.wav synth 0.25 square 880 fade 0.003 0.25 0.08 vol 0.35

# Spoken explanation.
step "Sound/Nivaro_操作説明SE.wav"
espeak-ng -v en-us -s 150 -w "$TMP/speech.wav" \
  "Left click throws a cake. Right click throws a pie. Hit the people walking by!"
sox -R "$TMP/speech.wav" "${SOXOUT[@]}" "$SOUND/Nivaro_操作説明SE.wav" gain -n $SPEECH_PEAK_DB pad 0.1 0.2

# ---------------------------------------------------------------- check
for f in "${PICTURES[@]}"; do [ -s "$GRAPH/$f" ] || die "Graph/$f was not made"; done
for f in "${SOUNDS[@]}"; do [ -s "$SOUND/$f" ] || die "Sound/$f was not made"; done
echo "$hash" > "$STAMP"
step "done: ${#PICTURES[@]} pictures, ${#SOUNDS[@]} sounds in $OUT"
