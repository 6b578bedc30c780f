"""The options window: the three looks, the border, and playing in the red and plain looks."""

import desktop as dk
from e2e_base import (BAR_RECT, DesktopTestCase, EDIT_RECT, PLAY_HOT, SILVER, SKIN_AT,
                      SKIN_SHOWN, STOP_HOT, art)

# Client positions of the options window's captions (their middles).
NORMAAL, KLASSIEK, VUURROOD = (90, 22), (90, 38), (92, 54)
VERBERG, TOON = (90, 78), (84, 94)

BAR_BUTTONS = ("play", "pause", "stop", "next", "prev", "step", "back", "record", "eject")
FILLS = {
    "green": lambda p: p[1] >= 120 and p[0] < 100 and p[2] < 100,
    "yellow": lambda p: p[0] >= 150 and p[1] >= 150 and p[2] < 100,
    "red": lambda p: p[0] >= 150 and p[1] < 80 and p[2] < 80,
    "blue": lambda p: p[2] >= 150 and p[0] < 100 and p[1] < 100,
}


def bar_button_rect(index):
    # Nine buttons 30 px wide, neighbours sharing a column.
    return (BAR_RECT[0] + 29 * index + 2, BAR_RECT[1] + 2, 26, BAR_RECT[3] - 4)


def bar_button_centre(index):
    x, y, w, h = bar_button_rect(index)
    return x + w // 2, y + h // 2


