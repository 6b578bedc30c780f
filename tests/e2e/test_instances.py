"""Two copies at once, and ending the program while it plays."""

from e2e_base import DesktopTestCase, EDIT_RECT, PLAY_HOT, STOP_HOT, text_pixels


class InstancesTest(DesktopTestCase):

    def test_two_copies_are_independent(self):
        first = self.player
        low, low_freq = self.media["low300.wav"]
        high, high_freq = self.media["high900.wav"]
        self.open_and_wait_path(low, first)
        self.click_hot(PLAY_HOT, first)
        self.assert_tone(low_freq, seconds=0.4, what="first copy")

        # A second copy starts as every copy does: its own window with an empty text box,
        # while the first plays on.
        second = self.start_player()
        self.assertNotEqual(first.wid, second.wid)
        empty = self.shot("second-start", second)
        fresh = self.shot("first-start-reference", first)  # the second lies on top: same place
        self.assertEqual(empty.crop(*EDIT_RECT).data, fresh.crop(*EDIT_RECT).data)
        dark = text_pixels(empty, EDIT_RECT)
        self.assertLess(dark, 20, "the second copy's text box is empty")

        # The second plays its own file; stopping it leaves the first playing.
        self.open_and_wait_path(high, second)
        self.click_hot(PLAY_HOT, second)
        self.rec.wait_for_more(0.8)
        self.click_hot(STOP_HOT, second)
        self.rec.wait_for_more(0.8)
        t = self.rec.seconds()
        self.rec.wait_for_more(0.6)
        freq, rms = self.rec.measure(t, t + 0.5, self.artifacts + "/measure.wav")
        self.note("after the second copy's stop: %.0f Hz RMS %.3f" % (freq, rms))
        self.assertGreater(rms, 0.05, "the first copy still plays")
        self.assertAlmostEqual(low_freq, freq, delta=5, msg="only the first copy's tone is left")

        # Ending the second copy leaves the first running and playing.
        second.menu("a")
        self.assertEqual(0, second.wait_exit(10))
        self.assertIsNone(first.proc.poll(), "the first copy runs on")
        t = self.rec.seconds()
        self.rec.wait_for_more(0.6)
        freq, rms = self.rec.measure(t, t + 0.5, self.artifacts + "/measure.wav")
        self.note("after the second copy ended: %.0f Hz RMS %.3f" % (freq, rms))
        self.assertAlmostEqual(low_freq, freq, delta=5)

    def test_closing_while_playing_ends_sound_and_process(self):
        path, freq = self.media["tone440.wav"]
        self.open_and_wait_path(path)
        self.click_hot(PLAY_HOT)
        self.assert_tone(freq, seconds=0.4, what="before closing")
        self.player.menu("a")  # Bestand > Afsluiten
        code = self.player.wait_exit(10)
        self.note("exit code %s" % code)
        self.assertEqual(0, code)
        self.assert_silence_follows(2.0, "after closing")
        self.assert_stays_silent(0.5, "after the program ended")
