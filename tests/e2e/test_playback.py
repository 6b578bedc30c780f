"""Opening files through the real file dialog and hearing them through the painted buttons."""

import os
import signal

from desktop import engine_children
from e2e_base import DesktopTestCase, EDIT_RECT, PLAY_HOT, STOP_HOT


class PlaybackTest(DesktopTestCase):

    def test_open_play_stop_play(self):
        path, freq = self.media["tone440.wav"]
        img, took = self.open_and_wait_path(path)
        self.shot("opened")
        self.assertLess(took, 2.5, "the path shows within about a second of the dialog closing")
        self.assert_stays_silent(0.6, "after opening, before play")

        self.click_hot(PLAY_HOT)
        self.assert_tone(freq, what="after play")
        self.click_hot(STOP_HOT)
        self.assert_silence_follows(2.0, "after stop")
        self.assert_stays_silent(0.5, "stopped")
        self.click_hot(PLAY_HOT)
        self.assert_tone(freq, what="after the second play")

    def test_first_play_after_a_wait_sounds_at_the_click(self):
        # However long the file sat open before the first click, the sound starts with it,
        # not after as long a silence.
        path, freq = self.media["tone440.wav"]
        self.open_and_wait_path(path)
        self.rec.wait_for_more(5.0)  # the user reads the window
        clicked = self.rec.seconds()
        self.click_hot(PLAY_HOT)
        self.rec.wait_for_sound(timeout=10.0, after=clicked)
        onset = self.rec.onset(clicked)
        self.note("sound %.0f ms after the click" % ((onset - clicked) * 1000))
        # The click itself (a spawned xdotool alone takes 50-300 ms, then the X server and the
        # window), the engine's answer and the stream's start at the server take up to a few
        # hundred milliseconds on a busy machine; the fault adds the whole 5 s of the wait.
        self.assertLess(onset - clicked, 1.5, "sound %.2f s after the click" % (onset - clicked))
        self.assert_tone(freq, start=clicked, what="after the wait")

    def test_play_after_stop_goes_on_where_it_stopped(self):
        # 2 s at 400 Hz, then 2 s at 800 Hz.
        path, (first, second) = self.media["steps.wav"]
        self.open_and_wait_path(path)
        self.click_hot(PLAY_HOT)
        onset = self.assert_tone(first, seconds=0.5, tolerance=8, what="first stretch")
        self.rec.wait_for_more(0.6)
        self.click_hot(STOP_HOT)
        stopped = self.assert_silence_follows(2.0, "after stop")
        played = stopped - onset
        self.click_hot(PLAY_HOT)
        resumed = self.rec.wait_for_sound(timeout=6.0, after=stopped)
        self.rec.wait_for_more(3.0)
        track = self.rec.frequency_track(resumed, self.rec.seconds(), 0.1)
        switch = next((t for t, f in track if abs(f - second) < 40), None)
        self.note("played %.2f s before stop; after resuming: %s" %
                  (played, ", ".join("%.0f" % f for _, f in track)))
        self.assertIsNotNone(switch, "the second half (%d Hz) was heard after resuming" % second)
        rest = switch - resumed
        # Going on from the stop leaves about 2 s - `played` of the first pitch; a restart
        # would play the whole 2 s again.
        self.assertLess(rest, 2.0 - played + 0.5,
                        "after resuming, %.2f s of %d Hz before the change: playback restarted" % (rest, first))

    def test_mp3_and_film_sound_is_heard(self):
        for name in ("tone660.mp3", "film550.mp4"):
            with self.subTest(file=name):
                path, freq = self.media[name]
                self.open_and_wait_path(path)
                start = self.rec.seconds()
                self.click_hot(PLAY_HOT)
                self.assert_tone(freq, start=start, what=name)
                self.click_hot(STOP_HOT)
                self.assert_silence_follows(2.0, "after stopping " + name)

    def test_refused_file_shows_error_box_and_program_goes_on(self):
        path, _ = self.media["notes.txt"]
        before = self.player.client_shot()
        self.player.open_file(path)
        refused = self.error_box("refused-open")
        # The refused path shows all the same, and the painted play button then answers
        # with another error, that of having no device open.
        self.wait_change(EDIT_RECT, before, 4.0, "the refused path in the text box")
        self.click_hot(PLAY_HOT)
        no_device = self.error_box("no-device")
        self.assertNotEqual(refused.data, no_device.data, "two different messages were shown")

        # The program still works.
        good, freq = self.media["low300.wav"]
        self.open_and_wait_path(good)
        start = self.rec.seconds()
        self.click_hot(PLAY_HOT)
        self.assert_tone(freq, start=start, what="after the errors")
        self.assertFalse(self.player.windows("ToNeKaStEeL"), "no error box after a good open")
        self.assertTrue(os.path.exists(good))

    def test_engine_plays_shut_in(self):
        # The engine may read none of the user's files by name: what is heard came through
        # the descriptor the player handed over.
        path, freq = self.media["tone440.wav"]
        self.open_and_wait_path(path)
        start = self.rec.seconds()
        self.click_hot(PLAY_HOT)
        self.assert_tone(freq, start=start, what="from the shut-in engine")
        engines = engine_children(self.player.pid)
        self.assertEqual(len(engines), 1, "one engine process beside the player")
        with open("/proc/%d/status" % engines[0]) as status:
            fields = dict(line.rstrip("\n").split(":\t", 1) for line in status if ":\t" in line)
        self.note("engine %d: NoNewPrivs %s, Seccomp %s" % (engines[0], fields.get("NoNewPrivs"), fields.get("Seccomp")))
        self.assertEqual(fields.get("NoNewPrivs"), "1", "the engine cannot gain privileges")
        self.assertEqual(fields.get("Seccomp"), "2", "the engine runs under a seccomp filter")

    def test_engine_killed_while_playing_window_lives_and_play_sounds_again(self):
        path, freq = self.media["low300.wav"]  # 15 s
        self.open_and_wait_path(path)
        start = self.rec.seconds()
        self.click_hot(PLAY_HOT)
        self.assert_tone(freq, start=start, what="before the engine is killed")

        # The window's own process holds no GStreamer library: the engine does.
        with open("/proc/%d/maps" % self.player.pid) as maps:
            gst_maps = [line for line in maps if "libgst" in line]
        self.assertEqual(gst_maps, [], "GStreamer libraries mapped into the player's process")
        engines = engine_children(self.player.pid)
        self.assertEqual(len(engines), 1, "one engine process beside the player")

        os.kill(engines[0], signal.SIGKILL)
        self.note("engine %d killed" % engines[0])
        self.assert_silence_follows(2.0, "after the engine was killed")
        self.assertIsNone(self.player.proc.poll(), "the player lives on")
        self.assertFalse(self.player.windows("ToNeKaStEeL"), "no error box for a lost engine")

        # Play brings the same file back without choosing it again.
        start = self.rec.seconds()
        self.click_hot(PLAY_HOT)
        self.assert_tone(freq, start=start, what="after the engine was replaced")
        self.assertEqual(len(engine_children(self.player.pid)), 1, "a new engine took the old one's place")

