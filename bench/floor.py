#!/usr/bin/env python3
"""The floor of what the player costs while it starts, plays and stands stopped, each figure
beside a yardstick measured in the same run: a bare Qt window built in the same tree for
start-up and memory, gst-play-1.0 for the engine's memory and for CPU while playing, the
film's audio-only twins for a film's CPU, and the time before the first open for the idle
figures.

    python3 bench/floor.py [BUILD_DIR]          (default build/release)

Everything runs on one private desktop (Xvfb + openbox) and one private PulseAudio server
with a null sink; the user's display and sound server are never touched. Files are opened
through the real file dialog and played by clicking the painted play button, as a user does.

Settable through the environment (defaults in brackets):
    RUNS [2]             rounds of the memory, CPU and idle figures; the programs compared take
                         turns about which goes first
    STARTS [11]          starts of each program for the start-up figures (medians)
    SECONDS_PLAYED [20]  seconds of each measured play (the files last 5 s longer)
    CYCLES [200]         open / play / stop cycles for the flat-memory figure
    CYCLE_MEDIA [mp3]    mp3 or wav: the file those cycles open
    IDLE_SECONDS [10]    length of each idle window
    CLICKS [5]           clicks on play after a stop for the click-to-stream figure
    RESULTS_COPY         a file to keep every raw value in ("figure value" lines)

Figures, goals and the method of each are in bench/README.md.
"""

import ctypes
import os
import re
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import desktop as dk  # noqa: E402  (the end-to-end tests' private desktop and player driver)

# Client-area rectangles of the hot areas over the painted play and stop buttons, as in
# tests/e2e/e2e_base.py.
PLAY_HOT = (88, 152, 42, 13)
STOP_HOT = (136, 152, 39, 13)
# A screen point inside the skin of both the player and the bare window, and the skin's blue
# there (as bench/startup.sh).
PAINT_X, PAINT_Y, PAINT_BLUE = 687, 253, "0b05ff"


def env_int(name, default):
    return int(os.environ.get(name, default))


RUNS = env_int("RUNS", 2)
STARTS = env_int("STARTS", 11)
SECONDS_PLAYED = env_int("SECONDS_PLAYED", 20)
CYCLES = env_int("CYCLES", 200)
CYCLE_MEDIA = os.environ.get("CYCLE_MEDIA", "mp3")
IDLE_SECONDS = env_int("IDLE_SECONDS", 10)
CLICKS = env_int("CLICKS", 5)
SETTLE = 2.0  # after a window is mapped, before its memory or idle cost is read
MIB = 1024 * 1024


class Interrupted(Exception):
    pass


def _on_signal(signum, _frame):
    raise Interrupted("signal %d" % signum)


# ---------------------------------------------------------------------------------------
# What the kernel says about processes


def tasks(pid):
    try:
        return os.listdir("/proc/%d/task" % pid)
    except OSError:
        return []


def _per_thread(pids, read):
    counts = {}
    for pid in pids:
        for tid in tasks(pid):
            try:
                counts[(pid, tid)] = read(pid, tid)
            except (OSError, ValueError, IndexError):
                pass
    return counts


def _schedstat(pid, tid):
    with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
        return int(f.read().split()[0])


def _switches(pid, tid):
    total = 0
    with open("/proc/%d/task/%s/status" % (pid, tid)) as f:
        for line in f:
            if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                total += int(line.split()[1])
    return total


def cpu_clock(pids):
    """The scheduler's nanoseconds on a CPU of every thread of the processes."""
    return ThreadClock(pids, _schedstat)


def wakeup_clock(pids):
    """Voluntary + involuntary context switches of every thread: one per wake-up."""
    return ThreadClock(pids, _switches)


class ThreadClock:
    """A per-thread count (CPU nanoseconds, context switches) of some processes summed over a
    stretch of time. Each thread is read every 0.2 s, because the kernel forgets a thread's
    count when it ends: a thread born in the stretch counts from 0, and one that ends in it
    loses no more than its last 0.2 s."""

    def __init__(self, pids, read):
        self.pids, self.read = pids, read
        self.first = _per_thread(pids(), read)
        self.last = dict(self.first)

    def poll(self):
        self.last.update(_per_thread(self.pids(), self.read))

    def run_until(self, deadline):
        while True:
            self.poll()
            left = deadline - time.monotonic()
            if left <= 0:
                return
            time.sleep(min(0.2, left))

    def total(self):
        return sum(value - self.first.get(key, 0) for key, value in self.last.items())


