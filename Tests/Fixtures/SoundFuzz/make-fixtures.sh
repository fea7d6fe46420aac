#!/usr/bin/env bash
# Remakes the small seeds of the sound parsers' fuzz targets (needs sox with Ogg Vorbis): 0.1 s of a
# 440 Hz tone at 8000 Hz in each WAVE codec the engine reads, 0.3 s of Ogg Vorbis with loop-point
# comments, and loop-point side files in the encodings the reader recognises.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sox -R -n -r 8000 -c 2 -b 16 pcm16-stereo.wav synth 0.1 sine 440 vol 0.5
sox -R -n -r 8000 -c 1 -e floating-point -b 32 float32-mono.wav synth 0.1 sine 440 vol 0.5
sox -R -n -r 8000 -c 1 -b 16 "$tmp/tone.wav" synth 0.1 sine 440 vol 0.5
for codec in ima-adpcm ms-adpcm u-law a-law; do
  sox -R "$tmp/tone.wav" -e $codec $codec.wav
done
sox -R -n -r 8000 -c 1 "$tmp/tone-long.wav" synth 0.3 sine 440 vol 0.5
sox -R "$tmp/tone-long.wav" --comment "LOOPSTART=100" --add-comment "LOOPLENGTH=1200" -C 0 vorbis-loop.ogg
printf 'LOOPSTART=100\r\nLOOPLENGTH=1200\r\n' > loop-length_loop.txt
printf '\xef\xbb\xbfLOOPSTART=100\nLOOPEND=1300\n' > loop-utf8_loop.txt
printf 'LOOPSTART=-5\r\nLOOPLENGTH=4294967301\r\n' > loop-signed-and-long_loop.txt
printf 'LOOPSTART=100\nLOOPEND=1300\n' | iconv -t UTF-16 > loop-utf16_loop.txt
# The first six frames of the converter's MPEG-2 Layer III fixture.
head -c 864 ../SoundConvert/mpeg2-layer3.mp3 > mpeg2-layer3-six-frames.mp3
