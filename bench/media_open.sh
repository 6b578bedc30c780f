#!/usr/bin/env bash
# Media layer figures: open times and CPU while playing, beside gst-launch doing the same.
# Usage: bench/media_open.sh [BUILD_DIR]   (BUILD_DIR holds bench/bench_media; default ./build)
set -euo pipefail

build=${1:-build}
bench=$build/bench/bench_media
[ -x "$bench" ] || { echo "build $bench first (cmake --build $build --target bench_media)"; exit 1; }
seconds=${SECONDS_PLAYED:-25}

source "$(dirname "$0")/private-sound.sh"

echo "making media in $work ..."
tone() { gst-launch-1.0 -q audiotestsrc freq=440 volume=0.5 samplesperbuffer=4410 num-buffers=$((seconds * 10 + 20)) ! \
    audio/x-raw,rate=44100,channels=2 ! audioconvert ! "$@"; }
tone wavenc ! filesink location="$work/tone.wav"
tone lamemp3enc ! xingmux ! filesink location="$work/tone.mp3"
gst-launch-1.0 -q videotestsrc num-buffers=$((seconds * 25 + 50)) ! video/x-raw,width=640,height=360,framerate=25/1 ! \
    x264enc speed-preset=veryfast bitrate=1000 ! mp4mux name=mux ! filesink location="$work/film.mp4" \
    audiotestsrc freq=440 samplesperbuffer=4410 num-buffers=$((seconds * 10 + 20)) ! audioconvert ! avenc_aac ! mux.

echo
echo "== open: confirmed file to a device ready to play"
for f in tone.wav tone.mp3 film.mp4; do
    echo "-- $f"
    "$bench" open "$work/$f" 20
done

echo
echo "== CPU while playing ${seconds} s"
for f in tone.mp3 film.mp4; do
    echo "-- $f, the media layer"
    "$bench" play "$work/$f" "$seconds"
    echo "-- $f, gst-launch-1.0 playbin video-sink=fakesink"
    /usr/bin/time -f "played %e s, CPU %U+%S s" timeout --signal=INT "$seconds" \
        gst-launch-1.0 -q playbin uri="file://$work/$f" video-sink=fakesink >/dev/null 2>"$work/time.txt" || true
    tail -1 "$work/time.txt"
done
