"""Playing and stopping with the keyboard in each look: the file is opened through the
menu's access keys and the dialog, and played and stopped by keys alone."""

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
