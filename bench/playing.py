#!/usr/bin/env python3
"""What playing costs, how quickly the sound follows the play and stop buttons, and what the
engine weighs after a film, beside other players on the same files and the same sound
server: Audacious without its window (`audacious -H`), gst-play-1.0 and mpv, on PulseAudio
and on PipeWire (with its pulse server).

    python3 bench/playing.py [BUILD_DIR]          (default build/release)

Audacious and mpv are measured here only; they are not the player's dependencies. Install
them for the bench with `apt-get install -y --no-install-recommends audacious mpv`; a peer
that is not installed is left out.

Settable through the environment (defaults in brackets):
    ROUNDS [3]            rounds per sound server; in each the programs take turns on each
                          file, and the one that goes first changes every round
    SECONDS_PLAYED [10]   seconds of each measured play, from the stream's start at the
                          server (the files last 5 s longer)
    CLICKS [6]            play / stop clicks per round for the click figures; every other
                          one follows a fresh open of the file, the rest a stop
    CLICK_MEDIA [mp3]     mp3 or wav: the file those clicks play
    SERVERS [pulseaudio,pipewire]   the sound servers, in this order
    FILES [mp3,flac,wav,ogg,film]   the files played for the CPU and wake-up figures
    RESULTS_COPY          a file to keep every raw value in ("figure value" lines)
    PLAYER_NO_SHM         1: the player's libpulse is told `enable-shm = no` (through its own
                          PULSE_CLIENTCONFIG), to see what the shared memory blocks cost

The method and the figures are in bench/README.md.
"""

import array
import math
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import floor  # noqa: E402  (the X driver, the sound server's stream events, the player's handling)
from floor import dk  # noqa: E402  (the end-to-end tests' private desktop and player driver)


def env_int(name, default):
    return int(os.environ.get(name, default))


ROUNDS = env_int("ROUNDS", 3)
SECONDS_PLAYED = env_int("SECONDS_PLAYED", 10)
CLICKS = env_int("CLICKS", 6)
CLICK_MEDIA = os.environ.get("CLICK_MEDIA", "mp3")
SERVERS = [s for s in os.environ.get("SERVERS", "pulseaudio,pipewire").split(",") if s]
ALL_FILES = ("mp3", "flac", "wav", "ogg", "film")
FILES = tuple(f for f in os.environ.get("FILES", ",".join(ALL_FILES)).split(",") if f)
PROGRAMS = ("player", "audacious", "gstplay", "mpv")
PEER_COMMANDS = {"audacious": lambda path: ["audacious", "-H", path],
                 "gstplay": lambda path: ["gst-play-1.0", "--no-interactive", "-q", "--videosink=fakesink", path],
                 # Its pictures are not decoded, as neither the player nor Audacious decodes them.
                 "mpv": lambda path: ["mpv", "--no-config", "--no-terminal", "--no-video", "--ao=pulse", path]}
LABELS = {"player": "player + engine", "audacious": "audacious -H", "gstplay": "gst-play-1.0", "mpv": "mpv",
          "pulseaudio": "PulseAudio", "pipewire": "PipeWire (pulse server)",
          "mp3": "MP3", "flac": "FLAC", "wav": "WAV", "ogg": "Ogg Vorbis", "film": "film (H.264 + AAC MP4)"}
PLAYER_NO_SHM = os.environ.get("PLAYER_NO_SHM") == "1"
# The goals, set on PulseAudio (PipeWire's figures are shown beside them).
WAKEUPS_GOAL = 2.5  # wake-ups a second of the player and its engine together, on each file
CPU_GOAL_AUDACIOUS = 0.8  # at most this times Audacious's CPU, on each file
CLICK_TO_SOUND_GOAL_MS = 10  # after an open, and after a stop
STOP_TO_SILENCE_GOAL_MS = 50
RSS_GOAL = 1.1  # the engine after a film, a stop and the next open, against a fresh engine's
MIB = 1024 * 1024
FILM_PLAYED_S = 5  # how long the film plays before the stop of the memory figure
LOUD = 0.05  # RMS of a 5 ms block that counts as sound; the tone's is 0.35, silence's 0
BLOCK_S = 0.005
AFTER_CLICK_S = 3.0  # how long after a click on play the recording is searched for sound
AFTER_STOP_S = 2.0  # and after a click on stop for the last sound (the buffer holds 1 s)


# ---------------------------------------------------------------------------------------
# Every thread's CPU and wake-ups, with its name


def _comm(pid, tid):
    with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
        return f.read().strip()


