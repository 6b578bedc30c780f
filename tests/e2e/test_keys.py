"""Playing, pausing, moving and stopping with the keyboard in each look: the file is opened
through the menu's access keys and the dialog, and played by keys alone. In "Klassiek" Tab
reaches the bar first, and Space there presses its button, never the exit picture."""

import re

import desktop as dk
from e2e_base import DesktopTestCase

class KeysTest(DesktopTestCase):

    def open_by_keys(self, path):
        self.player.open_file(path)  # Alt+B, O, the path typed, Enter
        self.player.focus()

    def play_and_stop(self, play, stop, freq, what):
        start = self.rec.seconds()
        self.player.keys(play)
        # A stream that sat stopped can start with a short stutter on the null sink, which
        # moves sox's rough figure by a few hertz: the same margin as a resumed play.
        self.assert_tone(freq, start=start, tolerance=8, what="%s: after %s" % (what, play))
        self.player.keys(stop)
        self.assert_silence_follows(2.0, "%s: after %s" % (what, stop))
        self.assert_stays_silent(0.5, "%s: stopped" % what)

    def test_play_and_stop_keys_in_every_look(self):
        path, freq = self.media["low300.wav"]
        for look in ("Normaal", "Klassiek", "Vuurrood"):
            with self.subTest(look=look):
                if look != "Normaal":  # the look at start
                    self.choose_look(look)
                self.open_by_keys(path)
                # The keys act once the look's control would take a click: within a second
                # of the open, when the status poll has enabled the painted buttons.
                dk.wait_until(lambda: self.try_play(freq), 6, 0.5, "%s: Ctrl+P plays" % look)
                self.player.keys("ctrl+period")
                self.assert_silence_follows(2.0, "%s: after Ctrl+." % look)
                self.play_and_stop("ctrl+p", "ctrl+period", freq, look)
                self.play_and_stop("XF86AudioPlay", "XF86AudioStop", freq, look)

    def try_play(self, freq):
        start = self.rec.seconds()
        self.player.keys("ctrl+p")
        try:
            self.rec.wait_for_sound(timeout=4.0, after=start)
        except TimeoutError:
            return False
        return True

    def test_play_pause_key_toggles(self):
        path, freq = self.media["low300.wav"]
        self.open_by_keys(path)
        dk.wait_until(lambda: self.try_play(freq), 6, 0.5, "Ctrl+P plays")
        self.player.keys("XF86AudioPause")
        paused = self.assert_silence_follows(2.0, "after the pause key")
        self.assert_stays_silent(0.5, "paused")
        self.player.keys("XF86AudioPlay")  # the play/pause key: plays on
        self.rec.wait_for_sound(timeout=6.0, after=paused)
        self.player.keys("XF86AudioPlay")  # and pauses again
        self.assert_silence_follows(2.0, "after the play/pause key")

    def assert_pause_and_seek_keys(self, what):
        """Ctrl+Space pauses and resumes; Alt+Right and Alt+Left move 5 s, heard by the
        sweep's pitch."""
        self.player.keys("ctrl+space")
        paused = self.assert_silence_follows(2.0, "%s: after Ctrl+Space" % what)
        self.assert_stays_silent(0.5, "%s: paused" % what)
        self.player.keys("ctrl+space")
        self.rec.wait_for_sound(timeout=6.0, after=paused)
        for key, jump in (("alt+Right", 5.0), ("alt+Left", -5.0)):
            self.rec.wait_for_more(0.6)
            before_at = self.rec.seconds() - 0.4
            before = self.place_heard(before_at)
            self.player.keys(key)
            pressed = self.rec.seconds()
            self.rec.wait_for_more(1.3)
            after_at = pressed + 0.9
            after = self.place_heard(after_at)
            # What played on between the two stretches is not part of the move.
            moved = after - before - (after_at - before_at)
            self.note("%s: %s moved %.2f s" % (what, key, moved))
            # The stream starts again after the move, which may cost a few tenths of a second.
            self.assertAlmostEqual(jump, moved, delta=1.0, msg="%s: %s moved the place %.2f s" % (what, key, moved))

    def test_pause_and_seek_keys_in_normaal_and_klassiek(self):
        path, _ = self.media["sweep.wav"]
        self.open_by_keys(path)
        dk.wait_until(lambda: self.try_play(None), 6, 0.5, "Ctrl+P plays")
        self.assert_pause_and_seek_keys("Normaal")
        self.player.keys("ctrl+period")
        self.assert_silence_follows(2.0, "after Ctrl+.")

        self.choose_look("Klassiek")
        # Tab reaches the bar first, and Space presses its focused button, Play: the exit
        # picture takes no tab stop, so the program goes on.
        start = self.rec.seconds()
        self.player.keys("Tab", "space")
        self.rec.wait_for_sound(timeout=6.0, after=start)
        self.assertIsNone(self.player.proc.poll(), "Tab and Space leave the program running")
        self.assert_pause_and_seek_keys("Klassiek, the bar focused")


