"""A private desktop for end-to-end tests: an X server (Xvfb) with a window manager
(openbox), a PulseAudio server with one null sink, and the player started on it as a
user would start it. Everything is driven from outside: keys and mouse through the X
server (xdotool), pixels read back from screenshots (ImageMagick's import), sound read
back from the null sink's monitor (parecord) and measured (sox).

Standard library only.
"""

import array
import ctypes
import math
import os
import re
import select
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import wave

SCREEN_W, SCREEN_H = 1024, 768
CLIENT_W, CLIENT_H = 390, 238
# The private session bus's configuration, its two folders left to fill in.
BUS_CONFIG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "sessionbus.conf")
# The screen readers' bus: the session bus starts its launcher when a program asks for it.
ATSPI_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"

PLAYER_CAPTION = "Zarvik ToNeKaStEeL"
OPTIONS_CAPTION = "Opties"
APP_TITLE = "ToNeKaStEeL"

_libc = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1


def die_with_parent():
    # Every process the suite starts is ended by the kernel if the runner dies, even by
    # SIGKILL from a test driver's timeout, so nothing outlives a run.
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)
    os.setsid()


def wait_until(condition, timeout, interval=0.05, what="condition"):
    """Polls condition() until it returns something true; returns that, or raises
    TimeoutError naming what was awaited."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise TimeoutError("timed out after %.1f s waiting for %s" % (timeout, what))
        time.sleep(interval)


def stop_process(proc, grace=3.0):
    if proc is None or proc.poll() is not None:
        return
    try:
        proc.terminate()
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(5)


def engine_children(parent):
    """The engine processes started by the player with this process identifier."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        if ppid == parent and comm.startswith("tonekasteel-eng"):
            found.append(int(entry))
    return found


