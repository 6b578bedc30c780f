#!/usr/bin/env bash
# The media layer in this process beside the same layer in the engine process, in one run:
# open times, click-on-play to sound stream started, and CPU while playing, with the ratio
# engine / in-process and the limits the engine must keep.
#
#   bench/engine_bench.sh [BUILD_DIR] [ROUNDS]     (BUILD_DIR holds bench/bench_engine; default build/release)
#   ROUNDS (default 5): fresh processes per layer for the open and click figures, the two layers
#   taking turns (and turns about which goes first). CPU_RUNS (default 3) plays of SECONDS_PLAYED
#   (default 25) seconds per layer, also taking turns.
set -euo pipefail

build=${1:-build/release}
rounds=${2:-5}
bench=$build/bench/bench_engine
[ -x "$bench" ] || { echo "build $bench first (cmake --build $build -j2 --target bench_engine)" >&2; exit 2; }
seconds=${SECONDS_PLAYED:-25}
cpu_runs=${CPU_RUNS:-3}

source "$(dirname "$0")/private-sound.sh"

tone() { # SECONDS ENCODER... : a 440 Hz tone
    local s=$1; shift
    gst-launch-1.0 -q audiotestsrc freq=440 volume=0.5 samplesperbuffer=4410 num-buffers=$((s * 10)) ! \
        audio/x-raw,rate=44100,channels=2 ! audioconvert ! "$@"
}
tone 2 lamemp3enc ! xingmux ! filesink location="$work/tone.mp3"
tone 2 wavenc ! filesink location="$work/tone.wav"
tone $((seconds + 5)) lamemp3enc ! xingmux ! filesink location="$work/long.mp3"

# Each line of a result file: "<layer> <figure> <value>".
results=$work/results
: >"$results"
record() { # LAYER FIGURE-PREFIX -- COMMAND...
    local layer=$1 prefix=$2; shift 3
    "$@" | while read -r name value _; do echo "$layer $prefix$name $value"; done >>"$results"
}
machine_load() { cut -d' ' -f1-3 /proc/loadavg; }

echo "load average before: $(machine_load)"
for round in $(seq "$rounds"); do
    if ((round % 2)); then order="inproc engine"; else order="engine inproc"; fi
    for layer in $order; do
        record "$layer" mp3_ -- "$bench" "$layer" opens "$work/tone.mp3" 20
        record "$layer" wav_ -- "$bench" "$layer" opens "$work/tone.wav" 20
        record "$layer" "" -- "$bench" "$layer" click "$work/tone.mp3" 10
    done
    echo "round $round of $rounds done"
done
for run in $(seq "$cpu_runs"); do
    if ((run % 2)); then order="inproc engine"; else order="engine inproc"; fi
    for layer in $order; do
        record "$layer" "" -- "$bench" "$layer" cpu "$work/long.mp3" "$seconds"
    done
    echo "CPU run $run of $cpu_runs done"
done
echo "load average after: $(machine_load)"

median() { sort -g | awk '{a[NR]=$1} END {if (NR == 0) print "nan"; else print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
figure() { awk -v l="$1" -v f="$2" '$1 == l && $2 == f {print $3}' "$results" | median; }

echo
echo "ToNeKaStEeL media layer: in this process vs. the engine process ($rounds rounds; medians)"
printf '%-44s %10s %10s %7s  %-22s %s\n' figure in-process engine ratio limit verdict
row() { # LABEL FIGURE UNIT LIMIT-KIND LIMIT
    local inproc engine
    inproc=$(figure inproc "$2"); engine=$(figure engine "$2")
    awk -v label="$1" -v a="$inproc" -v b="$engine" -v unit="$3" -v kind="$4" -v limit="${5:-}" 'BEGIN {
        ratio = (a > 0) ? b / a : 0
        verdict = "-"; text = "none"
        if (kind == "ratio") { text = "engine <= " limit " x"; verdict = (ratio <= limit) ? "pass" : "FAIL" }
        if (kind == "max") { text = "engine <= " limit " " unit; verdict = (b <= limit) ? "pass" : "FAIL" }
        printf "%-44s %7.2f %-2s %7.2f %-2s %7.2f  %-22s %s\n", label, a, unit, b, unit, ratio, text, verdict
    }'
}
row "first open, fresh player (MP3)" mp3_first_open_ms ms none
row "first open, fresh player (WAV)" wav_first_open_ms ms none
row "later opens (MP3, median of 20 per round)" mp3_later_open_ms ms ratio 1.1
row "later opens (WAV, median of 20 per round)" wav_later_open_ms ms ratio 1.1
row "click on play to stream started (MP3)" click_to_stream_ms ms max 20
row "CPU playing MP3, % of a core (/proc stat)" cpu_pct % ratio 1.1
row "CPU playing MP3, % of a core (schedstat)" cpu_precise_pct % ratio 1.1
echo
echo "CPU while playing (player and engine together), per second played: utime + stime from /proc/<pid>/stat"
echo "(10 ms ticks), and the scheduler's nanoseconds from /proc/<pid>/task/*/schedstat (exact; the limit's"
echo "verdict should be read on this one when the two differ). Medians of $cpu_runs plays of ${seconds} s:"
echo "  in-process: $(figure inproc cpu_precise_s) s CPU over $(figure inproc played_s) s;" \
    "engine: player $(figure engine cpu_precise_player_s) s + engine process $(figure engine cpu_precise_engine_s) s" \
    "over $(figure engine played_s) s"

echo "Every value: $(wc -l <"$results") lines in the results; RESULTS_COPY=<file> keeps them."
if [ -n "${RESULTS_COPY:-}" ]; then cp "$results" "$RESULTS_COPY"; fi
exit 0
