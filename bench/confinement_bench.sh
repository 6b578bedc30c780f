#!/usr/bin/env bash
# The engine's confinement beside none, in one run: start-up, first and later opens, CPU while
# playing an MP3. Alternates the two ways RUNS times and prints the medians and their ratios.
# Usage: bench/confinement_bench.sh [BUILD_DIR] [RUNS]   (default build/release, 7 runs)
set -euo pipefail

build=${1:-build/release}
runs=${2:-7}
bench=$build/bench/bench_confinement
[ -x "$bench" ] || { echo "build $bench first (cmake --build $build --target bench_confinement)"; exit 1; }
seconds=${SECONDS_PLAYED:-10}

source "$(dirname "$0")/private-sound.sh"

gst-launch-1.0 -q audiotestsrc freq=440 volume=0.5 samplesperbuffer=4410 num-buffers=$((seconds * 10 + 40)) ! \
    audio/x-raw,rate=44100,channels=2 ! audioconvert ! lamemp3enc ! xingmux ! filesink location="$work/tone.mp3"

for i in $(seq "$runs"); do
    for way in plain confined; do
        "$bench" "$way" "$work/tone.mp3" 20 "$seconds" | sed "s/^/$way /" >>"$work/figures"
    done
done

python3 - "$work/figures" <<'PY'
import statistics, sys
figures = {}
for line in open(sys.argv[1]):
    way, name, value = line.split()
    figures.setdefault(name, {}).setdefault(way, []).append(float(value))
print("%-12s %24s %24s %7s  (medians of %d runs, min-max)" % ("figure", "plain", "confined", "ratio",
                                                           len(figures["start"]["plain"])))
def cell(values):
    return "%8.3f (%.2f-%.2f)" % (statistics.median(values), min(values), max(values))
for name in ("start", "confine", "first-open", "later-opens", "cpu"):
    plain = statistics.median(figures[name]["plain"])
    confined = statistics.median(figures[name]["confined"])
    unit = "%" if name == "cpu" else "ms"
    ratio = "%.3f" % (confined / plain) if plain > 0 else "-"
    print("%-12s %24s %-2s %24s %-2s %7s" % (name, cell(figures[name]["plain"]), unit,
                                          cell(figures[name]["confined"]), unit, ratio))
PY
