# Sourced by the benchmark scripts: a scratch folder ($work), removed at the end, holding a
# private PulseAudio with a null sink, so that every figure includes real sound output and no
# desktop's server is touched. PULSE_SERVER points at it for everything started afterwards.
work=$(mktemp -d)
server_pid=""
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -m 700 "$work/run"
XDG_RUNTIME_DIR=$work/run HOME=$work/run pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit -n \
    --load="module-null-sink sink_name=bench" --load=module-native-protocol-unix >/dev/null 2>&1 &
server_pid=$!
export PULSE_SERVER=unix:$work/run/pulse/native
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl info >/dev/null || { echo "the private sound server did not start" >&2; exit 1; }
