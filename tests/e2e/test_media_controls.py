"""The desktop's media controls (MPRIS on a private session bus): the program's name on the
bus, opening by URI, play, pause and stop heard, and what the bus reports following."""

import re
import subprocess
import time
import urllib.parse

import desktop as dk
from e2e_base import DesktopTestCase, EDIT_RECT, text_pixels

ROOT = "org.mpris.MediaPlayer2"
PLAYER = "org.mpris.MediaPlayer2.Player"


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
        time.sleep(0.3)  # the monitor's match rule is in place once it has printed its own name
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

    def test_open_play_pause_stop_heard_and_reported(self):
        path, freq = self.media["low300.wav"]
        signals = self.watch_signals()
        before = self.player.client_shot()
        self.call(PLAYER + ".OpenUri", "string:" + "file://" + urllib.parse.quote(path))
        # As if chosen in the dialog: the status poll shows the path; nothing plays yet.
        self.wait_change(EDIT_RECT, before, 4.0, "the path in the text box")
        self.assert_stays_silent(0.5, "after OpenUri")
        metadata = self.get(PLAYER, "Metadata")
        self.note("Metadata: " + " ".join(metadata.split()))
        self.assertIn('"file://%s"' % urllib.parse.quote(path), metadata)
        self.assertRegex(metadata, r'"xesam:title"\s+variant\s+string "low300.wav"')
        length = int(re.search(r'"mpris:length"\s+variant\s+int64 (\d+)', metadata).group(1))
        self.assertAlmostEqual(15.0, length / 1e6, delta=0.2, msg="mpris:length in microseconds")
        # Under the program's own path, not in the namespace MPRIS keeps for itself.
        self.assertRegex(metadata, r'"mpris:trackid"\s+variant\s+object path "/nl/zarvik/tonekasteel/track/1"')
        dk.wait_until(lambda: "true" in self.get(PLAYER, "CanPlay"), 4, 0.1, "CanPlay once the poll has run")

        start = self.rec.seconds()
        self.call(PLAYER + ".PlayPause")
        self.assert_tone(freq, start=start, what="after PlayPause")
        self.wait_status("Playing")
        position = int(re.search(r"int64 (\d+)", self.get(PLAYER, "Position")).group(1))
        self.assertGreater(position, 0, "the position moves while playing")
        # SetPosition takes the track id the Metadata gave; it plays on from there.
        self.call(PLAYER + ".SetPosition", "objpath:/nl/zarvik/tonekasteel/track/1", "int64:6000000")
        dk.wait_until(lambda: int(re.search(r"int64 (\d+)", self.get(PLAYER, "Position")).group(1)) >= 5900000,
                      3, 0.1, "the position at 6 s after SetPosition")
        self.wait_status("Playing")

        self.call(PLAYER + ".Pause")
        paused = self.assert_silence_follows(2.0, "after Pause")
        self.wait_status("Paused")
        self.call(PLAYER + ".Play")
        self.rec.wait_for_sound(timeout=6.0, after=paused)
        self.wait_status("Playing")
        self.call(PLAYER + ".Stop")
        self.assert_silence_follows(2.0, "after Stop")
        self.wait_status("Stopped")
        self.assert_stays_silent(0.5, "stopped")

        seen = "".join(signals)
        changes = re.findall(r'string "PlaybackStatus"\s+variant\s+string "(\w+)"', seen)
        self.note("PlaybackStatus signals: %s" % changes)
        self.assertEqual(["Playing", "Paused", "Playing", "Stopped"], changes,
                         "one PropertiesChanged per change of PlaybackStatus")
        self.assertIn('"Metadata"', seen, "the new file's Metadata was signalled")

    def test_play_and_stop_in_the_other_looks(self):
        path, freq = self.media["low300.wav"]
        self.call(PLAYER + ".OpenUri", "string:file://" + urllib.parse.quote(path))
        dk.wait_until(lambda: "true" in self.get(PLAYER, "CanPlay"), 4, 0.1, "CanPlay once the poll has run")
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
        # The program goes on: a good file opened and played through the bus is heard.
        good, freq = self.media["tone440.wav"]
        self.call(PLAYER + ".OpenUri", "string:file://" + urllib.parse.quote(good))
        dk.wait_until(lambda: "true" in self.get(PLAYER, "CanPlay"), 4, 0.1, "CanPlay")
        start = self.rec.seconds()
        self.call(PLAYER + ".Play")
        self.assert_tone(freq, start=start, what="after the error")

    def test_raise_and_quit(self):
        self.desktop.xdotool("windowminimize", "--sync", self.player.wid)
        self.assertNotIn(self.player.wid, self.player.windows(), "minimized")
        self.call(ROOT + ".Raise")
        dk.wait_until(lambda: self.player.wid in self.player.windows(), 5, 0.1, "the player shown again")
        dk.wait_until(lambda: self.player.active_window() == self.player.wid, 5, 0.1, "the player active")
        self.call(ROOT + ".Quit")
        self.assertEqual(0, self.player.wait_exit(10), "Quit ends the program as Afsluiten does")
