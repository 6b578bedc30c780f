"""The player window on the desktop: moved through the window manager by a drag on a place
that takes no click (the skin, the silver) while a click on a hot area still acts; and on a
small screen at scale factor 2, and on an 800 x 600 screen, every window lies wholly inside
the screen and the about and options windows keep clear of the others."""

import desktop as dk
from e2e_base import DesktopTestCase, PLAY_HOT, STOP_HOT

# Client places that take no click in the blue skin: the skin's picture away from the text
# box and the hot areas, and the silver below it.
ON_SKIN = (70, 120)
ON_SILVER = (20, 225)


def overlap(a, b):
    """Whether two rectangles (x, y, width, height) share a pixel."""
    return a[0] < b[0] + b[2] and b[0] < a[0] + a[2] and a[1] < b[1] + b[3] and b[1] < a[1] + a[3]


class DragTest(DesktopTestCase):

    def drag(self, at, by):
        """Presses at a client place, moves in steps by `by` and releases."""
        p = self.player
        self.desktop.xdotool("mousemove", "--window", p.wid, at[0], at[1] + p.menu_height)
        self.desktop.xdotool("mousedown", 1)
        steps = 6
        for i in range(1, steps + 1):
            self.desktop.xdotool("mousemove_relative", "--sync", "--",
                                 by[0] * i // steps - by[0] * (i - 1) // steps,
                                 by[1] * i // steps - by[1] * (i - 1) // steps)
        self.desktop.xdotool("mouseup", 1)

    def assert_moved_by(self, start, by, what):
        """The window follows the pointer once the drag passes the drag distance, so it moves
        by the drag less at most its first step, in the drag's direction."""
        def moved():
            x, y = self.desktop.geometry(self.player.wid)[:2]
            return all(abs(d) * 2 // 3 <= (now - s) * (1 if d > 0 else -1) <= abs(d)
                       for d, now, s in ((by[0], x, start[0]), (by[1], y, start[1])))
        dk.wait_until(moved, 5, 0.05, "%s: the window moved by about %s from %s (it is at %s)"
                      % (what, by, start, self.desktop.geometry(self.player.wid)[:2]))

    def test_drag_on_the_skin_moves_and_the_hot_areas_still_play(self):
        start = self.desktop.geometry(self.player.wid)[:2]
        self.assertEqual((587, 135), start, "the designed place on a screen that holds it")
        self.drag(ON_SKIN, (-120, 90))
        self.assert_moved_by(start, (-120, 90), "drag on the skin")
        self.assertEqual((0, 0, 0, 0), self.desktop.frame_extents(self.player.wid), "still without a frame")

        path, freq = self.media["tone440.wav"]
        self.open_and_wait_path(path)
        self.click_hot(PLAY_HOT)
        self.assert_tone(freq, what="play after the move")

    def test_drag_on_the_silver_moves(self):
        start = self.desktop.geometry(self.player.wid)[:2]
        self.drag(ON_SILVER, (-200, -60))
        self.assert_moved_by(start, (-200, -60), "drag on the silver")

    def test_press_and_release_without_a_drag_stays(self):
        start = self.desktop.geometry(self.player.wid)[:2]
        self.player.click(*ON_SKIN)
        self.drag(ON_SKIN, (3, 0))  # within the drag distance
        self.assertEqual(start, self.desktop.geometry(self.player.wid)[:2])
        self.assertEqual(1, len(self.player.windows()), "no window opened by the presses")


class SmallScreenTest(DesktopTestCase):
    screen = (1280, 1024)
    player_env = {"QT_SCALE_FACTOR": "2"}

    def assert_inside(self, wid, what):
        x, y, w, h = self.desktop.outer_rect(wid)
        self.note("%s: outer %d,%d %dx%d" % (what, x, y, w, h))
        self.assertTrue(x >= 0 and y >= 0 and x + w <= self.screen[0] and y + h <= self.screen[1],
                        "%s lies at %d,%d %dx%d, not inside the %dx%d screen" % (what, x, y, w, h, *self.screen))
        return x, y, w, h

    def test_every_window_lies_inside(self):
        x, y, w, h = self.assert_inside(self.player.wid, "the player")
        # Twice the size, pushed left only as far as needed: its designed row still fits.
        self.assertEqual((780, self.screen[0] - 780, 270), (w, x, y))
        self.player.menu("t")
        options = self.player.wait_window(dk.OPTIONS_CAPTION)
        dk.wait_until(lambda: self.desktop.frame_extents(options) != (0, 0, 0, 0), 5, 0.05, "the options frame")
        self.assert_inside(options, "the options window")
        self.assert_apart(options, 2)

    def assert_apart(self, options, scale):
        """With the about window shown too: the about and options windows lie inside the
        screen, cover neither each other nor the painted play and stop buttons, and the
        options window (for which there is room) not the player either."""
        p = self.player
        known = set(p.windows())
        p.menu("Right", "Return")
        about = p.wait_new_window(known, "the about window")
        dk.wait_until(lambda: self.desktop.frame_extents(about) != (0, 0, 0, 0), 5, 0.05, "the about frame")
        rects = {"player": self.desktop.outer_rect(p.wid),
                 "options": self.assert_inside(options, "the options window"),
                 "about": self.assert_inside(about, "the about window")}
        # The client area is the window's bottom part, below the menu bar, all in device pixels.
        px, py, pw, ph = rects["player"]
        cx, cy = px, py + ph - dk.CLIENT_H * scale
        for name, (hx, hy, hw, hh) in (("play button", PLAY_HOT), ("stop button", STOP_HOT)):
            rects[name] = (cx + hx * scale, cy + hy * scale, hw * scale, hh * scale)
        self.note("places: %s" % rects)

        for one, other in (("about", "options"), ("about", "play button"), ("about", "stop button"),
                           ("options", "play button"), ("options", "stop button"), ("options", "player")):
            self.assertFalse(overlap(rects[one], rects[other]), "the %s window covers the %s: %s" % (one, other, rects))
        return rects


class SvgaScreenTest(SmallScreenTest):
    screen = (800, 600)
    player_env = {}

    def test_every_window_lies_inside(self):
        x, y, w, h = self.assert_inside(self.player.wid, "the player")
        self.assertEqual((self.screen[0] - w, 135), (x, y), "pushed left only as far as needed")
        self.player.menu("t")
        options = self.player.wait_window(dk.OPTIONS_CAPTION)
        rects = self.assert_apart(options, 1)
        # Here there is room for the about window beside the player too.
        self.assertFalse(overlap(rects["about"], rects["player"]), "the about window covers the player: %s" % rects)