def rss(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    return 0


def _rollup(pid, fields):
    total = 0
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            if line.split(":")[0] in fields:
                total += int(line.split()[1]) * 1024
    return total


def pss(pid):
    """Proportional set size: shared pages divided among the processes that map them, so it
    moves when any process on the machine maps or unmaps the same libraries."""
    return _rollup(pid, ("Pss",))


def anonymous(pid):
    """Heap, stacks and other memory backed by no file: what a leak grows, and what no other
    process's mappings move (unlike PSS, and unlike the private pages, which turn shared
    as soon as another program on the machine maps the same library)."""
    return _rollup(pid, ("Anonymous",))


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


# ---------------------------------------------------------------------------------------
# The X server, seen and driven from this process


class XEventBuffer(ctypes.Structure):
    _fields_ = [("pad", ctypes.c_long * 24)]


class X:
    """One connection to the private X server: watches the root window for top-level windows
    being mapped (the window manager maps a client's frame right after the client itself),
    and clicks with the XTEST extension, the same way xdotool does but without starting a
    process, so that a stamp taken before the click is the click's own moment."""

    MAP_NOTIFY = 19
    SUBSTRUCTURE_NOTIFY_MASK = 1 << 19

    def __init__(self, display):
        self.xlib = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        x, t = self.xlib, self.xtst
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        x.XConnectionNumber.argtypes = [ctypes.c_void_p]
        x.XPending.argtypes = [ctypes.c_void_p]
        x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        u = ctypes.POINTER(ctypes.c_uint)
        i = ctypes.POINTER(ctypes.c_int)
        x.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                   i, i, u, u, u, u]
        t.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        t.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                           ctypes.c_ulong]
        # A window may be gone before its geometry is asked for; Xlib's default handler
        # would end this process for that.
        handler_type = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
        self._ignore_errors = handler_type(lambda _d, _e: 0)
        x.XSetErrorHandler.argtypes = [handler_type]
        x.XSetErrorHandler(self._ignore_errors)
        self.dpy = x.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError("cannot open the private display " + display)
        self.root = x.XDefaultRootWindow(self.dpy)
        x.XSelectInput(self.dpy, self.root, self.SUBSTRUCTURE_NOTIFY_MASK)
        x.XSync(self.dpy, 0)
        self.fd = x.XConnectionNumber(self.dpy)

    def close(self):
        if self.dpy:
            self.xlib.XCloseDisplay(self.dpy)
            self.dpy = None

    def _width(self, window):
        root = ctypes.c_ulong()
        xx, yy = ctypes.c_int(), ctypes.c_int()
        w, h, bw, depth = ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
        ok = self.xlib.XGetGeometry(self.dpy, window, ctypes.byref(root), ctypes.byref(xx), ctypes.byref(yy),
                                    ctypes.byref(w), ctypes.byref(h), ctypes.byref(bw), ctypes.byref(depth))
        return w.value if ok else 0

    def drain(self):
        event = XEventBuffer()
        while self.xlib.XPending(self.dpy):
            self.xlib.XNextEvent(self.dpy, ctypes.byref(event))

    def wait_mapped(self, deadline):
        """The moment a managed top-level window of real size is mapped, or None."""
        event = XEventBuffer()
        raw = ctypes.cast(ctypes.byref(event), ctypes.POINTER(ctypes.c_char))
        while True:
            while self.xlib.XPending(self.dpy):
                self.xlib.XNextEvent(self.dpy, ctypes.byref(event))
                stamp = time.monotonic()
                if int.from_bytes(raw[0:4], "little") != self.MAP_NOTIFY:
                    continue
                # XMapEvent on LP64: window at byte 40, override_redirect at byte 48.
                window = int.from_bytes(raw[40:48], "little")
                override = int.from_bytes(raw[48:52], "little")
                if not override and self._width(window) >= 100:
                    return stamp
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            select.select([self.fd], [], [], left)

    def move(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.dpy, -1, x, y, 0)
        self.xlib.XSync(self.dpy, 0)

    def click(self):
        """Presses and releases the first button where the pointer is; returns the moment
        just before the press was sent."""
        stamp = time.monotonic()
        self.xtst.XTestFakeButtonEvent(self.dpy, 1, 1, 0)
        self.xtst.XTestFakeButtonEvent(self.dpy, 1, 0, 0)
        self.xlib.XFlush(self.dpy)
        return stamp


# ---------------------------------------------------------------------------------------
# The sound server's streams