class Image:
    """An RGB picture read from a binary PPM."""

    def __init__(self, width, height, data):
        self.width, self.height, self.data = width, height, data

    @classmethod
    def from_ppm(cls, blob):
        # P6 header: magic, width, height, maxval, each separated by whitespace.
        fields = []
        pos = 0
        while len(fields) < 4:
            while blob[pos:pos + 1].isspace():
                pos += 1
            if blob[pos:pos + 1] == b"#":
                pos = blob.index(b"\n", pos) + 1
                continue
            end = pos
            while not blob[end:end + 1].isspace():
                end += 1
            fields.append(blob[pos:end])
            pos = end
        if fields[0] != b"P6" or int(fields[3]) != 255:
            raise ValueError("not an 8-bit binary PPM")
        w, h = int(fields[1]), int(fields[2])
        return cls(w, h, bytes(blob[pos + 1:pos + 1 + w * h * 3]))

    @classmethod
    def from_bmp(cls, path):
        """An uncompressed Windows bitmap: 24 bits per pixel, or 1, 4 or 8 with a palette."""
        with open(path, "rb") as f:
            blob = f.read()
        offset = int.from_bytes(blob[10:14], "little")
        header = int.from_bytes(blob[14:18], "little")
        w = int.from_bytes(blob[18:22], "little", signed=True)
        h = int.from_bytes(blob[22:26], "little", signed=True)
        bpp = int.from_bytes(blob[28:30], "little")
        if int.from_bytes(blob[30:34], "little") != 0 or bpp not in (1, 4, 8, 24):
            raise ValueError("%s: unsupported bitmap (%d bits, compressed?)" % (path, bpp))
        palette = []
        if bpp != 24:
            count = int.from_bytes(blob[46:50], "little") or (1 << bpp)
            base = 14 + header
            palette = [(blob[base + 4 * i + 2], blob[base + 4 * i + 1], blob[base + 4 * i])
                       for i in range(count)]
        stride = ((w * bpp + 31) // 32) * 4
        out = bytearray()
        for y in range(abs(h)):
            src_row = (abs(h) - 1 - y) if h > 0 else y
            row = blob[offset + src_row * stride: offset + (src_row + 1) * stride]
            if bpp == 24:
                for x in range(w):
                    b, g, r = row[3 * x:3 * x + 3]
                    out += bytes((r, g, b))
            else:
                per_byte = 8 // bpp
                mask = (1 << bpp) - 1
                for x in range(w):
                    byte = row[x // per_byte]
                    shift = 8 - bpp * (x % per_byte + 1)
                    out += bytes(palette[(byte >> shift) & mask])
        return cls(w, abs(h), bytes(out))

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])

    def crop(self, x, y, w, h):
        rows = []
        for yy in range(y, y + h):
            i = (yy * self.width + x) * 3
            rows.append(self.data[i:i + w * 3])
        return Image(w, h, b"".join(rows))

    def pixels(self, x, y, w, h):
        for yy in range(y, y + h):
            for xx in range(x, x + w):
                yield xx, yy, self.pixel(xx, yy)

    def to_ppm(self):
        return b"P6\n%d %d\n255\n" % (self.width, self.height) + self.data

    def save_png(self, path):
        subprocess.run(["convert", "ppm:-", path], input=self.to_ppm(), check=False,
                       timeout=30, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def count_matching(image, x, y, w, h, predicate):
    return sum(1 for _, _, p in image.pixels(x, y, w, h) if predicate(p))


class Recorder:
    """Records the null sink's monitor as raw 16-bit stereo at 44.1 kHz into memory,
    so the tests can wait for sound to start or stop while it runs."""

    RATE = 44100

    def __init__(self, desktop):
        self._desktop = desktop
        self._buf = bytearray()
        self._lock = threading.Lock()
        if desktop.sound_server == "pipewire":
            # Through PipeWire's pulse server parecord now and then misses a whole play;
            # PipeWire's own recorder writes the raw samples to a pipe and misses none.
            args = ["pw-record", "--target", "test", "-P", "{ stream.capture.sink=true }",
                    "--rate", str(self.RATE), "--channels", "2", "--format", "s16", "--latency", "20ms", "-"]
        else:
            args = ["parecord", "--raw", "-d", "test.monitor", "--format=s16le",
                    "--rate=%d" % self.RATE, "--channels=2", "--latency-msec=20"]
        self._proc = subprocess.Popen(
            args,
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=desktop.env,
            preexec_fn=die_with_parent)
        self._thread = threading.Thread(target=self._pump, daemon=True)
        self._thread.start()
        # The recorder counts as started once the monitor delivers data.
        wait_until(lambda: self.seconds() > 0.05, 10, what="the recorder to deliver data")

    def _pump(self):
        while True:
            chunk = self._proc.stdout.read1(65536)
            if not chunk:
                return
            with self._lock:
                self._buf += chunk

    def stop(self):
        stop_process(self._proc)
        self._thread.join(5)

    def seconds(self):
        with self._lock:
            return len(self._buf) / (4 * self.RATE)

    def mono(self, start=0.0, end=None):
        """Samples (mixed to mono, -1..1) between two times in seconds."""
        with self._lock:
            total = len(self._buf) // 4
            a = max(0, int(start * self.RATE))
            b = total if end is None else min(total, int(end * self.RATE))
            raw = bytes(self._buf[a * 4:b * 4]) if b > a else b""
        samples = array.array("h")
        samples.frombytes(raw)
        return [(samples[i] + samples[i + 1]) / 65536.0 for i in range(0, len(samples) - 1, 2)]

    @staticmethod
    def rms(samples):
        if not samples:
            return 0.0
        return math.sqrt(sum(s * s for s in samples) / len(samples))

    @staticmethod
    def zero_crossing_frequency(samples, rate=RATE):
        crossings = sum(1 for i in range(1, len(samples)) if (samples[i - 1] < 0) != (samples[i] < 0))
        return crossings / 2.0 / (len(samples) / rate) if samples else 0.0

    def window_rms(self, length=0.1):
        now = self.seconds()
        return self.rms(self.mono(max(0.0, now - length), now))

    def wait_for_sound(self, timeout=5.0, threshold=0.02, after=None):
        """Waits until the last 100 ms are loud; returns the recording time of that."""
        t0 = self.seconds() if after is None else after
        wait_until(lambda: self.seconds() > t0 + 0.1 and self.window_rms() > threshold,
                   timeout, what="sound on the null sink")
        return self.seconds()

    def onset(self, after, threshold=0.05, block=0.005):
        """The recording time at which sound starts after `after`: the first 5 ms whose
        peak passes `threshold`; None if none does yet."""
        samples = self.mono(after)
        step = int(block * self.RATE)
        for i in range(0, len(samples), step):
            if max((abs(s) for s in samples[i:i + step]), default=0.0) > threshold:
                return after + i / self.RATE
        return None

    def wait_for_silence(self, timeout=3.0, threshold=0.002):
        wait_until(lambda: self.window_rms(0.2) < threshold, timeout, what="silence on the null sink")
        return self.seconds()

    def wait_for_more(self, seconds):
        """Waits until `seconds` more of recording have arrived (bounded)."""
        target = self.seconds() + seconds
        wait_until(lambda: self.seconds() >= target, seconds + 10, what="%.1f s of recording" % seconds)

    def frequency_track(self, start, end, step=0.1):
        """The zero-crossing frequency of each step between start and end."""
        out = []
        t = start
        while t + step <= end:
            out.append((t, self.zero_crossing_frequency(self.mono(t, t + step))))
            t += step
        return out

    def save_wav(self, path, start=0.0, end=None):
        with self._lock:
            a = int(start * self.RATE) * 4
            b = len(self._buf) if end is None else int(end * self.RATE) * 4
            raw = bytes(self._buf[a:b])
        with wave.open(path, "wb") as w:
            w.setnchannels(2)
            w.setsampwidth(2)
            w.setframerate(self.RATE)
            w.writeframes(raw)

    def measure(self, start, end, scratch):
        """sox's figures for a stretch, mixed to mono first: (rough frequency, RMS)."""
        self.save_wav(scratch, start, end)
        out = subprocess.run(["sox", scratch, "-n", "remix", "-", "stat"],
                             capture_output=True, text=True, timeout=30)
        freq = re.search(r"Rough\s+frequency:\s*(-?[\d.]+)", out.stderr)
        rms = re.search(r"RMS\s+amplitude:\s*([\d.]+)", out.stderr)
        if not freq or not rms:
            raise RuntimeError("sox stat gave no figures: " + out.stderr)
        return float(freq.group(1)), float(rms.group(1))


class Desktop:
    """Xvfb + openbox + PulseAudio with a null sink, all in a private directory; with
    session_bus, also a private D-Bus session bus, on which the program offers its media
    controls and, through the accessibility bus the session bus starts, its controls to
    screen readers."""

    def __init__(self, log_dir, session_bus=False, screen=(SCREEN_W, SCREEN_H)):
        self.log_dir = log_dir
        # PulseAudio, or PipeWire with its pulse server as Debian's desktops run it.
        self.sound_server = os.environ.get("TK_SOUND_SERVER", "pulseaudio")
        self.session_bus = session_bus
        self.screen = screen
        self.root = None
        self.procs = []
        self.env = None
        self.display = None

    def start(self):
        os.makedirs(self.log_dir, exist_ok=True)
        self.root = tempfile.mkdtemp(prefix="tk-e2e-")  # mode 700
        runtime = os.path.join(self.root, "runtime")
        os.mkdir(runtime, 0o700)
        # Nothing of the desktop the tests run on: its display, sound server, buses and
        # session, and folders of its own for everything the XDG folders name, so that no
        # setting, cache or service of the user's is read or written.
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "PULSE_SERVER",
                            "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR",
                            "SESSION_MANAGER", "PULSE_SINK", "PULSE_COOKIE", "PIPEWIRE_REMOTE",
                            "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION",
                            "XDG_SESSION_DESKTOP", "GNOME_DESKTOP_SESSION_ID", "KDE_FULL_SESSION",
                            "QT_QPA_PLATFORMTHEME", "QT_STYLE_OVERRIDE", "GTK_MODULES",
                            "AT_SPI_BUS_ADDRESS")}
        env["HOME"] = os.path.join(self.root, "home")
        os.mkdir(env["HOME"], 0o700)
        for name, folder in (("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                             ("XDG_STATE_HOME", "state")):
            env[name] = os.path.join(self.root, folder)
        # A cache of the test run's own may be shared (GStreamer's plug-in registry, made
        # once per build rather than once per desktop); without one, the desktop's own.
        if "TK_TEST_CACHE" in os.environ:
            env["XDG_CACHE_HOME"] = os.environ["TK_TEST_CACHE"]
        else:
            env["XDG_CACHE_HOME"] = os.path.join(self.root, "cache")
        env["XDG_DATA_DIRS"] = "/usr/local/share:/usr/share"
        env["XDG_CONFIG_DIRS"] = "/etc/xdg"
        env["XDG_RUNTIME_DIR"] = runtime
        env["PULSE_SERVER"] = "unix:" + os.path.join(runtime, "pulse", "native")
        env["NO_AT_BRIDGE"] = "1"
        self.env = env
        # GStreamer's plug-in registry made now, where a cache is new, and not at the first
        # program's start, which the tests time and the benchmarks measure.
        subprocess.run(["gst-inspect-1.0", "--exists", "playbin"], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
        try:
            self._start_x()
            self._start_wm()
            self._start_sound()
            if self.session_bus:
                self._start_bus()
        except BaseException:
            self.stop()
            raise

    def _log(self, name):
        return open(os.path.join(self.log_dir, name + ".log"), "wb")

    def _spawn(self, args, name, **kw):
        proc = subprocess.Popen(args, env=self.env, cwd=self.root, stdin=subprocess.DEVNULL,
                                stdout=self._log(name), stderr=subprocess.STDOUT,
                                preexec_fn=die_with_parent, **kw)
        self.procs.append(proc)
        return proc

    def _start_x(self):
        # -displayfd: the server picks a free display number and writes it to us.
        rfd, wfd = os.pipe()
        try:
            xvfb = self._spawn(["Xvfb", "-displayfd", str(wfd), "-screen", "0",
                                "%dx%dx24" % self.screen, "-nolisten", "tcp",
                                "-noreset"], "xvfb", pass_fds=(wfd,))
            os.close(wfd)
            wfd = None
            data = b""
            deadline = time.monotonic() + 20
            while not data.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or xvfb.poll() is not None:
                    raise RuntimeError("Xvfb did not report a display (see xvfb.log)")
                ready, _, _ = select.select([rfd], [], [], left)
                if ready:
                    chunk = os.read(rfd, 64)
                    if not chunk:
                        raise RuntimeError("Xvfb closed its display pipe (see xvfb.log)")
                    data += chunk
        finally:
            os.close(rfd)
            if wfd is not None:
                os.close(wfd)
        self.display = ":" + data.decode().strip()
        self.env["DISPLAY"] = self.display

    def _start_wm(self):
        self._spawn(["openbox", "--sm-disable"], "openbox")

        def wm_ready():
            out = self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False)
            return "window id" in out
        wait_until(wm_ready, 20, 0.1, "openbox to manage the screen")

    def _start_sound(self):
        if self.sound_server == "pipewire":
            self._start_pipewire()
        else:
            self._spawn(["pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                         "-n", "--load=module-null-sink sink_name=test",
                         "--load=module-native-protocol-unix", "--log-target=stderr"], "pulseaudio")
        wait_until(self._sound_answers, 20, 0.1, "the sound server to answer")
        if self.sound_server == "pipewire":
            self.run(["pactl", "load-module", "module-null-sink", "sink_name=test"])
        self.run(["pactl", "set-default-sink", "test"])
        wait_until(lambda: "Default Sink: test" in self.run(["pactl", "info"]), 20, 0.1,
                   "the null sink to become the default")

    def _sound_answers(self):
        r = subprocess.run(["pactl", "info"], env=self.env, capture_output=True, timeout=10)
        return r.returncode == 0

    def _start_pipewire(self):
        # The graph, its session manager and its pulse server, on a session bus of their
        # own (the program's own session bus, if any, comes later and is another).
        address = self._spawn_bus("dbus-sound", {})
        program_env = self.env
        self.env = dict(program_env, DBUS_SESSION_BUS_ADDRESS=address)
        try:
            self._spawn(["pipewire"], "pipewire")
            wait_until(lambda: os.path.exists(os.path.join(self.env["XDG_RUNTIME_DIR"], "pipewire-0")),
                       20, 0.05, "pipewire to listen")
            self._spawn(["wireplumber"], "wireplumber")
            self._spawn(["pipewire-pulse"], "pipewire-pulse")
        finally:
            self.env = program_env

    def _spawn_bus(self, name, services):
        """Starts a private session bus and returns its address. It listens in a folder
        of the desktop's own and starts only `services` ({D-Bus name: program}), nothing
        the machine has installed: a test that wants a service starts it or names it."""
        folder = os.path.join(self.root, name)
        sockets = os.path.join(folder, "sockets")
        service_dir = os.path.join(folder, "services")
        os.makedirs(sockets, 0o700)
        os.makedirs(service_dir, 0o700)
        for service, program in services.items():
            with open(os.path.join(service_dir, service + ".service"), "w") as f:
                f.write("[D-BUS Service]\nName=%s\nExec=%s\n" % (service, program))
        with open(BUS_CONFIG) as f:
            config = f.read().replace("@SOCKET_FOLDER@", sockets).replace("@SERVICE_FOLDER@", service_dir)
        config_path = os.path.join(folder, "session.conf")
        with open(config_path, "w") as f:
            f.write(config)
        rfd, wfd = os.pipe()
        try:
            self._spawn(["dbus-daemon", "--config-file=" + config_path, "--nofork", "--nopidfile",
                         "--print-address=%d" % wfd], name, pass_fds=(wfd,))
            os.close(wfd)
            wfd = None
            data = b""
            deadline = time.monotonic() + 20
            while not data.endswith(b"\n"):
                ready, _, _ = select.select([rfd], [], [], max(0.0, deadline - time.monotonic()))
                if not ready:
                    raise RuntimeError("dbus-daemon did not report its address (see %s.log)" % name)
                chunk = os.read(rfd, 256)
                if not chunk:
                    raise RuntimeError("dbus-daemon closed its address pipe (see %s.log)" % name)
                data += chunk
        finally:
            os.close(rfd)
            if wfd is not None:
                os.close(wfd)
        return data.decode().strip()

    def _start_bus(self):
        # After X: the services the bus starts (the accessibility bus) inherit its display.
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self._spawn_bus("dbus", {"org.a11y.Bus": ATSPI_LAUNCHER})
        # Qt offers its accessibility tree without waiting for a screen reader to ask.
        self.env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        self.env.pop("NO_AT_BRIDGE", None)

    def dbus(self, dest, method, *args, path="/org/mpris/MediaPlayer2", check=True):
        """Calls a method with dbus-send and returns (ok, printed reply or error)."""
        r = subprocess.run(["dbus-send", "--session", "--print-reply", "--reply-timeout=10000",
                            "--dest=" + dest, path, method] + list(args),
                           env=self.env, capture_output=True, timeout=20)
        out = (r.stdout + r.stderr).decode(errors="replace")
        if check and r.returncode != 0:
            raise AssertionError("%s %s failed: %s" % (dest, method, out))
        return r.returncode == 0, out

    def stop(self):
        for proc in reversed(self.procs):
            stop_process(proc)
        self.procs = []
        if self.root:
            shutil.rmtree(self.root, ignore_errors=True)
            self.root = None

    def run(self, args, check=True, timeout=20, input=None):
        r = subprocess.run(args, env=self.env, capture_output=True, timeout=timeout, input=input)
        if check and r.returncode != 0:
            raise RuntimeError("%s failed (%d): %s" % (" ".join(args), r.returncode,
                                                      r.stderr.decode(errors="replace")))
        return r.stdout.decode(errors="replace")

    def player_stream_volumes(self):
        """The player's playback streams at the sound server as a desktop's mixer shows them
        (`pactl list sink-inputs`): {sink input number: volume in per cent of the mixer's
        100 %, the first channel's}."""
        out = subprocess.run(["pactl", "list", "sink-inputs"], env=dict(self.env, LC_ALL="C"),
                             capture_output=True, timeout=20).stdout.decode(errors="replace")
        found = {}
        for block in re.split(r"^Sink Input #", out, flags=re.M)[1:]:
            if 'application.id = "nl.zarvik.tonekasteel"' not in block:
                continue
            volume = re.search(r"^\s*Volume:[^/\n]*/\s*(\d+)%", block, re.M)
            if volume:
                found[int(block.split(None, 1)[0])] = int(volume.group(1))
        return found

    def set_stream_volume(self, index, percent):
        """Sets a playback stream's volume as a desktop's mixer does."""
        self.run(["pactl", "set-sink-input-volume", str(index), "%d%%" % percent])

    def xdotool(self, *args, check=True):
        return self.run(["xdotool"] + [str(a) for a in args], check=check)

    def screenshot(self):
        blob = subprocess.run(["import", "-silent", "-window", "root", "-depth", "8", "ppm:-"], env=self.env,
                              capture_output=True, timeout=30, check=True).stdout
        return Image.from_ppm(blob)

    def visible_windows(self, name=None, pid=None):
        args = ["search", "--all", "--onlyvisible"]
        if pid is not None:
            args += ["--pid", pid]
        args += ["--name", "^%s$" % re.escape(name)] if name is not None else ["--name", "."]
        out = self.xdotool(*args, check=False)
        return [int(w) for w in out.split()]

    def geometry(self, wid):
        """(x, y, width, height) of a window on the screen, without its frame."""
        out = self.run(["xwininfo", "-id", str(wid)])
        def field(label):
            return int(re.search(label + r":\s*(-?\d+)", out).group(1))
        return (field("Absolute upper-left X"), field("Absolute upper-left Y"),
                field("Width"), field("Height"))

    def frame_extents(self, wid):
        """(left, right, top, bottom) that the window manager's frame adds; zeros when
        the window has no frame."""
        out = self.run(["xprop", "-id", str(wid), "_NET_FRAME_EXTENTS"], check=False)
        m = re.search(r"=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)", out)
        return tuple(int(v) for v in m.groups()) if m else (0, 0, 0, 0)

    def outer_rect(self, wid):
        x, y, w, h = self.geometry(wid)
        left, right, top, bottom = self.frame_extents(wid)
        return (x - left, y - top, w + left + right, h + top + bottom)

    def xprop(self, wid, prop):
        return self.run(["xprop", "-id", str(wid), prop], check=False)


_REFUSED_CALL = re.compile(rb"tonekasteel-engine: refused system call (\d+)")


def refused_calls(log_path):
    """The system calls the engine's filter refused, by name, as a player's log tells them."""
    try:
        with open(log_path, "rb") as f:
            numbers = sorted({int(n) for n in _REFUSED_CALL.findall(f.read())})
    except OSError:
        return []
    try:
        seccomp = ctypes.CDLL("libseccomp.so.2")
        seccomp.seccomp_syscall_resolve_num_arch.restype = ctypes.c_void_p
        libc = ctypes.CDLL(None)
    except OSError:
        return [str(n) for n in numbers]
    names = []
    for n in numbers:
        name = seccomp.seccomp_syscall_resolve_num_arch(ctypes.c_uint32(0), ctypes.c_int(n))  # 0: this architecture
        names.append(ctypes.string_at(name).decode() if name else str(n))
        libc.free(ctypes.c_void_p(name))
    return names

class Player:
    """One running copy of the program, started as a user starts it: the binary with no
    arguments, on the desktop's display and sound server."""

    def __init__(self, desktop, binary, log_path, env_changes=None):
        self.desktop = desktop
        # xcb unless the test says otherwise; a variable given as None is left out.
        env = dict(desktop.env, QT_QPA_PLATFORM="xcb")
        env.update(env_changes or {})
        env = {k: v for k, v in env.items() if v is not None}
        self.log_path = log_path
        self._log = open(log_path, "wb")
        self.proc = subprocess.Popen([binary], env=env, cwd=desktop.root,
                                     stdin=subprocess.DEVNULL, stdout=self._log,
                                     stderr=subprocess.STDOUT, preexec_fn=die_with_parent)
        self.pid = self.proc.pid
        self.wid = wait_until(lambda: self._one(PLAYER_CAPTION), 20, 0.05, "the player window to be mapped")
        # The menu bar lies above the client area; the window is the two together.
        self.menu_height = self.desktop.geometry(self.wid)[3] - CLIENT_H

    def _one(self, name):
        self._check_alive()
        wins = self.desktop.visible_windows(name, self.pid)
        return wins[0] if len(wins) == 1 else None

    def _check_alive(self):
        if self.proc.poll() is not None:
            raise AssertionError("the program ended unexpectedly with code %s" % self.proc.returncode)

    def windows(self, name=None):
        return self.desktop.visible_windows(name, self.pid)

    def wait_window(self, name, timeout=10):
        return wait_until(lambda: self._one(name), timeout, 0.05, "a window '%s'" % name)

    def wait_no_window(self, name, timeout=10):
        return wait_until(lambda: not self.windows(name), timeout, 0.05, "window '%s' to go" % name)

    def client_origin(self):
        x, y, _, _ = self.desktop.geometry(self.wid)
        return x, y + self.menu_height

    def client_shot(self, w=CLIENT_W, h=CLIENT_H):
        """A screenshot of the client area (under the menu bar)."""
        x, y = self.client_origin()
        return self.desktop.screenshot().crop(x, y, w, h)

    def click(self, x, y, wid=None, button=1):
        """Clicks at client coordinates of the player window (or at window coordinates
        of another window)."""
        self._check_alive()
        if wid is None:
            wid, y = self.wid, y + self.menu_height
        self.desktop.xdotool("mousemove", "--window", wid, x, y)
        self.desktop.xdotool("click", button)

    def focus(self, wid=None):
        self.desktop.xdotool("windowactivate", "--sync", wid or self.wid, check=False)

    def keys(self, *keys):
        self._check_alive()
        self.desktop.xdotool("key", "--delay", "60", *keys)

    def type_text(self, text):
        self.desktop.xdotool("type", "--delay", "8", text)

    def active_window(self):
        out = self.desktop.xdotool("getactivewindow", check=False).strip()
        return int(out) if out else None

    def wait_new_window(self, known, what, timeout=10):
        """The one visible window of the program that is not in `known`."""
        def find():
            self._check_alive()
            wins = [w for w in self.windows() if w not in known]
            return wins[0] if len(wins) == 1 else None
        return wait_until(find, timeout, 0.05, what)

    def menu(self, *keys):
        """Opens "Bestand" with Alt+B and presses the given keys in the open menu."""
        self.focus()
        self.keys("alt+b")
        time.sleep(0.2)
        if keys:
            self.keys(*keys)

    def open_file(self, path):
        """Bestand > Openen, type the full path into the dialog's file-name box, Enter."""
        known = set(self.windows())
        self.menu("o")
        dialog = self.wait_new_window(known, "the file dialog")
        self.focus(dialog)
        self.type_text(path)
        self.keys("Return")
        wait_until(lambda: dialog not in self.windows(), 10, 0.05, "the file dialog to close")

    def wait_exit(self, timeout=10):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("the program did not end within %.0f s" % timeout)

    def kill(self):
        stop_process(self.proc, grace=2)
        self._log.close()


SWEEP_SECONDS, SWEEP_START_HZ, SWEEP_END_HZ = 20, 200, 2200


def sweep_place(freq):
    """The place in sweep.wav, in seconds, that sounds at `freq` (sox's sweep rises by the
    same ratio each second)."""
    return SWEEP_SECONDS * math.log(max(freq, 1.0) / SWEEP_START_HZ) / math.log(SWEEP_END_HZ / SWEEP_START_HZ)


def _made_once(path, make):
    """Makes `path` unless it is there, through a name of this process's own renamed into
    place: the modules that run side by side share the media folder, and none may read a
    file another is still writing."""
    if os.path.exists(path) and os.path.getsize(path) > 0:
        return
    base, ext = os.path.splitext(path)
    part = "%s.part%d%s" % (base, os.getpid(), ext)
    try:
        make(part)
        os.replace(part, path)
    finally:
        if os.path.exists(part):
            os.remove(part)


def generate_media(folder):
    """Small media files made with GStreamer, each with its own frequency so a recording
    tells which one is heard. Returns {name: (path, frequency)}."""
    os.makedirs(folder, exist_ok=True)
    files = {}

    def launch(pipeline, out):
        subprocess.run(["gst-launch-1.0", "-q"] + pipeline.replace("OUT", out).split(), check=True,
                       timeout=120, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def gst(name, freq, pipeline):
        path = os.path.join(folder, name)
        _made_once(path, lambda part: launch(pipeline, part))
        files[name] = (path, freq)

    tone = "audiotestsrc freq={f} volume=0.5 num-buffers={n} samplesperbuffer=4410 ! audio/x-raw,rate=44100,channels=1"
    gst("tone440.wav", 440, tone.format(f=440, n=40) + " ! wavenc ! filesink location=OUT")
    gst("tone660.mp3", 660, tone.format(f=660, n=40) + " ! lamemp3enc ! xingmux ! id3v2mux ! filesink location=OUT")
    gst("low300.wav", 300, tone.format(f=300, n=150) + " ! wavenc ! filesink location=OUT")
    gst("high900.wav", 900, tone.format(f=900, n=30) + " ! wavenc ! filesink location=OUT")
    gst("film550.mp4", 550,
        "videotestsrc num-buffers=75 ! video/x-raw,width=160,height=120,framerate=25/1 ! x264enc ! queue ! mux. "
        + tone.format(f=550, n=30) + " ! audioconvert ! avenc_aac ! queue ! mux. "
        "mp4mux name=mux ! filesink location=OUT")

    # A file whose pitch changes after 2 s, so a resumed play tells "goes on" from "restarts".
    def make_steps(part):
        stem = os.path.splitext(part)[0]
        a, b = stem + "-a.wav", stem + "-b.wav"
        try:
            for path, freq in ((a, 400), (b, 800)):
                launch(tone.format(f=freq, n=20) + " ! wavenc ! filesink location=OUT", path)
            subprocess.run(["sox", a, b, part], check=True, timeout=60)
        finally:
            for path in (a, b):
                if os.path.exists(path):
                    os.remove(path)
    steps = os.path.join(folder, "steps.wav")
    _made_once(steps, make_steps)
    files["steps.wav"] = (steps, (400, 800))
    # A sweep whose pitch tells the place heard: 200 Hz at the start, 2200 Hz at the end.
    sweep = os.path.join(folder, "sweep.wav")
    _made_once(sweep, lambda part: subprocess.run(
        ["sox", "-n", "-r", "44100", "-c", "1", "-b", "16", part, "synth", str(SWEEP_SECONDS),
         "sine", "%d-%d" % (SWEEP_START_HZ, SWEEP_END_HZ), "vol", "0.5"], check=True, timeout=60))
    files["sweep.wav"] = (sweep, None)
    text = os.path.join(folder, "notes.txt")

    def write_text(part):
        with open(part, "w") as f:
            f.write("Dit is geen muziek.\n" * 20)
    _made_once(text, write_text)
    files["notes.txt"] = (text, None)
    return files


def picture(path, width, height, rgb, encoder="jpegenc"):
    """A picture of one colour, as a camera or a tagger would store a cover."""
    subprocess.run(["gst-launch-1.0", "-q", "videotestsrc", "num-buffers=1", "pattern=solid-color",
                    "foreground-color=0xff%02x%02x%02x" % rgb, "!",
                    "video/x-raw,width=%d,height=%d" % (width, height), "!", "videoconvert", "!",
                    encoder, "!", "filesink", "location=" + path],
                   check=True, timeout=60, stdout=subprocess.DEVNULL)


def _syncsafe(n):
    return bytes(((n >> 21) & 0x7f, (n >> 14) & 0x7f, (n >> 7) & 0x7f, n & 0x7f))


def id3v24(frames):
    """An ID3v2.4 tag of (frame id, body) pairs, as taggers write one at a file's start."""
    body = b"".join(fid.encode() + _syncsafe(len(data)) + b"\0\0" + data for fid, data in frames)
    return b"ID3\x04\x00\x00" + _syncsafe(len(body)) + body


def id3_text(text):
    return b"\x03" + text.encode("utf-8")  # UTF-8


def id3_picture(jpeg):
    return b"\x03image/jpeg\0\x03\0" + jpeg  # UTF-8, the MIME type, a front cover, no description


def generate_tagged_media(folder):
    """Two tagged files with covers, each in a folder of its own: an MP3 whose ID3 tag
    carries its cover (600 x 300, red), and a FLAC with a cover.jpg beside it (200 x 120,
    blue). Returns {name: (path, (width, height), rgb)}."""
    files = {}
    tone = ["audiotestsrc", "freq=500", "volume=0.5", "num-buffers=60", "samplesperbuffer=4410", "!",
            "audio/x-raw,rate=44100,channels=1"]
    mp3_folder = os.path.join(folder, "mp3")
    mp3 = os.path.join(mp3_folder, "tagged.mp3")
    if not os.path.exists(mp3):
        os.makedirs(mp3_folder, exist_ok=True)
        bare, jpeg = mp3 + ".bare", mp3 + ".jpg"
        subprocess.run(["gst-launch-1.0", "-q"] + tone + ["!", "lamemp3enc", "!", "xingmux", "!",
                        "filesink", "location=" + bare], check=True, timeout=60, stdout=subprocess.DEVNULL)
        picture(jpeg, 600, 300, (200, 40, 40))
        with open(jpeg, "rb") as f:
            cover = f.read()
        with open(bare, "rb") as f:
            sound = f.read()
        tag = id3v24([("TIT2", id3_text("Het lied")), ("TPE1", id3_text("De Zangeres")),
                      ("TALB", id3_text("Het Album")), ("TPE2", id3_text("Het Orkest")),
                      ("TRCK", id3_text("7")), ("APIC", id3_picture(cover))])
        with open(mp3 + ".part", "wb") as f:
            f.write(tag + sound)
        os.rename(mp3 + ".part", mp3)
        os.remove(bare)
        os.remove(jpeg)  # the cover is in the file only
    files["tagged.mp3"] = (mp3, (512, 256), (200, 40, 40))
    flac_folder = os.path.join(folder, "flac")
    flac = os.path.join(flac_folder, "tagged.flac")
    if not os.path.exists(flac):
        os.makedirs(flac_folder, exist_ok=True)
        picture(os.path.join(flac_folder, "Cover.JPG"), 200, 120, (40, 80, 200))
        # gst-launch joins its arguments and reads them again: the inner quotes are for it.
        subprocess.run(["gst-launch-1.0", "-q"] + tone + [
            "!", "taginject",
            'tags="title=\\"Tweede lied\\",artist=\\"Het Duo\\",album=\\"Tweede Album\\",track-number=(uint)2"',
            "!", "flacenc", "!", "filesink", "location=" + flac + ".part"],
            check=True, timeout=60, stdout=subprocess.DEVNULL)
        os.rename(flac + ".part", flac)
    files["tagged.flac"] = (flac, (200, 120), (40, 80, 200))
    return files
