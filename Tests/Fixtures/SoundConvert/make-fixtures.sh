#!/usr/bin/env bash
# Remakes the compressed sound fixtures (needs sox, lame and ffmpeg). The WAVEs hold 1.5 s of a
# 440 Hz tone at 8000 Hz mono in each codec; the MP3s hold 0.5 s of 440 Hz (MPEG-1 Layer III,
# 44100 Hz stereo, 128 kbit/s) and 1 s of 440 Hz (MPEG-2 Layer III, 16000 Hz mono, 32 kbit/s),
# written without an information frame so that every frame is audio.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sox -R -n -r 8000 -c 1 -b 16 "$tmp/tone8k.wav" synth 1.5 sine 440 vol 0.5
for codec in ima-adpcm ms-adpcm u-law a-law gsm-full-rate; do
  sox -R "$tmp/tone8k.wav" -e $codec $codec.wav
done
sox -R -n -r 44100 -c 2 -b 16 "$tmp/tone44k.wav" synth 0.5 sine 440 vol 0.5
lame -t --quiet -b 128 --resample 44.1 "$tmp/tone44k.wav" mpeg1-layer3.mp3
sox -R -n -r 16000 -c 1 -b 16 "$tmp/tone16k.wav" synth 1 sine 440 vol 0.5
lame -t --quiet -m m -b 32 "$tmp/tone16k.wav" mpeg2-layer3.mp3
# MPEG audio in WAVE as ffmpeg writes it, each 0.5 s of 440 Hz: Layer III at 48000 Hz stereo asked
# for 8 kbit/s, which the header states while the encoder's frames are at 32 kbit/s, the least
# MPEG-1 has; Layer III at 8000 Hz mono (MPEG-2.5, 24 kbit/s); Layer II at 48000 Hz mono, 32 kbit/s.
sox -R -n -r 48000 -c 2 -b 16 "$tmp/tone48k.wav" synth 0.5 sine 440 vol 0.5
sox -R -n -r 48000 -c 1 -b 16 "$tmp/tone48k-mono.wav" synth 0.5 sine 440 vol 0.5
ffwave() { ffmpeg -v error -y -i "$1" -map_metadata -1 -fflags +bitexact -flags:a +bitexact "${@:2}"; }
ffwave "$tmp/tone48k.wav" -c:a libmp3lame -b:a 8k mpeg1-layer3-stating-8kbps.wav
ffwave "$tmp/tone8k.wav" -t 0.5 -c:a libmp3lame -b:a 24k mpeg25-layer3.wav
ffwave "$tmp/tone48k-mono.wav" -c:a mp2 -b:a 32k mpeg1-layer2.wav
# 0.1 s of 440 Hz as Layer III at 32000 Hz mono, 320 kbit/s: frames of 1440 bytes, longer than the
# block of 1152 the header states.
sox -R -n -r 32000 -c 1 -b 16 "$tmp/tone32k.wav" synth 0.1 sine 440 vol 0.5
ffwave "$tmp/tone32k.wav" -c:a libmp3lame -b:a 320k mpeg1-layer3-320kbps.wav