class SinkInputs:
    """The sound server's sink-input events from `pactl subscribe`, each stamped on a thread
    of its own as it arrives (pactl flushes every event line), and the streams' state from
    `pactl list sink-inputs`."""

    EVENT = re.compile(r"Event '(\w+)' on sink-input #(\d+)")

    def __init__(self, env, register):
        self.env = env
        self.events = []  # (stamp, kind, index)
        self.sink_changes = 0
        self.cond = threading.Condition()
        self.proc = subprocess.Popen(["pactl", "subscribe"], env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     preexec_fn=dk.die_with_parent)
        register(self.proc)
        threading.Thread(target=self._pump, daemon=True).start()
        # pactl subscribes after connecting: it is listening once a change of the sink shows.
        deadline = time.monotonic() + 10
        while True:
            for volume in ("99%", "100%"):
                subprocess.run(["pactl", "set-sink-volume", "test", volume], env=env, check=True)
            with self.cond:
                if self.cond.wait_for(lambda: self.sink_changes > 0, 0.5):
                    break
            if time.monotonic() > deadline:
                raise RuntimeError("pactl subscribe shows no events")

    def _pump(self):
        for line in self.proc.stdout:
            stamp = time.monotonic()
            text = line.decode(errors="replace")
            m = self.EVENT.search(text)
            with self.cond:
                if m:
                    self.events.append((stamp, m.group(1), int(m.group(2))))
                elif "on sink #" in text:
                    self.sink_changes += 1
                self.cond.notify_all()

    def streams(self):
        """{index: (corked, process id)} of every sink input now."""
        out = subprocess.run(["pactl", "list", "sink-inputs"], env=self.env, capture_output=True,
                             text=True, timeout=10).stdout
        found, index = {}, None
        for raw in out.splitlines():
            line = raw.strip()
            m = re.match(r"Sink Input #(\d+)", line)
            if m:
                index = int(m.group(1))
                found[index] = [True, None]
            elif index is not None and line.startswith("Corked:"):
                found[index][0] = line.split()[1] == "yes"
            elif index is not None and line.startswith("application.process.id"):
                found[index][1] = int(line.split('"')[1])
        return {k: tuple(v) for k, v in found.items()}

    def wait(self, after, timeout, accept):
        """Waits for the first event after `after` that accept(kind, index, streams) takes;
        returns the event's stamp, or None after the timeout."""
        deadline = time.monotonic() + timeout
        checked = 0
        while True:
            with self.cond:
                self.cond.wait_for(lambda: len(self.events) > checked, max(0.0, deadline - time.monotonic()))
                fresh = self.events[checked:]
                checked = len(self.events)
            for stamp, kind, index in fresh:
                if stamp >= after and accept(kind, index, self.streams()):
                    return stamp
            if time.monotonic() >= deadline:
                return None

    def wait_running(self, pid_of, after, timeout):
        """The stamp of the event that showed a stream of the process running (uncorked)."""
        def running(kind, index, streams):
            return kind in ("new", "change") and index in streams and not streams[index][0] \
                and streams[index][1] == pid_of()
        return self.wait(after, timeout, running)

    def wait_new(self, pid_of, after, timeout):
        def made(kind, index, streams):
            return kind == "new" and index in streams and streams[index][1] == pid_of()
        return self.wait(after, timeout, made)

    def wait_corked(self, pid, timeout=5.0):
        def corked():
            mine = [c for c, p in self.streams().values() if p == pid]
            return all(mine)
        return dk.wait_until(corked, timeout, 0.05, "the stream to be corked")


# ---------------------------------------------------------------------------------------
# The bench


def median(values):
    return statistics.median(values) if values else float("nan")


