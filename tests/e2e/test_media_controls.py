"""The desktop's media controls (MPRIS on a private session bus): the program's name on the
bus, opening by URI, play, pause and stop heard, and what the bus reports following."""

import json
import os
import re
import subprocess
import threading
import urllib.parse

import desktop as dk
from e2e_base import DesktopTestCase, EDIT_RECT, text_pixels

ROOT = "org.mpris.MediaPlayer2"
PLAYER = "org.mpris.MediaPlayer2.Player"
PORTAL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "portal_standin.py")
PROBE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "atspi_probe.py")
PYTHON = "/usr/bin/python3"  # Debian's, which has GLib's D-Bus (python3-gi)


class MediaControlsTest(DesktopTestCase):
    session_bus = True

    def setUp(self):
        super().setUp()
        self.name = "org.mpris.MediaPlayer2.tonekasteel.instance%d" % self.player.pid
        dk.wait_until(lambda: self.name in self.desktop.dbus(
            "org.freedesktop.DBus", "org.freedesktop.DBus.ListNames", path="/")[1],
            10, 0.1, "the player's name on the session bus")

    def call(self, method, *args, check=True):
        return self.desktop.dbus(self.name, method, *args, check=check)

    def get(self, interface, prop):
        return self.call("org.freedesktop.DBus.Properties.Get", "string:" + interface, "string:" + prop)[1]

    def status(self):
        m = re.search(r'string "(\w+)"', self.get(PLAYER, "PlaybackStatus"))
        return m.group(1) if m else None

    def wait_status(self, want):
        dk.wait_until(lambda: self.status() == want, 5, 0.1, "PlaybackStatus %s" % want)
        self.note("PlaybackStatus %s" % want)

    def watch_signals(self):
        """Records the PropertiesChanged signals on the bus from now on."""
        monitor = subprocess.Popen(
            ["dbus-monitor", "--session",
             "type='signal',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged'"],
            env=self.desktop.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.addCleanup(monitor.kill)
        lines = []

        def pump():
            for line in monitor.stdout:
                lines.append(line.decode(errors="replace"))
        import threading
        threading.Thread(target=pump, daemon=True).start()
        # The monitor is in place once the bus has taken its name from it (it becomes a
        # monitor, and a monitor has none), which it prints.
        dk.wait_until(lambda: any("member=NameLost" in line for line in list(lines)), 5, 0.02,
                      "dbus-monitor to be in place")
        return lines

    def test_name_and_what_it_says_of_itself(self):
        self.assertIn('"ToNeKaStEeL"', self.get(ROOT, "Identity"))
        self.assertIn('"tonekasteel"', self.get(ROOT, "DesktopEntry"))
        self.assertIn("false", self.get(ROOT, "HasTrackList"))
        self.assertEqual("Stopped", self.status())
        # The painted play button answers until the first tick of the status poll; from then
        # on, with no file chosen, there is nothing to play.
        dk.wait_until(lambda: "false" in self.get(PLAYER, "CanPlay"), 3, 0.1, "CanPlay false after the first tick")
        self.assertIn("true", self.get(PLAYER, "CanControl"))

    def position(self):
        return int(re.search(r"int64 (\d+)", self.get(PLAYER, "Position")).group(1))

    def playerctl(self, *args):
        r = subprocess.run(["playerctl", "-p", "tonekasteel"] + list(args), env=self.desktop.env,
                           capture_output=True, text=True, timeout=30)
        self.note("playerctl %s: %d %s%s" % (" ".join(args), r.returncode, r.stdout.strip(), r.stderr.strip()))
        self.assertEqual(0, r.returncode, "playerctl %s" % " ".join(args))

    def test_open_play_pause_stop_heard_and_reported(self):
        path, freq = self.media["low300.wav"]
        signals = self.watch_signals()
        before = self.player.client_shot()
        # Opened as if chosen in the dialog, and played, as MPRIS has it of OpenUri.
        start = self.rec.seconds()
        self.playerctl("open", "file://" + urllib.parse.quote(path))
        self.assert_tone(freq, start=start, what="after playerctl open")
        self.wait_change(EDIT_RECT, before, 4.0, "the path in the text box")
        self.wait_status("Playing")
        metadata = self.get(PLAYER, "Metadata")
        self.note("Metadata: " + " ".join(metadata.split()))
        self.assertIn('"file://%s"' % urllib.parse.quote(path), metadata)
        self.assertRegex(metadata, r'"xesam:title"\s+variant\s+string "low300.wav"')
        length = int(re.search(r'"mpris:length"\s+variant\s+int64 (\d+)', metadata).group(1))
        self.assertAlmostEqual(15.0, length / 1e6, delta=0.2, msg="mpris:length in microseconds")
        # Under the program's own path, not in the namespace MPRIS keeps for itself.
        self.assertRegex(metadata, r'"mpris:trackid"\s+variant\s+object path "/nl/zarvik/tonekasteel/track/1"')
        self.assertGreater(self.position(), 0, "the position moves while playing")
        # SetPosition takes the track id the Metadata gave; it plays on from there.
        self.call(PLAYER + ".SetPosition", "objpath:/nl/zarvik/tonekasteel/track/1", "int64:6000000")
        dk.wait_until(lambda: self.position() >= 5900000, 3, 0.1, "the position at 6 s after SetPosition")
        self.wait_status("Playing")

        self.call(PLAYER + ".Pause")
        paused = self.assert_silence_follows(2.0, "after Pause")
        self.wait_status("Paused")
        self.call(PLAYER + ".Play")
        self.rec.wait_for_sound(timeout=6.0, after=paused)
        self.wait_status("Playing")
        self.call(PLAYER + ".Stop")
        stopped = self.assert_silence_follows(2.0, "after Stop")
        self.wait_status("Stopped")
        self.call(PLAYER + ".PlayPause")
        self.rec.wait_for_sound(timeout=6.0, after=stopped)
        self.wait_status("Playing")
        self.call(PLAYER + ".Stop")
        self.assert_silence_follows(2.0, "after the second Stop")
        self.wait_status("Stopped")
        self.assert_stays_silent(0.5, "stopped")

        seen = "".join(signals)
        changes = re.findall(r'string "PlaybackStatus"\s+variant\s+string "(\w+)"', seen)
        self.note("PlaybackStatus signals: %s" % changes)
        self.assertEqual(["Playing", "Paused", "Playing", "Stopped", "Playing", "Stopped"], changes,
                         "one PropertiesChanged per change of PlaybackStatus")
        self.assertIn('"Metadata"', seen, "the new file's Metadata was signalled")

    def volume(self):
        return float(re.search(r"double ([\d.]+)", self.get(PLAYER, "Volume")).group(1))

    def mixer(self):
        """The player's one stream's volume as the mixer shows it, in per cent; None while
        it has no stream."""
        streams = self.desktop.player_stream_volumes()
        self.assertLessEqual(len(streams), 1, "one stream at a time: %s" % streams)
        return next(iter(streams.values()), None)

    def wait_mixer(self, percent, what):
        dk.wait_until(lambda: self.mixer() == percent, 5, 0.1, "%s: the mixer at %d %%" % (what, percent))
        self.note("%s: the mixer shows %d %%" % (what, percent))

    def test_volume_is_the_mixers(self):
        """Volume set over the bus is the stream's own at the sound server, a change made in
        the mixer is what Volume reads and is signalled, and the next stream (a pause and a
        play, a stop and a play) plays at the volume last set, wherever it was set."""
        path, _ = self.media["low300.wav"]
        signals = self.watch_signals()
        start = self.rec.seconds()
        self.call(PLAYER + ".OpenUri", "string:file://" + urllib.parse.quote(path))
        self.rec.wait_for_sound(timeout=6.0, after=start)
        self.wait_mixer(100, "a new program's stream")
        self.assertEqual(1.0, self.volume())
        self.rec.wait_for_more(0.8)
        loud = dk.Recorder.rms(self.rec.mono(self.rec.seconds() - 0.5))

        self.playerctl("volume", "0.5")
        self.wait_mixer(50, "after playerctl volume 0.5")
        self.assertAlmostEqual(0.5, self.volume(), delta=0.005)
        # Heard: half the volume is about a tenth as loud on the mixer's cubic scale.
        self.rec.wait_for_more(0.8)
        soft = dk.Recorder.rms(self.rec.mono(self.rec.seconds() - 0.5))
        self.note("RMS %.3f at 100 %%, %.3f at 50 %%" % (loud, soft))
        self.assertLess(soft, loud * 0.3, "the sound is softer")

        # The mixer moves it: Volume reads it and the bus is told.
        (index,) = self.desktop.player_stream_volumes()
        self.desktop.set_stream_volume(index, 30)
        dk.wait_until(lambda: abs(self.volume() - 0.3) < 0.005, 5, 0.1, "Volume 0.3 after the mixer's change")
        told = lambda: re.findall(r'string "Volume"\s+variant\s+double ([\d.]+)', "".join(signals))
        dk.wait_until(lambda: told() and abs(float(told()[-1]) - 0.3) < 0.005, 5, 0.1,
                      "PropertiesChanged of Volume 0.3")

        # A pause and a play make a new stream: at the mixer's volume.
        self.call(PLAYER + ".Pause")
        self.wait_status("Paused")
        dk.wait_until(lambda: self.mixer() is None, 5, 0.1, "no stream while paused")
        self.call(PLAYER + ".Play")
        self.wait_mixer(30, "the stream after the pause")

        # Set while stopped: the next play's stream has it.
        self.call(PLAYER + ".Stop")
        self.wait_status("Stopped")
        dk.wait_until(lambda: self.mixer() is None, 5, 0.1, "no stream while stopped")
        self.playerctl("volume", "0.8")
        self.assertAlmostEqual(0.8, self.volume(), delta=0.005)
        self.call(PLAYER + ".Play")
        self.wait_mixer(80, "the stream after the stop")
        self.assertAlmostEqual(0.8, self.volume(), delta=0.005)
        self.note("Volume signals: %s" % told())
        self.assertEqual([0.5, 0.3, 0.8], [round(float(v), 2) for v in told()],
                         "one PropertiesChanged per change of Volume")

    def start_portal(self):
        """The stand-in desktop portal on the private bus; returns the lines it prints,
        filling in the background."""
        portal = subprocess.Popen([PYTHON, PORTAL], env=self.desktop.env, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(portal.kill)
        said = portal.stdout.readline().split()
        self.assertEqual("ready", said[0] if said else "", "the stand-in portal owns its name: %s" % said)
        # The one answering is the stand-in, not a portal the bus started or queued first.
        owner = re.search(r'string "([^"]+)"', self.desktop.dbus(
            "org.freedesktop.DBus", "org.freedesktop.DBus.GetNameOwner", "string:org.freedesktop.portal.Desktop",
            path="/")[1])
        self.assertEqual(said[1:], [owner.group(1) if owner else None], "the portal's name is the stand-in's")
        lines = []

        def pump():
            for line in portal.stdout:
                lines.append(line.split())
        threading.Thread(target=pump, daemon=True).start()
        return lines

    def wait_portal(self, lines, count, what):
        dk.wait_until(lambda: len(lines) >= count, 5, 0.05, what)
        self.note("portal: %s" % lines)
        return lines[count - 1]

    def test_position_and_the_sleep_guard(self):
        """Position read after Pause never lies before the one read while playing, and
        after Stop it is where the next Play is heard to start (the sweep's pitch tells the
        place); the session is kept from suspending (flag 4 only) exactly while the file
        plays: let go at pause, stop, the end and exit."""
        portal = self.start_portal()
        path, _ = self.media["sweep.wav"]
        start = self.rec.seconds()
        self.call(PLAYER + ".OpenUri", "string:file://" + urllib.parse.quote(path))
        self.rec.wait_for_sound(timeout=6.0, after=start)
        inhibit, flags, first = self.wait_portal(portal, 1, "Inhibit while playing")
        self.assertEqual(("inhibit", "4"), (inhibit, flags), "suspend only: idle and blanking are the user's")

        # The first pause after a play, as soon as the position has begun to move: a position
        # reckoned on from the command rather than from the sound runs ahead here.
        playing = dk.wait_until(lambda: self.position() or None, 5, 0.01, "the position moving")
        self.call(PLAYER + ".Pause")
        self.wait_status("Paused")
        paused = self.position()
        self.note("Position %d while playing, %d once paused" % (playing, paused))
        self.assertGreaterEqual(paused, playing, "the position does not move back on pause")
        self.assertEqual(["close", first], self.wait_portal(portal, 2, "the release at pause"))

        self.call(PLAYER + ".Play")
        self.assertEqual("inhibit", self.wait_portal(portal, 3, "Inhibit again on Play")[0])
        self.rec.wait_for_more(1.0)
        self.call(PLAYER + ".Stop")
        self.wait_status("Stopped")
        self.assert_silence_follows(2.0, "after Stop")
        stopped = self.position() / 1e6
        self.assertEqual("close", self.wait_portal(portal, 4, "the release at stop")[0])
        start = self.rec.seconds()
        self.call(PLAYER + ".Play")
        self.rec.wait_for_sound(timeout=6.0, after=start)
        onset = self.rec.onset(start)
        self.rec.wait_for_more(0.5)
        heard = self.place_heard(onset + 0.05) - 0.2  # the stretch's middle lies 0.2 s on
        self.note("Position after Stop %.2f s; Play was heard from %.2f s" % (stopped, heard))
        self.assertAlmostEqual(stopped, heard, delta=0.35, msg="Play goes on where Position said")
        self.assertEqual("inhibit", self.wait_portal(portal, 5, "Inhibit on Play after Stop")[0])

        # Played to the end: let go.
        self.call(PLAYER + ".SetPosition", "objpath:/nl/zarvik/tonekasteel/track/1", "int64:%d" % 18500000)
        self.wait_status("Stopped")
        self.assertEqual("close", self.wait_portal(portal, 6, "the release at the end")[0])
        self.call(PLAYER + ".Play")
        self.assertEqual("inhibit", self.wait_portal(portal, 7, "Inhibit on Play after the end")[0])
        self.call(ROOT + ".Quit")
        self.assertEqual(0, self.player.wait_exit(10))
        # Closed on the way out, or let go by the portal when the player left the bus.
        self.assertIn(self.wait_portal(portal, 8, "the release at exit")[0], ("close", "gone"))
        self.assertEqual(8, len(portal), "nothing more asked")

    def test_play_and_stop_in_the_other_looks(self):
        path, freq = self.media["low300.wav"]
        self.call(PLAYER + ".OpenUri", "string:file://" + urllib.parse.quote(path))
        self.wait_status("Playing")
        self.call(PLAYER + ".Stop")
        self.wait_status("Stopped")
        for look in ("Klassiek", "Vuurrood"):
            with self.subTest(look=look):
                self.choose_look(look)
                start = self.rec.seconds()
                self.call(PLAYER + ".Play")
                self.assert_tone(freq, start=start, what="%s: after Play" % look)
                self.wait_status("Playing")
                self.call(PLAYER + ".Stop")
                self.assert_silence_follows(2.0, "%s: after Stop" % look)
                self.wait_status("Stopped")
        # This bus has no desktop portal: the player plays on without, and says so once.
        with open(os.path.join(self.artifacts, "program-1.log"), errors="replace") as log:
            said = [line for line in log if "no desktop portal" in line]
        self.note("log: %s" % said)
        self.assertEqual(1, len(said), "one line about the missing portal")

    def test_other_schemes_are_refused_and_touch_nothing(self):
        before = self.player.client_shot()
        for uri in ("http://127.0.0.1/tone.wav", "ftp://host/a.wav", "notauri"):
            with self.subTest(uri=uri):
                ok, out = self.call(PLAYER + ".OpenUri", "string:" + uri, check=False)
                self.note("OpenUri %s: %s" % (uri, out.strip()))
                self.assertFalse(ok, "refused with a D-Bus error")
                self.assertIn("NotSupported", out)
        self.assert_stays_silent(1.2, "after the refusals")  # a poll tick has passed
        self.assertEqual(0, text_pixels(self.player.client_shot(), EDIT_RECT), "the text box stays empty")
        self.assertFalse(self.player.windows(dk.APP_TITLE), "no error box")
        self.assertEqual(before.crop(*EDIT_RECT).data, self.player.client_shot().crop(*EDIT_RECT).data)

    def test_error_of_a_command_answers_the_caller_and_shows_the_error_box(self):
        path, _ = self.media["notes.txt"]
        ok, out = self.call(PLAYER + ".OpenUri", "string:file://" + urllib.parse.quote(path), check=False)
        self.note("OpenUri of a text file: " + out.strip())
        self.assertFalse(ok, "the caller gets an error reply")
        self.assertIn("org.mpris.MediaPlayer2.tonekasteel.Error", out)
        self.error_box("refused-open")
        # The program goes on: a good file opened through the bus plays and is heard.
        good, freq = self.media["tone440.wav"]
        start = self.rec.seconds()
        self.call(PLAYER + ".OpenUri", "string:file://" + urllib.parse.quote(good))
        self.assert_tone(freq, start=start, what="after the error")

    def refused_box(self, path, name):
        """Opens a file that is no sound through the bus and waits for the error box; returns
        its picture and what a screen reader reads in it, and presses OK."""
        self.call(PLAYER + ".OpenUri", "string:file://" + urllib.parse.quote(path), check=False)
        box = self.player.wait_window(dk.APP_TITLE, timeout=8)
        x, y, w, h = self.desktop.geometry(box)
        shot = self.desktop.screenshot().crop(x, y, w, h)
        shot.save_png(os.path.join(self.artifacts, name + ".png"))

        def labels():
            r = subprocess.run([PYTHON, PROBE, "tree", str(self.player.pid)], env=self.desktop.env,
                               capture_output=True, text=True, timeout=30)
            found = [json.loads(line)["name"] for line in r.stdout.splitlines()
                     if json.loads(line)["role"] == "label"] if r.returncode == 0 else []
            return [n for n in found if "rood.txt" in n] or None
        heard = dk.wait_until(labels, 20, 0.3, "the error box's text through the screen reader's bus")
        self.note("%s: box %dx%d, read as %r (see %s.png)" % (name, w, h, heard, name))
        self.player.focus(box)
        self.player.keys("Return")
        self.player.wait_no_window(dk.APP_TITLE)
        return shot, heard

    def test_a_refused_name_with_markup_shows_as_written(self):
        """A file's name is shown as its characters, not as markup: a name that opens a span
        painting a large red block leaves the box as plain as any other name does."""
        markup = "<span style='background:#ff0000;font-size:40pt'>"
        plain = os.path.join(self.artifacts, "rood.txt")
        hostile = os.path.join(self.artifacts, markup + "rood.txt")
        for path in (plain, hostile):
            with open(path, "w") as f:
                f.write("Dit is geen muziek.\n")
        ordinary, _ = self.refused_box(plain, "refused-plain-name")
        shot, heard = self.refused_box(hostile, "refused-markup-name")

        def red(img):
            # The text beside the icon, whose own red stays out.
            return dk.count_matching(img, 60, 0, img.width - 60, img.height,
                                     lambda p: p[0] > 200 and p[1] < 60 and p[2] < 60)
        self.note("red text pixels: %d with the plain name, %d with the markup" % (red(ordinary), red(shot)))
        self.assertEqual(red(ordinary), red(shot), "no red block behind the name")
        # The literal name is longer and may take a second line of the box's own font; 40 pt
        # letters would take three times that.
        self.assertLessEqual(shot.height, ordinary.height + 25, "the name in the box's own font")
        self.assertTrue(any(markup + "rood.txt" in n for n in heard), "read as written: %r" % heard)

    def test_raise_and_quit(self):
        self.desktop.xdotool("windowminimize", "--sync", self.player.wid)
        self.assertNotIn(self.player.wid, self.player.windows(), "minimized")
        self.call(ROOT + ".Raise")
        dk.wait_until(lambda: self.player.wid in self.player.windows(), 5, 0.1, "the player shown again")
        dk.wait_until(lambda: self.player.active_window() == self.player.wid, 5, 0.1, "the player active")
        self.call(ROOT + ".Quit")
        self.assertEqual(0, self.player.wait_exit(10), "Quit ends the program as Afsluiten does")

    def metadata_lines(self):
        """What `playerctl metadata` shows, as {key: [values]} (a list shows one line a value)."""
        r = subprocess.run(["playerctl", "-p", "tonekasteel", "metadata"], env=self.desktop.env,
                           capture_output=True, text=True, timeout=30)
        shown = {}
        for line in r.stdout.splitlines():
            parts = line.split(None, 2)
            if len(parts) == 3:
                shown.setdefault(parts[1], []).append(parts[2])
        return shown

    def wait_art(self, other_than=None):
        def art():
            url = self.metadata_lines().get("mpris:artUrl", [None])[0]
            return url if url and url != other_than else None
        return dk.wait_until(art, 8, 0.1, "an mpris:artUrl" + (" other than %s" % other_than if other_than else ""))

    def assert_cover(self, url, size, rgb, what):
        """The artUrl names a PNG of the player's own, of the cover's size and colour."""
        self.assertTrue(url.startswith("file://"), url)
        path = urllib.parse.unquote(url[len("file://"):])
        folder = os.path.dirname(path)
        self.assertEqual(os.path.join(self.desktop.env["XDG_RUNTIME_DIR"], "tonekasteel-%d" % self.player.pid), folder)
        self.assertEqual(0o700, os.stat(folder).st_mode & 0o777, "%s: the folder is the user's alone" % what)
        self.assertEqual(0o600, os.stat(path).st_mode & 0o777, "%s: the file is the user's alone" % what)
        with open(path, "rb") as f:
            self.assertEqual(b"\x89PNG\r\n\x1a\n", f.read(8), "%s: a PNG" % what)
        ppm = subprocess.run(["convert", path, "ppm:-"], capture_output=True, check=True, timeout=30).stdout
        image = dk.Image.from_ppm(ppm)
        self.note("%s: %s is %dx%d, centre %s" % (what, path, image.width, image.height,
                                                  image.pixel(image.width // 2, image.height // 2)))
        self.assertEqual(size, (image.width, image.height), "%s: the cover's size, fitted within 512" % what)
        for x, y in ((2, 2), (image.width // 2, image.height // 2), (image.width - 3, image.height - 3)):
            got = image.pixel(x, y)
            self.assertTrue(all(abs(a - b) <= 12 for a, b in zip(got, rgb)),
                            "%s: pixel %d,%d is %s, the cover's %s" % (what, x, y, got, rgb))
        return path

    def test_tags_and_cover_reach_the_applet(self):
        """An MP3 with its cover in its tags and a FLAC with a cover.jpg beside it: the
        applet is told artist, album and a cover PNG of the player's own, which goes when
        the next file opens and when the player ends."""
        tagged = dk.generate_tagged_media(os.path.join(os.path.dirname(self.media["notes.txt"][0]), "tagged"))
        mp3, mp3_size, mp3_rgb = tagged["tagged.mp3"]
        flac, flac_size, flac_rgb = tagged["tagged.flac"]

        self.playerctl("open", "file://" + urllib.parse.quote(mp3))
        self.wait_status("Playing")
        first = self.wait_art()
        shown = self.metadata_lines()
        self.note("playerctl metadata: %s" % shown)
        self.assertEqual(["Het lied"], shown.get("xesam:title"))
        self.assertEqual(["De Zangeres"], shown.get("xesam:artist"))
        self.assertEqual(["Het Album"], shown.get("xesam:album"))
        self.assertEqual(["Het Orkest"], shown.get("xesam:albumArtist"))
        self.assertEqual(["7"], shown.get("xesam:trackNumber"))
        # Typed as MPRIS has them: lists of strings, and a 32-bit track number.
        metadata = " ".join(self.get(PLAYER, "Metadata").split())
        self.assertRegex(metadata, r'"xesam:artist" variant array \[ string "De Zangeres" \]')
        self.assertRegex(metadata, r'"xesam:trackNumber" variant int32 7')
        first_path = self.assert_cover(first, mp3_size, mp3_rgb, "the MP3's own cover")

        self.playerctl("open", "file://" + urllib.parse.quote(flac))
        second = self.wait_art(other_than=first)
        shown = self.metadata_lines()
        self.note("playerctl metadata: %s" % shown)
        self.assertEqual(["Het Duo"], shown.get("xesam:artist"))
        self.assertEqual(["Tweede Album"], shown.get("xesam:album"))
        self.assertEqual(["2"], shown.get("xesam:trackNumber"))
        self.assertNotIn("xesam:albumArtist", shown)
        self.assertFalse(os.path.exists(first_path), "the MP3's cover is gone once the next file opened")
        second_path = self.assert_cover(second, flac_size, flac_rgb, "the cover.jpg beside the FLAC")

        self.call(ROOT + ".Quit")
        self.assertEqual(0, self.player.wait_exit(10))
        self.assertFalse(os.path.exists(second_path), "the cover is gone after the player ended")
        self.assertFalse(os.path.exists(os.path.dirname(second_path)), "and its folder too")