def _thread_reading(pid, tid, role):
    base = "/proc/%d/task/%s/" % (pid, tid)
    with open(base + "schedstat") as f:
        cpu = int(f.read().split()[0])
    switches = preempted = 0
    with open(base + "status") as f:
        for line in f:
            if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                switches += int(line.split()[1])
                if line.startswith("non"):
                    preempted = int(line.split()[1])
    comm = _comm(pid, tid)
    if str(tid) == str(pid):
        name = "main (%s)" % comm
    elif role == "player" and comm == _comm(pid, pid):
        # The player names none of its own threads; of those that keep the program's name
        # only the sound output's loop runs while a file plays (Qt's and GLib's threads
        # have names of their own).
        name = "sound output"
    else:
        # GStreamer names a streaming thread after its element, whose number grows with
        # every open ("mpegaudioparse0", "mpegaudioparse2"): the same thread in each play.
        name = re.sub(r"\d+(?=:|$)", "#", comm)
    return (cpu, switches, preempted), name


# The calls a thread is found waiting in, by number (x86-64), to tell apart threads that
# share a name.
WAITS = {0: "read", 7: "poll", 202: "futex", 232: "epoll_wait", 271: "ppoll", 230: "nanosleep"}


def _waiting_in(pid, tid):
    """The system call a thread is in now (it sleeps in it, or is about to), or None."""
    try:
        with open("/proc/%d/task/%s/syscall" % (pid, tid)) as f:
            first = f.read().split()[0]
    except (OSError, IndexError):
        return None
    return WAITS.get(int(first), "call " + first) if first.lstrip("-").isdigit() else None


class Threads:
    """The scheduler's nanoseconds on a CPU and the context switches (voluntary +
    involuntary: one per wake-up, and one per preemption) of every thread of some processes,
    over a stretch of time, thread by thread. Each thread is read every 0.2 s, since the
    kernel forgets an ended thread's counts: one born in the stretch counts from 0, one that
    ends in it loses at most its last 0.2 s.

    Threads of one process that share a name (GStreamer's audio sink starts its writing
    thread from the queue's streaming thread, `aqueue:src`, and it keeps that name) are told
    apart by the call each is most often found waiting in (the sink's writer in poll, the
    queue's thread in futex)."""

    def __init__(self, roles):
        self.roles = roles  # () -> {pid: role}
        self.first, self.last, self.names, self.role_of = {}, {}, {}, {}
        self.waits = {}  # (pid, tid) -> {call: times found in it}
        self._read(self.first)
        self.last = dict(self.first)
        self.t0 = self.t1 = time.monotonic()

    def _read(self, into):
        for pid, role in self.roles().items():
            for tid in floor.tasks(pid):
                try:
                    counts, name = _thread_reading(pid, tid, role)
                except (OSError, ValueError, IndexError):
                    continue
                into[(pid, tid)] = counts
                self.names[(pid, tid)] = name
                self.role_of[(pid, tid)] = role
                call = _waiting_in(pid, tid)
                if call:
                    seen = self.waits.setdefault((pid, tid), {})
                    seen[call] = seen.get(call, 0) + 1

    def run_until(self, deadline):
        while True:
            self._read(self.last)
            self.t1 = time.monotonic()
            left = deadline - time.monotonic()
            if left <= 0:
                return
            time.sleep(min(0.2, left))

    def _delta(self, key):
        before = self.first.get(key, (0, 0, 0))
        return tuple(now - then for then, now in zip(before, self.last[key]))

    def per_second(self):
        """(CPU in % of one core, context switches a second, of which involuntary) of all the
        threads together."""
        span = self.t1 - self.t0
        cpu, switches, preempted = (sum(self._delta(k)[i] for k in self.last) for i in range(3))
        return cpu / 1e9 / span * 100, switches / span, preempted / span

    def by_name(self):
        """{(role, thread name): (% of a core, wake-ups a second, of which preempted, how
        many threads)}, threads of one name summed (only those that ran in the stretch are
        counted as threads)."""
        span = self.t1 - self.t0
        out = {}
        shared = {}
        for key in self.last:
            shared.setdefault((key[0], self.names[key]), []).append(key)
        for key in self.last:
            cpu, switches, preempted = self._delta(key)
            label = self.names[key]
            if len(shared[(key[0], label)]) > 1 and self.waits.get(key):
                seen = self.waits[key]
                label += " [in %s]" % max(seen, key=seen.get)
            name = (self.role_of[key], label)
            c, s, p, n = out.get(name, (0.0, 0.0, 0.0, 0))
            out[name] = (c + cpu / 1e9 / span * 100, s + switches / span, p + preempted / span,
                         n + (1 if cpu or switches else 0))
        return out


# ---------------------------------------------------------------------------------------
# The sound server, PulseAudio or PipeWire, on a private desktop