class OptionsTest(DesktopTestCase):

    def open_options(self):
        self.player.menu("t")
        return self.player.wait_window(dk.OPTIONS_CAPTION)

    def choose(self, options, caption):
        self.player.click(*caption, wid=options)

    def fill_count(self, shot, index, colour):
        return dk.count_matching(shot, *bar_button_rect(index), FILLS[colour])

    def bar_looks(self, shot):
        """Which of play, pause and stop show their coloured fill."""
        return {name: self.fill_count(shot, i, colour) > 8
                for i, (name, colour) in enumerate((("play", "green"), ("pause", "yellow"), ("stop", "red")))}

    def wait_bar(self, want, what):
        def matches():
            shot = self.player.client_shot()
            looks = self.bar_looks(shot)
            self._last_looks = looks
            return shot if looks == want else None
        try:
            return dk.wait_until(matches, 4, 0.1, what)
        except TimeoutError:
            self.note("bar looks %s, wanted %s" % (self._last_looks, want))
            raise AssertionError("%s: the bar shows %s, expected %s" % (what, self._last_looks, want))

    def wait_pixel(self, at, colour, what):
        """Waits until the client pixel `at` has `colour`; returns the screenshot."""
        def shows():
            shot = self.player.client_shot()
            return shot if shot.pixel(*at) == colour else None
        return dk.wait_until(shows, 4, 0.1, what)

    def test_each_look_shows_its_pictures(self):
        start = self.shot("normaal-start")
        edit_colour = start.pixel(EDIT_RECT[0] + 50, EDIT_RECT[1] + 10)
        options = self.open_options()

        self.choose(options, KLASSIEK)
        shot, _ = self.wait_change((72, 96, 100, 50), start, 4, "the plain look")
        self.shot("klassiek")
        self.assert_picture(shot, art("open.bmp"), (72, 96), what="open picture")
        self.assert_picture(shot, art("exit.bmp"), (200, 96), what="exit picture")
        # 5 columns and 7 rows of silver right of and below each picture control, and no
        # skin, no text box anywhere but the bar.
        self.assert_silver_outside(shot, [(72, 96, 100, 50), (200, 96, 100, 50), BAR_RECT], "the plain look")
        bar = shot.crop(*BAR_RECT)
        self.assertGreater(dk.count_matching(bar, 0, 0, bar.width, bar.height, lambda p: p != SILVER), 200,
                           "the media button bar is drawn at (56,176)")
        self.assertEqual({"play": False, "pause": False, "stop": False}, self.bar_looks(shot),
                         "with nothing open every bar button is greyed")

        self.choose(options, VUURROOD)
        shot, _ = self.wait_change((48, 100, 200, 50), shot, 4, "the red skin")
        self.shot("vuurrood")
        self.assert_picture(shot, art("skin-red.bmp"), SKIN_AT, SKIN_SHOWN, skip=EDIT_RECT, what="red skin")
        self.assertEqual((255, 0, 0), shot.pixel(EDIT_RECT[0] + 50, EDIT_RECT[1] + 10), "the text box is red")
        self.assert_silver_outside(shot, [(48, 40, 273, 150), EDIT_RECT], "around the red skin")

        self.choose(options, NORMAAL)
        shot, _ = self.wait_change((48, 100, 200, 50), shot, 4, "the blue skin")
        self.assert_picture(shot, art("skin-blue.bmp"), SKIN_AT, SKIN_SHOWN, skip=EDIT_RECT, what="blue skin")
        self.assertEqual(edit_colour, shot.pixel(EDIT_RECT[0] + 50, EDIT_RECT[1] + 10),
                         "the text box has its first colour back")

    def test_border_keeps_the_outer_rectangle(self):
        p = self.player
        outer = self.desktop.outer_rect(p.wid)
        _, _, w0, h0 = self.desktop.geometry(p.wid)
        options = self.open_options()

        self.choose(options, TOON)
        extents = dk.wait_until(lambda: self.desktop.frame_extents(p.wid) != (0, 0, 0, 0) and
                                self.desktop.frame_extents(p.wid), 5, 0.1, "a frame around the player")
        left, right, top, bottom = extents
        self.note("frame extents l%d r%d t%d b%d" % extents)
        dk.wait_until(lambda: self.desktop.outer_rect(p.wid) == outer, 5, 0.1, "the frame at the old place")
        self.assertEqual((w0 - left - right, h0 - top - bottom), self.desktop.geometry(p.wid)[2:],
                         "the client area gives up the frame's width and height")
        self.assertGreater(top, left, "a title bar above")
        # The skin keeps its client place under the frame (cut at the bottom right only).
        shot = self.shot("with-border")
        self.assert_picture(shot, art("skin-blue.bmp"), SKIN_AT, SKIN_SHOWN, skip=EDIT_RECT,
                            what="blue skin inside the frame")

        self.choose(options, VERBERG)
        dk.wait_until(lambda: self.desktop.frame_extents(p.wid) == (0, 0, 0, 0), 5, 0.1, "the frame to go")
        dk.wait_until(lambda: self.desktop.geometry(p.wid) == (outer[0], outer[1], w0, h0), 5, 0.1,
                      "the frameless window at the old rectangle")
        self.assert_picture(self.shot("border-hidden"), art("skin-blue.bmp"), SKIN_AT, SKIN_SHOWN,
                            skip=EDIT_RECT, what="blue skin after hiding the border")

    def test_every_choice_by_keyboard_alone(self):
        """From a fresh start, with keys only: Tab through the choices, the arrows within a
        group, Space and Enter to choose."""
        p = self.player
        start = self.shot("keys-start")
        options = self.open_options()  # Alt+B, T
        dk.wait_until(lambda: p.active_window() == options, 5, 0.05, "the options window active")
        # From the OK button: Normaal, Klassiek, Vuurrood.
        p.keys("Tab", "Tab", "Tab", "space")
        shot, _ = self.wait_change((48, 100, 200, 50), start, 4, "the red skin by Space")
        self.shot("keys-vuurrood")
        self.assert_picture(shot, art("skin-red.bmp"), SKIN_AT, SKIN_SHOWN, skip=EDIT_RECT, what="red skin")
        self.assertEqual((255, 0, 0), shot.pixel(EDIT_RECT[0] + 50, EDIT_RECT[1] + 10), "the text box is red")

        p.keys("Up", "Return")  # back to Klassiek within the group
        shot, _ = self.wait_change((72, 96, 100, 50), shot, 4, "the plain look by Enter")
        self.assert_picture(shot, art("open.bmp"), (72, 96), what="open picture")
        self.assert_picture(shot, art("exit.bmp"), (200, 96), what="exit picture")

        self.assertEqual((0, 0, 0, 0), self.desktop.frame_extents(p.wid), "no border at start")
        p.keys("Tab", "Tab", "Tab", "space")  # Vuurrood, Verberg, Toon
        extents = dk.wait_until(lambda: self.desktop.frame_extents(p.wid) != (0, 0, 0, 0) and
                                self.desktop.frame_extents(p.wid), 5, 0.1, "a frame around the player by keys")
        self.assertGreater(extents[2], extents[0], "a title bar above")
        self.assert_picture(p.client_shot(), art("open.bmp"), (72, 96), what="still the plain look")

    def test_red_skin_hot_areas_play_and_stop(self):
        path, freq = self.media["tone440.wav"]
        options = self.open_options()
        self.choose(options, VUURROOD)
        self.wait_pixel((300, 150), (226, 0, 40), "the red skin")
        self.open_and_wait_path(path)
        self.click_hot(PLAY_HOT)
        self.assert_tone(freq, what="red skin play")
        self.click_hot(STOP_HOT)
        self.assert_silence_follows(2.0, "red skin stop")

    def test_plain_look_bar_plays_and_pauses(self):
        path, freq = self.media["high900.wav"]
        self.open_and_wait_path(path)
        options = self.open_options()
        self.choose(options, KLASSIEK)
        self.wait_bar({"play": True, "pause": False, "stop": False}, "after opening: Play usable")
        self.shot("bar-opened")

        self.player.click(*bar_button_centre(0))
        self.assert_tone(freq, what="bar Play")
        self.wait_bar({"play": False, "pause": True, "stop": True}, "playing: Pause and Stop usable")
        self.shot("bar-playing")

        self.player.click(*bar_button_centre(1))
        self.assert_silence_follows(2.0, "bar Pause")
        self.wait_bar({"play": True, "pause": True, "stop": True}, "paused: Play usable again")

        start = self.rec.seconds()
        self.player.click(*bar_button_centre(0))
        self.assert_tone(freq, start=start, what="bar Play after Pause")

        self.player.click(*bar_button_centre(2))
        self.assert_silence_follows(2.0, "bar Stop")
        self.wait_bar({"play": True, "pause": False, "stop": False}, "stopped: Play usable")
