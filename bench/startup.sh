#!/usr/bin/env bash
# Start to first paint: the player beside a bare Qt window built in the same tree.
# Runs a private Xvfb with openbox, starts each program RUNS times (alternating) and
# reports the medians and their ratio. Both windows paint the skin's blue at the same spot.
#
#   bench/startup.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build=${1:-build/release}
runs=${2:-21}
probe=$build/bench/tk_bench_firstpaint
bare=$build/bench/tk_bench_barewindow
player=$build/src/tonekasteel
for f in "$probe" "$bare" "$player"; do
    [ -x "$f" ] || { echo "missing $f: build first (make build)" >&2; exit 2; }
done

tmp=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$tmp"' EXIT
exec 3>"$tmp/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.05; done
export DISPLAY=:$(head -n1 "$tmp/display")
openbox >/dev/null 2>&1 &
sleep 1
export XDG_RUNTIME_DIR=$tmp QT_QPA_PLATFORM=xcb

# A point inside the skin (client (100, 100) under an 18-pixel menu bar), blue in both.
x=687 y=253 blue=0b05ff
median() { sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
: >"$tmp/bare"; : >"$tmp/menu"; : >"$tmp/player"
for i in $(seq "$runs"); do
    "$probe" $x $y $blue 5000 -- "$bare" >>"$tmp/bare"
    "$probe" $x $y $blue 5000 -- "$bare" --menu >>"$tmp/menu"
    "$probe" $x $y $blue 5000 -- "$player" >>"$tmp/player"
done
b=$(median <"$tmp/bare"); m=$(median <"$tmp/menu"); p=$(median <"$tmp/player")
echo "start to first paint, median of $runs runs:"
echo "  bare Qt window ${b} ms, bare Qt window with a menu bar ${m} ms, player ${p} ms"
awk -v p="$p" -v b="$b" -v m="$m" 'BEGIN { printf "ratio player / bare window: %.2f, player / bare window with a menu bar: %.2f\n", p / b, p / m }'