class SoundDesktop(dk.Desktop):
    """The end-to-end tests' private desktop (Xvfb, openbox) with a private session bus and
    either PulseAudio or PipeWire with its session manager and pulse server; a null sink
    "test" is the default sink in both."""

    def __init__(self, log_dir, server):
        super().__init__(log_dir)
        self.server = server

    def _start_sound(self):
        # A session bus as on a desktop (PipeWire needs one; Audacious and the player offer
        # themselves on it); the accessibility bridge stays off as in the other figures.
        self._start_bus()
        self.env.pop("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", None)
        self.env["NO_AT_BRIDGE"] = "1"
        if self.server == "pulseaudio":
            super()._start_sound()
            return
        runtime = self.env["XDG_RUNTIME_DIR"]
        self._spawn(["pipewire"], "pipewire")
        dk.wait_until(lambda: os.path.exists(os.path.join(runtime, "pipewire-0")), 20, 0.05,
                      "pipewire's socket")
        self._spawn(["wireplumber"], "wireplumber")
        self._spawn(["pipewire-pulse"], "pipewire-pulse")

        def answers():
            r = subprocess.run(["pactl", "info"], env=self.env, capture_output=True, timeout=10)
            return r.returncode == 0
        dk.wait_until(answers, 20, 0.1, "PipeWire's pulse server to answer")
        self.run(["pactl", "load-module", "module-null-sink", "sink_name=test"])
        self.run(["pactl", "set-default-sink", "test"])
        # The session manager makes the new sink the default a moment later.
        dk.wait_until(lambda: "Default Sink: test" in self.run(["pactl", "info"]), 20, 0.05,
                      "the null sink to become the default")

    def server_pids(self):
        names = ("pulseaudio", "pipewire", "wireplumber", "pipewire-pulse")
        return [p.pid for p in self.procs if p.args[0] in names]


class RecordingTrouble(Exception):
    pass