class Floor:
    def __init__(self, build):
        self.build = build
        self.player_bin = os.path.join(build, "src", "tonekasteel")
        self.bare_bin = os.path.join(build, "bench", "tk_bench_barewindow")
        self.probe_bin = os.path.join(build, "bench", "tk_bench_firstpaint")
        for path in (self.player_bin, self.bare_bin, os.path.join(build, "src", "tonekasteel-engine")):
            if not os.access(path, os.X_OK):
                sys.exit("missing %s: build first (cmake --build %s -j2 --target tonekasteel "
                         "tonekasteel-engine tk_bench_barewindow tk_bench_firstpaint)" % (path, build))
        if not os.access(self.probe_bin, os.X_OK):
            self.probe_bin = None
        self.work = tempfile.mkdtemp(prefix="tkf-")
        self.desktop = None
        self.x = None
        self.sound = None
        self.procs = []  # everything started here, ended at the end
        self.players = []
        self.engines = set()
        self.results = []  # (figure, value)
        self.notes = []

    # -- bookkeeping

    def record(self, figure, value):
        self.results.append((figure, value))

    def values(self, figure):
        return [v for f, v in self.results if f == figure]

    def note(self, text):
        self.notes.append(text)
        print("  note: " + text, flush=True)

    def spawn(self, args, env=None, log=None, timed=False):
        out = open(os.path.join(self.work, log), "ab") if log else subprocess.DEVNULL
        # A timed start goes without the hook that ties the child's life to this process: the
        # hook makes Python fork instead of vfork and run Python code in the child, about 12 ms
        # added to every start. Such a child is ended here, and in any case ends with the
        # private X server it shows its window on.
        hook = {} if timed else {"preexec_fn": dk.die_with_parent}
        proc = subprocess.Popen(args, env=env or self.desktop.env, cwd=self.work, stdin=subprocess.DEVNULL,
                                stdout=out, stderr=subprocess.STDOUT, **hook)
        if log:
            out.close()
        self.procs.append(proc)
        return proc

    def end(self, proc):
        dk.stop_process(proc, grace=3)
        if proc in self.procs:
            self.procs.remove(proc)

    def cleanup(self):
        for player in list(self.players):  # ending one takes it off the list
            self.end_player(player)
        for proc in reversed(self.procs):
            dk.stop_process(proc, grace=2)
        self.procs = []
        for pid in list(self.engines):
            self._kill_engine(pid)
        if self.x:
            self.x.close()
        if self.desktop:
            self.desktop.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    def _kill_engine(self, pid):
        # Only a process that is still an engine (the number may have been reused).
        try:
            with open("/proc/%d/comm" % pid) as f:
                if f.read().startswith("tonekasteel-eng"):
                    os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
        self.engines.discard(pid)

    # -- set-up

    def start(self):
        self.desktop = dk.Desktop(os.path.join(self.work, "logs"))
        self.desktop.start()
        self.server_pid = next(p.pid for p in self.desktop.procs if p.args[0] == "pulseaudio")
        self.x = X(self.desktop.display)
        self.sound = SinkInputs(self.desktop.env, self.procs.append)
        self.make_media()

    def make_media(self):
        print("making media (%d s each) ..." % (SECONDS_PLAYED + 5), flush=True)
        n = SECONDS_PLAYED + 5
        folder = os.path.join(self.work, "m")
        os.mkdir(folder)
        tone = ("audiotestsrc freq=440 volume=0.5 samplesperbuffer=4410 num-buffers=%d ! "
                "audio/x-raw,rate=44100,channels=2 ! audioconvert" % (n * 10))
        self.media = {name: os.path.join(folder, name) for name in ("t.mp3", "t.wav", "f.mp4", "f.m4a")}
        pipelines = {
            "t.mp3": tone + " ! lamemp3enc ! xingmux ! filesink location=OUT",
            "t.wav": tone + " ! wavenc ! filesink location=OUT",
            # Moving bars, so that the pictures are of a real film's kind, not one repeated frame.
            "f.mp4": "videotestsrc horizontal-speed=2 num-buffers=%d ! "
                     "video/x-raw,width=640,height=360,framerate=25/1 ! x264enc speed-preset=faster ! "
                     "queue ! mux. %s ! avenc_aac ! queue ! mux. mp4mux name=mux ! filesink location=OUT"
                     % (n * 25, tone),
            "f.m4a": tone + " ! avenc_aac ! mp4mux ! filesink location=OUT",
        }
        for name, pipeline in pipelines.items():
            subprocess.run(["gst-launch-1.0", "-q"] + pipeline.replace("OUT", self.media[name]).split(),
                           check=True, timeout=600, stdout=subprocess.DEVNULL, env=self.desktop.env)
        # The film's MP3 twin is the same tone, as long: the MP3 itself.

    # -- the player, driven as a user drives it

    def start_player(self):
        player = dk.Player(self.desktop, self.player_bin, os.path.join(self.work, "player-%d.log" % len(self.results)))
        player.first_open = True
        player.engine = None
        self.players.append(player)
        x, y = player.client_origin()
        player.origin = (x, y)
        return player

    def end_player(self, player):
        engines = dk.engine_children(player.pid)
        player.kill()
        for pid in engines:
            try:
                dk.wait_until(lambda: not os.path.exists("/proc/%d" % pid), 3, 0.05, "the engine to end")
            except TimeoutError:
                self.note("engine %d outlived its player; killed" % pid)
            self._kill_engine(pid)
        if player in self.players:
            self.players.remove(player)

    def engine_pid(self, player):
        found = dk.engine_children(player.pid)
        if len(found) == 1:
            if player.engine is not None and player.engine != found[0]:
                self.note("the engine was replaced (%d -> %d)" % (player.engine, found[0]))
            player.engine = found[0]
            self.engines.add(found[0])
        return player.engine

    def open(self, player, path):
        """Opens a file through the dialog. The sound stream is the player's own and is made
        at a play, not at the open: there is nothing at the server to wait for."""
        player.open_file(path)
        dk.wait_until(lambda: self.engine_pid(player), 10, 0.05, "the engine process")
        # The hot areas take clicks from the status poll's next tick (once a second).
        time.sleep(1.2 if player.first_open else 0.3)
        player.first_open = False

    def hot(self, player, rect):
        x, y, w, h = rect
        return player.origin[0] + x + w // 2, player.origin[1] + y + h // 2

    def play(self, player, tries=3):
        """Clicks the painted play button; returns (click stamp, stream-running stamp). The
        stream at the sound server is the player's (its sound output plays the ring the engine
        decodes into), made afresh at every play."""
        self.x.move(*self.hot(player, PLAY_HOT))
        for _ in range(tries):
            clicked = self.x.click()
            running = self.sound.wait_running(lambda: player.pid, clicked, 3.0)
            if running is not None:
                return clicked, running
            self.note("a click on play started no stream; clicking again")
        raise RuntimeError("play did not start the stream")

    def stop(self, player):
        self.x.move(*self.hot(player, STOP_HOT))
        self.x.click()
        self.sound.wait_corked(player.pid)  # the player drops its stream at a stop

    # -- 1. start-up

    def startup(self):
        print("start-up: %d starts of each, alternating ..." % STARTS, flush=True)
        env = dict(self.desktop.env, QT_QPA_PLATFORM="xcb")
        programs = {"player": [self.player_bin], "bare": [self.bare_bin]}
        for i in range(STARTS):
            order = ["player", "bare"] if i % 2 == 0 else ["bare", "player"]
            for name in order:
                self.record("start_mapped_ms_" + name, self.start_to_mapped(programs[name], env))
                if self.probe_bin:
                    painted = self.start_to_paint(programs[name], env)
                    if painted is not None:
                        self.record("start_paint_ms_" + name, painted)

    def start_to_mapped(self, args, env):
        self.x.drain()
        launched = time.monotonic()
        proc = self.spawn(args, env=env, timed=True)
        mapped = self.x.wait_mapped(launched + 10)
        self.end(proc)
        time.sleep(0.3)  # let the window go before the next start
        if mapped is None:
            raise RuntimeError("%s mapped no window within 10 s" % args[0])
        return (mapped - launched) * 1000

    def start_to_paint(self, args, env):
        for _ in range(5):
            r = subprocess.run([self.probe_bin, str(PAINT_X), str(PAINT_Y), PAINT_BLUE, "5000", "--"] + args,
                               env=env, capture_output=True, text=True, timeout=30)
            time.sleep(0.3)
            if r.returncode == 0:
                return float(r.stdout.split()[0])
            if r.returncode != 2:  # 2: the point is still blue from the window before
                break
        self.note("first paint not seen for " + args[0])
        return None

    # -- 2. and 5. a fresh player's idle cost before its first open

    def bare_memory(self):
        env = dict(self.desktop.env, QT_QPA_PLATFORM="xcb")
        self.x.drain()
        proc = self.spawn([self.bare_bin], env=env)
        if self.x.wait_mapped(time.monotonic() + 10) is None:
            raise RuntimeError("the bare window was not mapped")
        time.sleep(SETTLE)
        self.record("idle_rss_bare", rss(proc.pid))
        self.record("idle_pss_bare", pss(proc.pid))
        self.end(proc)
        time.sleep(0.3)

    def idle_window(self, pids, prefix):
        """Wake-ups of the processes and the sound server's CPU over IDLE_SECONDS."""
        wakeups, server = wakeup_clock(lambda: pids), cpu_clock(lambda: [self.server_pid])
        t0 = time.monotonic()
        deadline = t0 + IDLE_SECONDS
        while time.monotonic() < deadline:
            wakeups.poll()
            server.poll()
            time.sleep(min(0.2, max(0.0, deadline - time.monotonic())))
        wakeups.poll()
        server.poll()
        t1 = time.monotonic()
        self.record(prefix + "_wakeups_per_s", wakeups.total() / (t1 - t0))
        self.record(prefix + "_server_cpu_ms", server.total() / 1e6)

    def gst_play_cmd(self, path):
        # No video window: the figures compare sound only (a film is not played with it).
        return ["gst-play-1.0", "--no-interactive", "-q", "--videosink=fakesink", path]

    def gst_memory(self, path):
        launched = time.monotonic()
        proc = self.spawn(self.gst_play_cmd(path), log="gst-play.log")
        if self.sound.wait_running(lambda: proc.pid, launched, 15) is None:
            raise RuntimeError("gst-play-1.0 did not start its stream")
        time.sleep(SECONDS_PLAYED / 2)
        self.record("playing_pss_gstplay", pss(proc.pid))
        self.record("playing_rss_gstplay", rss(proc.pid))
        self.record("playing_anon_gstplay", anonymous(proc.pid))
        self.end(proc)

    # -- 3. CPU while playing

    def measure_cpu(self, pids, seconds, midway=None):
        clock = cpu_clock(pids)
        t0 = time.monotonic()
        clock.run_until(t0 + seconds / 2)
        if midway:
            midway()
        clock.run_until(t0 + seconds)
        t1 = time.monotonic()
        return clock.total() / 1e9 / (t1 - t0), t1 - t0

    def player_cpu(self, player, name, figure, memory=False):
        self.open(player, self.media[name])
        self.play(player)

        def midway():
            self.record("playing_rss_player", rss(player.pid))
            self.record("playing_pss_player", pss(player.pid))
            self.record("playing_rss_engine", rss(player.engine))
            self.record("playing_pss_engine", pss(player.engine))
            self.record("playing_anon_engine", anonymous(player.engine))

        per_s, played = self.measure_cpu(lambda: [player.pid, player.engine], SECONDS_PLAYED,
                                         midway if memory else None)
        self.stop(player)
        self.record(figure, per_s * 100)
        self.record("played_s", played)
        print("    player %s: %.2f %% of a core" % (name, per_s * 100), flush=True)

    def gst_cpu(self, name, figure):
        launched = time.monotonic()
        proc = self.spawn(self.gst_play_cmd(self.media[name]), log="gst-play.log")
        if self.sound.wait_running(lambda: proc.pid, launched, 15) is None:
            raise RuntimeError("gst-play-1.0 did not start its stream")
        per_s, played = self.measure_cpu(lambda: [proc.pid], SECONDS_PLAYED)
        self.end(proc)
        self.record(figure, per_s * 100)
        print("    gst-play %s: %.2f %% of a core" % (name, per_s * 100), flush=True)

    # -- one round of 2, 3 and 5

    def round(self, number):
        player_first = number % 2 == 1
        print("round %d of %d (%s first), load average %s" % (
            number, RUNS, "player" if player_first else "yardstick", load_average()), flush=True)
        if player_first:
            player = self.start_player()
            time.sleep(SETTLE)
            self.record("idle_rss_player", rss(player.pid))
            self.record("idle_pss_player", pss(player.pid))
            self.bare_memory()
        else:
            self.bare_memory()
            player = self.start_player()
            time.sleep(SETTLE)
            self.record("idle_rss_player", rss(player.pid))
            self.record("idle_pss_player", pss(player.pid))

        # Before the first open: the player alone, no engine yet.
        self.idle_window([player.pid], "before_open")
        # gst-play's memory while no engine exists to share libraries with (see the README).
        self.gst_memory(self.media["t.mp3"])

        mp3 = [lambda: self.player_cpu(player, "t.mp3", "cpu_pct_player_mp3", memory=True),
               lambda: self.gst_cpu("t.mp3", "cpu_pct_gstplay_mp3")]
        wav = [lambda: self.player_cpu(player, "t.wav", "cpu_pct_player_wav"),
               lambda: self.gst_cpu("t.wav", "cpu_pct_gstplay_wav")]
        film = [lambda: self.player_cpu(player, "f.mp4", "cpu_pct_player_mp4"),
                lambda: self.player_cpu(player, "f.m4a", "cpu_pct_player_m4a")]
        if not player_first:
            # The player's first open stays the MP3, so its memory while playing is always
            # that of a first open.
            mp3 = mp3[::-1]
            wav = wav[::-1]
            film = film[::-1]
        for step in mp3 + wav + film:
            step()

        # Stopped: the MP3 open, played a moment, stopped; the device stays open.
        self.open(player, self.media["t.mp3"])
        self.play(player)
        time.sleep(1.0)
        self.stop(player)
        time.sleep(1.0)
        self.idle_window([player.pid, player.engine], "after_stop")
        for i in range(CLICKS):
            clicked, running = self.play(player)
            self.record("click_to_stream_ms", (running - clicked) * 1000)
            time.sleep(0.5)
            self.stop(player)
            if i + 1 < CLICKS:
                time.sleep(2.0)
        self.end_player(player)

    # -- 4. flat memory over many open / play / stop cycles

    def cycles(self):
        path = self.media["t.wav" if CYCLE_MEDIA == "wav" else "t.mp3"]
        print("flat memory: %d open / play / stop cycles on %s ..." % (CYCLES, os.path.basename(path)), flush=True)
        player = self.start_player()
        time.sleep(SETTLE)
        for cycle in range(1, CYCLES + 1):
            self.open(player, path)
            self.play(player)
            time.sleep(0.5)
            self.stop(player)
            if cycle % 20 == 0 or cycle == CYCLES:
                time.sleep(0.3)
                line = []
                for what, read in (("rss", rss), ("pss", pss), ("anon", anonymous)):
                    mine, engine = read(player.pid), read(player.engine)
                    self.record("cycle_%d_%s_player" % (cycle, what), mine)
                    self.record("cycle_%d_%s_engine" % (cycle, what), engine)
                    self.record("cycle_%d_%s" % (cycle, what), mine + engine)
                    line.append("%s %.1f + %.1f = %.1f" % (what.upper(), mine / MIB, engine / MIB, (mine + engine) / MIB))
                print("  after cycle %3d (MiB, player + engine): %s" % (cycle, ", ".join(line)), flush=True)
        self.end_player(player)

    # -- the table

    def report(self):
        v = lambda f: median(self.values(f))  # noqa: E731
        rows = []

        def row(label, this, other, kind, limit, unit, fmt="%.1f"):
            if this != this or (other is not None and other != other):  # nan: not measured
                rows.append((label, "-", "-", "-", "not measured", "-"))
                return
            ratio = this / other if other else float("nan")
            if kind == "ratio":
                # Against nothing at all, only nothing keeps the goal.
                goal, ok = "<= %.1f x" % limit, (ratio <= limit) if other else this <= 0
            elif kind == "max":
                goal, ok = "<= %g %s" % (limit, unit), this <= limit
            else:
                goal, ok = "none", None
            cell = lambda x: ("-" if x is None else (fmt % x) + " " + unit)  # noqa: E731
            rows.append((label, cell(this), cell(other) if other is not None else "-",
                         "%.2f" % ratio if other else "-", goal, "-" if ok is None else ("pass" if ok else "FAIL")))

        row("start to window mapped: player / bare Qt window", v("start_mapped_ms_player"),
            v("start_mapped_ms_bare"), "ratio", 1.3, "ms")
        if self.values("start_paint_ms_player"):
            row("start to first paint: player / bare Qt window", v("start_paint_ms_player"),
                v("start_paint_ms_bare"), "none", None, "ms")
        row("RSS idle, before any open: player / bare window", v("idle_rss_player") / MIB,
            v("idle_rss_bare") / MIB, "ratio", 1.4, "MiB")
        row("RSS playing MP3: player / bare window idle", v("playing_rss_player") / MIB,
            v("idle_rss_bare") / MIB, "ratio", 1.4, "MiB")
        row("PSS playing MP3: engine / gst-play-1.0", v("playing_pss_engine") / MIB,
            v("playing_pss_gstplay") / MIB, "ratio", 1.0, "MiB")
        # PSS moves with every other program on the machine that maps GStreamer's libraries;
        # these two do not, and are shown for that.
        row("RSS playing MP3: engine / gst-play-1.0", v("playing_rss_engine") / MIB,
            v("playing_rss_gstplay") / MIB, "none", None, "MiB")
        row("anonymous memory playing MP3: engine / gst-play", v("playing_anon_engine") / MIB,
            v("playing_anon_gstplay") / MIB, "none", None, "MiB")
        row("CPU playing MP3: player+engine / gst-play", v("cpu_pct_player_mp3"), v("cpu_pct_gstplay_mp3"),
            "ratio", 1.0, "%", "%.2f")
        row("CPU playing WAV: player+engine / gst-play", v("cpu_pct_player_wav"), v("cpu_pct_gstplay_wav"),
            "ratio", 1.0, "%", "%.2f")
        row("CPU playing film MP4 / its M4A twin", v("cpu_pct_player_mp4"), v("cpu_pct_player_m4a"),
            "ratio", 1.1, "%", "%.2f")
        row("CPU playing film MP4 / its MP3 twin", v("cpu_pct_player_mp4"), v("cpu_pct_player_mp3"),
            "ratio", 1.1, "%", "%.2f")
        first = min(20, CYCLES)
        for what in ("rss", "pss", "anon"):
            a, b = self.values("cycle_%d_%s" % (first, what)), self.values("cycle_%d_%s" % (CYCLES, what))
            if a and b:
                growth = (b[0] - a[0]) / MIB
                row("%s growth, cycle %d to %d (player+engine)" % (
                    {"anon": "anonymous memory"}.get(what, what.upper()), first, CYCLES), growth, None,
                    "max" if what != "anon" else "none", 1, "MiB", "%.2f")
        row("wake-ups/s, player before its first open", v("before_open_wakeups_per_s"), None, "max", 2, "/s",
            "%.2f")
        row("wake-ups/s, player+engine stopped", v("after_stop_wakeups_per_s"), None, "max", 2, "/s", "%.2f")
        row("sound server CPU: stopped / before first open", v("after_stop_server_cpu_ms"),
            v("before_open_server_cpu_ms"), "ratio", 1.0, "ms", "%.2f")
        row("click on play to stream started (median)", v("click_to_stream_ms"), None, "max", 20, "ms")

        print()
        print("ToNeKaStEeL's floor: %d rounds, %d starts, %d s played, %d cycles, %d s idle windows (medians)"
              % (RUNS, STARTS, SECONDS_PLAYED, CYCLES, IDLE_SECONDS))
        widths = [max(len(r[i]) for r in rows + [("figure", "this", "beside", "ratio", "goal", "")])
                  for i in range(6)]
        line = lambda r: "  ".join(c.ljust(w) if i in (0, 4) else c.rjust(w)  # noqa: E731
                                   for i, (c, w) in enumerate(zip(r, widths))).rstrip()
        print(line(("figure", "this", "beside", "ratio", "goal", "")))
        for r in rows:
            print(line(r))
        print()
        print("CPU is per second played, in %% of one core: the scheduler's nanoseconds of every thread "
              "(/proc/<pid>/task/*/schedstat) over %d s from the stream's start; idle windows %d s; "
              "the sound server's CPU is over each idle window." % (SECONDS_PLAYED, IDLE_SECONDS))
        for label, figure, scale, unit in (
                ("player PSS idle", "idle_pss_player", MIB, "MiB"), ("bare window PSS idle", "idle_pss_bare", MIB, "MiB"),
                ("player PSS playing MP3", "playing_pss_player", MIB, "MiB"),
                ("engine PSS playing MP3", "playing_pss_engine", MIB, "MiB"),
                ("gst-play-1.0 PSS playing MP3", "playing_pss_gstplay", MIB, "MiB"),
                ("click to stream, every click", "click_to_stream_ms", 1, "ms")):
            print("  %s: %s %s" % (label, ", ".join("%.1f" % (x / scale) for x in self.values(figure)), unit))
        if self.notes:
            print("notes: " + "; ".join(sorted(set(self.notes))))
        results = os.path.join(self.work, "results")
        with open(results, "w") as f:
            for figure, value in self.results:
                f.write("%s %r\n" % (figure, value))
        print("Every value: %d lines; RESULTS_COPY=<file> keeps them." % len(self.results))
        if os.environ.get("RESULTS_COPY"):
            shutil.copy(results, os.environ["RESULTS_COPY"])


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
    # ^C too, even when started from a shell that had the program ignore it (in the background).
    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, _on_signal)
    bench = Floor(os.path.abspath(build))
    started = time.monotonic()
    try:
        print("load average before: " + load_average(), flush=True)
        bench.start()
        bench.startup()
        for number in range(1, RUNS + 1):
            bench.round(number)
        bench.cycles()
        print("load average after: %s (%.1f min)" % (load_average(), (time.monotonic() - started) / 60), flush=True)
        bench.report()
    except (KeyboardInterrupt, Interrupted):
        print("interrupted; cleaning up", file=sys.stderr)
        return 130
    finally:
        bench.cleanup()
    return 0


if __name__ == "__main__":
    sys.exit(main())