class VolumeKeysTest(DesktopTestCase):
    """Ctrl+Up and Ctrl+Down move the player's volume 5 % at a time: the stream's own at the
    sound server, as the mixer shows it, and MPRIS Volume with it; in the painted look and in
    "Klassiek" with the bar focused, whose keys stay its own."""
    session_bus = True

    def volume(self):
        name = "org.mpris.MediaPlayer2.tonekasteel.instance%d" % self.player.pid
        _, out = self.desktop.dbus(name, "org.freedesktop.DBus.Properties.Get",
                                   "string:org.mpris.MediaPlayer2.Player", "string:Volume")
        return float(re.search(r"double ([\d.]+)", out).group(1))

    def mixer(self):
        return next(iter(self.desktop.player_stream_volumes().values()), None)

    def try_play(self):
        start = self.rec.seconds()
        self.player.keys("ctrl+p")
        try:
            self.rec.wait_for_sound(timeout=4.0, after=start)
        except TimeoutError:
            return False
        return True

    def assert_volume_keys(self, keys, percent, what):
        self.player.keys(*keys)
        dk.wait_until(lambda: self.mixer() == percent, 5, 0.1, "%s: the mixer at %d %%" % (what, percent))
        dk.wait_until(lambda: abs(self.volume() - percent / 100) < 0.005, 5, 0.1,
                      "%s: Volume %.2f" % (what, percent / 100))
        self.note("%s: the mixer and Volume at %d %%" % (what, percent))

    def test_volume_keys_in_normaal_and_klassiek(self):
        path, _ = self.media["low300.wav"]
        self.player.open_file(path)
        self.player.focus()
        dk.wait_until(self.try_play, 6, 0.5, "Ctrl+P plays")
        dk.wait_until(lambda: self.mixer() == 100, 5, 0.1, "the stream at 100 %")
        self.assert_volume_keys(("ctrl+Down", "ctrl+Down", "ctrl+Down"), 85, "Normaal: Ctrl+Down three times")
        self.assert_volume_keys(("ctrl+Up",), 90, "Normaal: Ctrl+Up")
        self.player.keys("ctrl+period")
        self.assert_silence_follows(2.0, "after Ctrl+.")

        self.choose_look("Klassiek")
        # Tab reaches the bar, whose Space plays; the volume keys work on there, and the
        # stream made for this play has the volume the keys set before.
        start = self.rec.seconds()
        self.player.keys("Tab", "space")
        self.rec.wait_for_sound(timeout=6.0, after=start)
        dk.wait_until(lambda: self.mixer() == 90, 5, 0.1, "Klassiek: the new stream at 90 %")
        self.assert_volume_keys(("ctrl+Up", "ctrl+Up", "ctrl+Up"), 100, "Klassiek: Ctrl+Up three times, up to 100 %")
        self.assert_volume_keys(("ctrl+Down",), 95, "Klassiek: Ctrl+Down")
        # The bar kept its focus and its keys: Right then Space presses Pause.
        self.player.keys("Right", "space")
        self.assert_silence_follows(2.0, "Klassiek: the bar's Pause by Right and Space")
