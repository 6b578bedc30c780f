#!/usr/bin/env bash
# Wake-ups a second, thread by thread, of the player's side of the media layer and of the
# engine while each of an MP3, an Ogg Vorbis and a film (H.264 + AAC in MP4) plays into a
# private PulseAudio null sink. The player's side is bench_engine (the engine layer with its
# sound output and watchdog, no window: the window's status poll adds its own tick).
#
#   bench/wakeups.sh [BUILD_DIR] [SECONDS]      (default build/release, 20 s)
#
# A wake-up is a context switch (voluntary + involuntary, /proc/<pid>/task/<tid>/status),
# counted over SECONDS from 3 s into the play; threads are read every 0.2 s, so that one that
# ends in the window still counts. Threads of one name are summed. Each play's CPU follows,
# player and engine, over the whole play.
set -euo pipefail

build=${1:-build/release}
seconds=${2:-20}
bench=$build/bench/bench_engine
[ -x "$bench" ] || { echo "build $bench first (cmake --build $build -j2 --target bench_engine)" >&2; exit 2; }

source "$(dirname "$0")/private-sound.sh"

length=$((seconds + 8))
gst-launch-1.0 -q audiotestsrc freq=440 volume=0.5 samplesperbuffer=4410 num-buffers=$((length * 10)) ! \
    audio/x-raw,rate=44100,channels=2 ! audioconvert ! lamemp3enc ! xingmux ! filesink location="$work/tone.mp3"
gst-launch-1.0 -q audiotestsrc freq=440 volume=0.5 samplesperbuffer=4410 num-buffers=$((length * 10)) ! \
    audio/x-raw,rate=44100,channels=2 ! audioconvert ! vorbisenc ! oggmux ! filesink location="$work/tone.ogg"
gst-launch-1.0 -q videotestsrc num-buffers=$((length * 25)) ! video/x-raw,width=640,height=360,framerate=25/1 ! \
    x264enc speed-preset=ultrafast ! mux. audiotestsrc freq=440 samplesperbuffer=4410 num-buffers=$((length * 10)) ! \
    audio/x-raw,rate=44100,channels=2 ! audioconvert ! avenc_aac ! mp4mux name=mux ! filesink location="$work/film.mp4"

for file in tone.mp3 tone.ogg film.mp4; do
    "$bench" engine cpu "$work/$file" "$length" >"$work/out.txt" 2>/dev/null &
    player=$!
    echo "== $file"
    python3 - "$player" "$seconds" <<'PY'
import os, sys, time
player, seconds = int(sys.argv[1]), float(sys.argv[2])

def children(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return [int(c) for c in f.read().split()]
    except OSError:
        return []

def read(pid):
    counts = {}
    try:
        tids = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return counts
    for tid in tids:
        try:
            with open("/proc/%d/task/%s/status" % (pid, tid)) as f:
                text = f.read()
        except OSError:
            continue
        fields = dict(line.split(":\t", 1) for line in text.splitlines() if ":\t" in line)
        switches = int(fields["voluntary_ctxt_switches"]) + int(fields["nonvoluntary_ctxt_switches"])
        counts[tid] = (fields["Name"].strip(), switches)
    return counts

time.sleep(3)
engine = next(iter(children(player)), None)  # the engine is its only child
procs = {"player": player, "engine": engine}
first, last = {}, {}
end = time.monotonic() + seconds
while time.monotonic() < end:
    for role, pid in procs.items():
        if pid is None:
            continue
        for tid, (name, n) in read(pid).items():
            first.setdefault((role, tid), (name, n))
            last[(role, tid)] = (name, n)
    time.sleep(0.2)
by_name = {}
for key, (name, n) in last.items():
    role = key[0]
    if role == "player" and key[1] == str(player):
        name = "main thread"
    elif role == "engine" and key[1] == str(engine):
        name = "main thread"
    by_name[(role, name)] = by_name.get((role, name), 0) + n - first[key][1]
total = {}
for (role, name), n in sorted(by_name.items()):
    if n:
        print("%-7s %-24s %6.2f /s" % (role, name, n / seconds))
    total[role] = total.get(role, 0) + n
for role, n in total.items():
    print("%-7s %-24s %6.2f /s" % (role, "(all)", n / seconds))
PY
    wait "$player" || true
    # CPU over the whole play (the bench's own schedstat reading), in % of a core.
    awk '/^cpu_precise_(player|engine)_s/ { cpu[$1] = $2 } /^played_s/ { wall = $2 }
        END { if (wall) printf "cpu     player %.3f %%, engine %.3f %% of a core\n",
            100 * cpu["cpu_precise_player_s"] / wall, 100 * cpu["cpu_precise_engine_s"] / wall }' "$work/out.txt"
done