class Monitor:
    """The null sink's monitor, recorded with a short latency (parecord on PulseAudio,
    pw-record on PipeWire, which unlike parecord through PipeWire's pulse server misses no
    play) and read on a thread of its own that stamps every piece as it arrives. The sink
    mixes a block at a time (about 10 ms on PulseAudio, 5 ms on PipeWire with this
    recorder), ahead, for the time the block then takes to play, and the monitor hands the
    block on at once; so a piece's first sample is due to be heard when the piece arrives,
    less the delivery delay. A sample's moment is its place in the recording counted from
    the least delayed piece around it: the moment it is due to leave the server."""

    RATE = 44100
    # The capture latency asked for. PulseAudio's null sink then mixes in blocks about that
    # long; PipeWire's graph runs in 5 ms quanta for a 10 ms recording already, and its
    # recorder loses stretches of sound (see blocks()) more often when asked for 5 ms.
    LATENCY_MS = {"pulseaudio": 5, "pipewire": 10}

    def __init__(self, desktop, server, register):
        if server == "pipewire":
            # pw-record writes its samples to a pipe through stdio's 4 KiB buffer (46 ms of
            # this recording); unbuffered, they come as the graph hands them over.
            args = ["stdbuf", "-o0", "pw-record", "--target", "test", "-P", "{ stream.capture.sink=true }",
                    "--rate", str(self.RATE), "--channels", "1", "--format", "s16", "--latency", "%dms" % self.LATENCY_MS[server], "-"]
        else:
            args = ["parecord", "--raw", "-d", "test.monitor", "--format=s16le", "--rate=%d" % self.RATE,
                    "--channels=1", "--latency-msec=%d" % self.LATENCY_MS[server]]
        self.buf = bytearray()
        self.header = None  # bytes before the first sample (none from either recorder as used here)
        self.lateness = None  # set by blocks()
        self.pieces = []  # (arrival, samples received before it)
        self.lock = threading.Lock()
        self.proc = subprocess.Popen(args, env=desktop.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, bufsize=0, preexec_fn=dk.die_with_parent)
        register(self.proc)
        self.thread = threading.Thread(target=self._pump, daemon=True)
        self.thread.start()
        dk.wait_until(lambda: self.samples() > self.RATE // 10, 10, 0.02, "the monitor to deliver sound")

    def _pump(self):
        fd = self.proc.stdout.fileno()
        while True:
            chunk = os.read(fd, 65536)
            stamp = time.monotonic()
            if not chunk:
                return
            with self.lock:
                self.buf += chunk
                if self.header is None:
                    if len(self.buf) < 64:
                        continue
                    self.header = self._header_length(bytes(self.buf[:4096]))
                    before = 0
                else:
                    before = (len(self.buf) - len(chunk) - self.header) // 2
                self.pieces.append((stamp, before))

    @staticmethod
    def _header_length(head):
        if not head.startswith(b"RIFF"):
            return 0
        at = 12
        while at + 8 <= len(head):
            size = int.from_bytes(head[at + 4:at + 8], "little")
            if head[at:at + 4] == b"data":
                return at + 8
            at += 8 + size + (size & 1)
        raise RuntimeError("the recorder's WAV header has no data chunk in its first 4 KiB")

    def samples(self):
        with self.lock:
            return 0 if self.header is None else (len(self.buf) - self.header) // 2

    def stop(self):
        dk.stop_process(self.proc, grace=2)
        self.thread.join(5)

    def _origin(self, since, until):
        """The moment sample 0 was due, from the least delayed piece that arrived between
        two moments; None when none did."""
        with self.lock:
            near = [t - n / self.RATE for t, n in self.pieces if since <= t <= until]
        return min(near) if near else None

    def _due(self, n):
        """The moment sample n was due to leave the server, counted from the least delayed
        piece among those that hold the samples around it. The pieces are picked by their
        place in the recording, not by their time, so that a stretch of sound the recorder
        lost earlier (PipeWire's now and then does, and then runs late) does not move it."""
        lo, hi = n - int(0.2 * self.RATE), n + int(0.3 * self.RATE)
        with self.lock:
            near = [t - c / self.RATE for t, c in self.pieces if lo <= c <= hi]
        return min(near) + n / self.RATE if near else None

    def blocks(self, start, seconds):
        """(first sample, RMS of each 5 ms block) of `seconds` of recording from the sample
        due at the moment `start`. Raises RecordingTrouble when the recorder stops
        delivering. Sets `lateness` to how much later the recording's end runs than its
        start (a stretch lost in between)."""
        end = start + seconds
        try:
            dk.wait_until(lambda: self.pieces and self.pieces[-1][0] > end + 0.3, seconds + 10, 0.05,
                          "the recording")
        except TimeoutError:
            raise RecordingTrouble("the recorder stopped delivering")
        a, b = self._origin(start - 0.2, start + 0.3), self._origin(end - 0.3, end + 0.3)
        if a is None:
            raise RecordingTrouble("no recording around a click")
        self.lateness = None if b is None else b - a
        first = max(0, int((start - a) * self.RATE))
        step = int(BLOCK_S * self.RATE)
        count = int(seconds / BLOCK_S)
        with self.lock:
            raw = bytes(self.buf[self.header + first * 2:self.header + (first + step * count) * 2])
        samples = array.array("h")
        samples.frombytes(raw[:len(raw) // 2 * 2])
        out = []
        for b in range(len(samples) // step):
            part = samples[b * step:(b + 1) * step]
            out.append(math.sqrt(sum(x * x for x in part) / len(part)) / 32768.0)
        return first, out

    def first_sound_after(self, moment):
        """Seconds from `moment` to the start of the first loud block, or None."""
        first, rms = self.blocks(moment, AFTER_CLICK_S)
        for i, level in enumerate(rms):
            if level > LOUD:
                return self._due(first + i * int(BLOCK_S * self.RATE)) - moment
        return None

    def silence_after(self, moment):
        """Seconds from `moment` to the end of the last loud block within AFTER_STOP_S."""
        first, rms = self.blocks(moment, AFTER_STOP_S)
        loud = [i for i, level in enumerate(rms) if level > LOUD]
        if not loud:
            return 0.0
        return self._due(first + (loud[-1] + 1) * int(BLOCK_S * self.RATE)) - moment


# ---------------------------------------------------------------------------------------
# The bench


class Playing(floor.Floor):
    def __init__(self, build):  # not Floor.__init__, which wants the start-up bench's programs
        self.build = build
        self.player_bin = os.path.join(build, "src", "tonekasteel")
        for path in (self.player_bin, os.path.join(build, "src", "tonekasteel-engine")):
            if not os.access(path, os.X_OK):
                sys.exit("missing %s: build first (cmake --preset release && cmake --build --preset release "
                         "--target tonekasteel tonekasteel-engine)" % path)
        needed = ["gst-play-1.0", "pactl", "parecord", "dbus-daemon"]
        if "pipewire" in SERVERS:
            needed += ["pipewire", "wireplumber", "pipewire-pulse", "pw-record", "stdbuf"]
        for program in needed:
            if not shutil.which(program):
                sys.exit("missing %s (scripts/install-deps)" % program)
        # The peers measured only: one that is not installed is left out, and said so.
        self.programs = tuple(p for p in PROGRAMS if p == "player" or shutil.which(PEER_COMMANDS[p]("")[0]))
        for program in sorted(set(PROGRAMS) - set(self.programs)):
            print("%s is not installed: left out (apt-get install -y --no-install-recommends %s; it is "
                  "measured here only)" % (program, PEER_COMMANDS[program]("")[0]), flush=True)
        self.work = tempfile.mkdtemp(prefix="tkp-")
        self.desktop = self.x = self.sound = self.monitor = None
        self.procs, self.players, self.engines = [], [], set()
        self.results, self.notes = [], []
        self.threads = {}  # (server, program, file) -> [by_name() of each play]
        self.server = None

    def start_server(self, server):
        self.server = server
        self.desktop = SoundDesktop(os.path.join(self.work, "logs-" + server), server)
        self.desktop.start()
        self.x = floor.X(self.desktop.display)
        self.sound = floor.SinkInputs(self.desktop.env, self.procs.append)

    def stop_server(self):
        for player in list(self.players):
            self.end_player(player)
        for proc in reversed(self.procs):
            dk.stop_process(proc, grace=2)
        self.procs = []
        self.x.close()
        self.x = None
        self.desktop.stop()
        self.desktop = None

    def cleanup(self):
        if self.monitor:
            self.monitor.stop()
        super().cleanup()

    def make_media(self):
        n = SECONDS_PLAYED + 5
        print("making media (%d s each) ..." % n, flush=True)
        folder = os.path.join(self.work, "m")
        os.mkdir(folder)
        tone = ("audiotestsrc freq=440 volume=0.5 samplesperbuffer=4410 num-buffers=%d ! "
                "audio/x-raw,rate=44100,channels=2 ! audioconvert" % (n * 10))
        self.media = {"mp3": os.path.join(folder, "t.mp3"), "flac": os.path.join(folder, "t.flac"),
                      "wav": os.path.join(folder, "t.wav"), "ogg": os.path.join(folder, "t.ogg"),
                      "film": os.path.join(folder, "f.mp4")}
        pipelines = {
            "mp3": tone + " ! lamemp3enc ! xingmux ! filesink location=OUT",
            "flac": tone + " ! flacenc ! filesink location=OUT",
            "wav": tone + " ! wavenc ! filesink location=OUT",
            "ogg": tone + " ! vorbisenc ! oggmux ! filesink location=OUT",
            "film": "videotestsrc horizontal-speed=2 num-buffers=%d ! "
                    "video/x-raw,width=640,height=360,framerate=25/1 ! x264enc speed-preset=faster ! "
                    "queue ! mux. %s ! avenc_aac ! queue ! mux. mp4mux name=mux ! filesink location=OUT"
                    % (n * 25, tone),
        }
        for name, pipeline in pipelines.items():
            if name not in FILES and name not in ("film", CLICK_MEDIA):
                continue
            subprocess.run(["gst-launch-1.0", "-q"] + pipeline.replace("OUT", self.media[name]).split(),
                           check=True, timeout=600, stdout=subprocess.DEVNULL)

    # -- the player, driven as a user drives it

    def start_player(self):
        changes = None
        if PLAYER_NO_SHM:
            conf = os.path.join(self.work, "player-client.conf")
            with open(conf, "w") as f:
                f.write("enable-shm = no\n")
            changes = {"PULSE_CLIENTCONFIG": conf}
        player = dk.Player(self.desktop, self.player_bin, os.path.join(self.work, "player-%d.log" % len(self.results)),
                           env_changes=changes)
        player.first_open = True
        player.engine = None
        self.players.append(player)
        player.origin = player.client_origin()
        return player

    def open(self, player, path):
        """Opens a file through the dialog. The sound stream is the player's own, made at
        each play and dropped at each stop: there is nothing at the server to wait for at an
        open, so the open is given a moment."""
        player.open_file(path)
        dk.wait_until(lambda: self.engine_pid(player), 10, 0.05, "the engine process")
        # The hot areas take clicks from the status poll's next tick (once a second).
        time.sleep(1.5 if player.first_open else 1.0)
        player.first_open = False
        # An engine that a film had grown is replaced once the film is closed: the figures
        # are the serving engine's.
        dk.wait_until(lambda: len(dk.engine_children(player.pid)) == 1, 10, 0.05, "one engine")
        self.engine_pid(player)

    def stop_stamped(self, player):
        self.x.move(*self.hot(player, floor.STOP_HOT))
        clicked = self.x.click()
        self.sound.wait_corked(player.pid)  # the player drops its stream at a stop
        return clicked

    # -- CPU and wake-ups while playing

    def measure(self, roles, program, name):
        playing = Threads(roles)
        server = Threads(lambda: {pid: "server" for pid in self.desktop.server_pids()})
        deadline = time.monotonic() + SECONDS_PLAYED
        while time.monotonic() < deadline:
            step = min(time.monotonic() + 1.0, deadline)
            playing.run_until(step)
            server.run_until(step)
        cpu, wakeups, preempted = playing.per_second()
        server_cpu, server_wakeups, _ = server.per_second()
        key = "%s_%s_%s" % (self.server, program, name)
        self.record("cpu_pct_" + key, cpu)
        self.record("wakeups_per_s_" + key, wakeups)
        self.record("preempted_per_s_" + key, preempted)
        self.record("server_cpu_pct_" + key, server_cpu)
        self.record("server_wakeups_per_s_" + key, server_wakeups)
        self.threads.setdefault((self.server, program, name), []).append(playing.by_name())
        for (role, thread), (c, s, p, _) in sorted(playing.by_name().items()):
            thread_key = "thread_%s_%s/%s" % (key, role, thread.replace(" ", "_"))
            self.record(thread_key + "_cpu_pct", c)
            self.record(thread_key + "_wakeups_per_s", s)
            self.record(thread_key + "_preempted_per_s", p)
        print("    %-16s %-5s %6.3f %% of a core, %6.1f wake-ups/s (%.1f preempted) (server %.3f %%, %.1f/s)"
              % (LABELS[program], name, cpu, wakeups, preempted, server_cpu, server_wakeups), flush=True)

    def play_player(self, player, name):
        self.open(player, self.media[name])
        self.play(player)
        self.measure(lambda: {player.pid: "player", player.engine: "engine"}, "player", name)
        self.stop(player)

    def play_peer(self, program, name):
        path = self.media[name]
        args = PEER_COMMANDS[program](path)
        launched = time.monotonic()
        proc = self.spawn(args, log=program + ".log")
        if self.sound.wait_running(lambda: proc.pid, launched, 15) is None:
            raise RuntimeError("%s started no stream for %s" % (args[0], path))
        self.measure(lambda: {proc.pid: program}, program, name)
        self.end(proc)
        time.sleep(0.5)

    # -- click on play to the stream and the sound, click on stop to silence

    def clicks(self, player):
        self.monitor = Monitor(self.desktop, self.server, self.procs.append)
        try:
            for number in range(CLICKS):
                # Every other play follows a fresh open (the engine opens the file and
                # decodes its first sound at the play), the others a stop of the same file.
                after = "after_open" if number % 2 == 0 else "after_stop"
                if after == "after_open":
                    self.open(player, self.media[CLICK_MEDIA])
                clicked, running = self.play(player)
                time.sleep(2.0)  # the buffer full and the stream steady
                stopped = self.stop_stamped(player)
                self.record("click_to_stream_ms_" + self.server, (running - clicked) * 1000)
                try:
                    sound = self.monitor.first_sound_after(clicked)
                    late = self.monitor.lateness
                    silence = None if sound is None else self.monitor.silence_after(stopped)
                    if late is not None and abs(late) > 0.015:
                        # Counted from the pieces around the sound itself, not from the click's.
                        self.record("recording_late_ms_" + self.server, late * 1000)
                        self.note("the recording ran late after a click on play on %s (a stretch lost; "
                                  "see recording_late_ms); the sound's moment read from the pieces around "
                                  "it" % LABELS[self.server])
                except RecordingTrouble as trouble:
                    # Neither figure of this click can be read; the recorder is started afresh.
                    self.note("%s on %s; figures of one click left out" % (trouble, LABELS[self.server]))
                    self.monitor.stop()
                    self.procs.remove(self.monitor.proc)
                    self.monitor = Monitor(self.desktop, self.server, self.procs.append)
                    sound = silence = None
                else:
                    if sound is None:
                        self.note("no sound recorded within %.0f s of a click on play (%s)"
                                  % (AFTER_CLICK_S, LABELS[self.server]))
                if sound is not None:
                    self.record("click_to_sound_ms_" + self.server, sound * 1000)
                    self.record("click_to_sound_ms_%s_%s" % (self.server, after), sound * 1000)
                    self.record("stop_to_silence_ms_" + self.server, silence * 1000)
                fmt = lambda x: "-" if x is None else "%.0f" % (x * 1000)  # noqa: E731
                print("    %s: click to stream %.1f ms, to sound %s ms; stop to silence %s ms" % (
                    after.replace("_", " "), (running - clicked) * 1000, fmt(sound), fmt(silence)), flush=True)
                time.sleep(1.0)
        finally:
            self.monitor.stop()
            self.procs.remove(self.monitor.proc)
            self.monitor = None

    # -- the engine's memory after a film

    def engine_memory(self, player):
        """In a player that has opened nothing yet: the engine's RSS (and its anonymous memory) after the first
        open of the MP3, a fresh engine's; then the film opened, played FILM_PLAYED_S s and
        stopped, 3 s to settle, the MP3 opened again, and the engine read again 2 s later. An
        engine replaced meanwhile is the one read (the player then has one engine again)."""
        self.open(player, self.media["mp3"])
        time.sleep(1.0)
        fresh = self.engine_pid(player)
        fresh_rss, fresh_anon = floor.rss(fresh), floor.anonymous(fresh)
        self.open(player, self.media["film"])
        self.play(player)
        time.sleep(FILM_PLAYED_S)
        played = floor.rss(self.engine_pid(player))
        self.stop(player)
        time.sleep(3.0)
        self.open(player, self.media["mp3"])
        time.sleep(1.0)
        after = self.engine_pid(player)
        after_rss, after_anon = floor.rss(after), floor.anonymous(after)
        self.record("engine_rss_mib_fresh_" + self.server, fresh_rss / MIB)
        self.record("engine_rss_mib_film_playing_" + self.server, played / MIB)
        self.record("engine_rss_mib_after_film_" + self.server, after_rss / MIB)
        self.record("engine_anon_mib_fresh_" + self.server, fresh_anon / MIB)
        self.record("engine_anon_mib_after_film_" + self.server, after_anon / MIB)
        self.record("engine_replaced_" + self.server, 1.0 if after != fresh else 0.0)
        print("    engine RSS: fresh after the MP3 %.1f MiB; playing the film %.1f MiB; after the film, a stop "
              "and the MP3 %.1f MiB (%s engine); anonymous %.1f / %.1f MiB" % (
                  fresh_rss / MIB, played / MIB, after_rss / MIB, "a new" if after != fresh else "the same",
                  fresh_anon / MIB, after_anon / MIB), flush=True)

    # -- one sound server

    def run_server(self, server):
        print("%s: starting a private desktop and sound server" % LABELS[server], flush=True)
        self.start_server(server)
        try:
            for number in range(1, ROUNDS + 1):
                # A player of its own each round, for a fresh engine to weigh.
                player = self.start_player()
                time.sleep(floor.SETTLE)
                turn = (number - 1) % len(self.programs)
                order = self.programs[turn:] + self.programs[:turn]
                print("  round %d of %d (%s first), load average %s" % (
                    number, ROUNDS, LABELS[order[0]], floor.load_average()), flush=True)
                self.engine_memory(player)
                for name in FILES:
                    for program in order:
                        if program == "player":
                            self.play_player(player, name)
                        else:
                            self.play_peer(program, name)
                self.clicks(player)
                self.end_player(player)
        finally:
            self.stop_server()

    # -- the tables

    def report(self):
        v = lambda f: self.values(f)  # noqa: E731
        peers = [p for p in self.programs if p != "player"]

        def cell(values, fmt):
            if not values:
                return "-"
            mid = fmt % statistics.median(values)
            if len(values) > 1:
                mid += " (%s-%s)" % (fmt % min(values), fmt % max(values))
            return mid

        def by_program(figure, name, fmt):
            values = {p: v(figure % (server, p, name)) for p in self.programs}
            return values, [cell(values[p], fmt) for p in self.programs]

        for server in SERVERS:
            rows = []
            for name in FILES:
                w, cells = by_program("wakeups_per_s_%s_%s_%s", name, "%.1f")
                if w["player"]:
                    ok = statistics.median(w["player"]) <= WAKEUPS_GOAL
                    rows.append(["wake-ups a second, %s" % LABELS[name]] + cells
                                + ["<= %.1f" % WAKEUPS_GOAL, "pass" if ok else "FAIL"])
                    _, cells = by_program("preempted_per_s_%s_%s_%s", name, "%.1f")
                    rows.append(["  of them involuntary"] + cells + ["none", ""])
            for name in FILES:
                cpu, cells = by_program("cpu_pct_%s_%s_%s", name, "%.2f")
                if not cpu["player"]:
                    continue
                goal, verdict = "<= %.1f x audacious" % CPU_GOAL_AUDACIOUS, ""
                if cpu.get("audacious"):
                    ratio = statistics.median(cpu["player"]) / statistics.median(cpu["audacious"])
                    goal += " (%.2f)" % ratio
                    verdict = "pass" if ratio <= CPU_GOAL_AUDACIOUS else "FAIL"
                rows.append(["CPU, %s (%% of a core)" % LABELS[name]] + cells + [goal, verdict])
            for name in FILES:
                _, cells = by_program("server_cpu_pct_%s_%s_%s", name, "%.2f")
                if v("server_cpu_pct_%s_player_%s" % (server, name)):
                    rows.append(["sound server's CPU meanwhile, %s (%%)" % LABELS[name]] + cells + ["none", ""])
            dash = ["-"] * len(peers)
            for figure, label, limit in (
                    ("click_to_stream_ms_%s", "click on play to stream running (ms)", None),
                    ("click_to_sound_ms_%s_after_open", "click on play to sound at the server, after an open (ms)",
                     CLICK_TO_SOUND_GOAL_MS),
                    ("click_to_sound_ms_%s_after_stop", "click on play to sound at the server, after a stop (ms)",
                     CLICK_TO_SOUND_GOAL_MS),
                    ("stop_to_silence_ms_%s", "click on stop to silence at the server (ms)", STOP_TO_SILENCE_GOAL_MS)):
                values = v(figure % server)
                if not values:
                    continue
                verdict = ""
                if limit is not None:
                    verdict = "pass" if statistics.median(values) <= limit else "FAIL"
                    if verdict == "pass" and max(values) > limit:
                        verdict = "pass (median; worst %.0f)" % max(values)
                rows.append([label, cell(values, "%.1f")] + dash
                            + ["none" if limit is None else "<= %d (median)" % limit, verdict])
            fresh, after = v("engine_rss_mib_fresh_" + server), v("engine_rss_mib_after_film_" + server)
            if fresh and after:
                ratio = statistics.median(after) / statistics.median(fresh)
                rows.append(["engine RSS, fresh after the first open of the MP3 (MiB)", cell(fresh, "%.1f")]
                            + dash + ["none", ""])
                rows.append(["engine RSS playing the film (MiB)", cell(v("engine_rss_mib_film_playing_" + server), "%.1f")]
                             + dash + ["none", ""])
                rows.append(["engine RSS after the film, a stop and the next open (MiB)", cell(after, "%.1f")]
                            + dash + ["<= %.1f x fresh (%.2f)" % (RSS_GOAL, ratio), "pass" if ratio <= RSS_GOAL else "FAIL"])
                rows.append(["  anonymous memory, fresh / after (MiB)", "%s / %s" % (
                    cell(v("engine_anon_mib_fresh_" + server), "%.1f"), cell(v("engine_anon_mib_after_film_" + server), "%.1f"))]
                    + dash + ["none", ""])
                rows.append(["  rounds whose engine was replaced after the film",
                             "%d of %d" % (sum(v("engine_replaced_" + server)), len(after))] + dash + ["none", ""])

            print()
            print("%s: %d rounds, %d s played per figure, %d clicks a round on the %s (medians, "
                  "min-max in brackets)" % (LABELS[server], ROUNDS, SECONDS_PLAYED, CLICKS, CLICK_MEDIA.upper()))
            head = ["figure"] + [LABELS[p] for p in self.programs] + ["goal", ""]
            print("| " + " | ".join(head) + " |")
            print("|" + "---|" * len(head))
            for r in rows:
                print("| " + " | ".join(r) + " |")

            for name in FILES:
                plays = self.threads.get((server, "player", name), [])
                if not plays:
                    continue
                print()
                print("  %s, %s: where the player's and the engine's CPU and wake-ups go, per thread "
                      "(median over %d plays; %% of a core, wake-ups a second, of which involuntary)"
                      % (LABELS[server], LABELS[name], len(plays)))
                names = sorted({k for p in plays for k in p}, key=lambda k: (k[0] != "player", k))
                for key in names:
                    c, w, p = (statistics.median(play.get(key, (0.0, 0.0, 0.0, 0))[i] for play in plays)
                               for i in range(3))
                    n = max(play.get(key, (0, 0, 0, 0))[3] for play in plays)
                    if c == 0 and w == 0:
                        continue
                    print("    %-7s %-24s %7.3f %%  %6.1f /s  (%.1f)%s" % (
                        key[0], key[1], c, w, p, "  [%d threads of this name]" % n if n > 1 else ""))
        if self.notes:
            print("notes: " + "; ".join("%s (%d times)" % (n, self.notes.count(n)) if self.notes.count(n) > 1 else n
                                        for n in sorted(set(self.notes))))
        results = os.path.join(self.work, "results")
        with open(results, "w") as f:
            for figure, value in self.results:
                f.write("%s %r\n" % (figure, value))
        if os.environ.get("RESULTS_COPY"):
            shutil.copy(results, os.environ["RESULTS_COPY"])


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, floor._on_signal)
    bench = Playing(os.path.abspath(build))
    started = time.monotonic()
    try:
        print("load average before: " + floor.load_average(), flush=True)
        bench.make_media()
        for server in SERVERS:
            bench.run_server(server)
        print("load average after: %s (%.1f min)" % (floor.load_average(), (time.monotonic() - started) / 60),
              flush=True)
        bench.report()
    except (KeyboardInterrupt, floor.Interrupted):
        print("interrupted; cleaning up", file=sys.stderr)
        return 130
    finally:
        bench.cleanup()
    return 0


if __name__ == "__main__":
    sys.exit(main())
