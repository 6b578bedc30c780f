"""The fixture every end-to-end test class shares: one private desktop (X server, window
manager, sound server) per class, one freshly started program and one recording of the
null sink per test, and on failure a record of what the test saw."""

import os
import re
import time
import traceback
import unittest

import desktop as dk

BINARY = os.environ.get("TK_E2E_BINARY", "")
SOURCE_DIR = os.environ.get("TK_E2E_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
ARTIFACTS = os.environ.get("TK_E2E_ARTIFACTS", os.path.join(os.getcwd(), "e2e-artifacts"))

SILVER = (192, 192, 192)

# Client-area places of the player window's controls.
SKIN_AT = (48, 40)
SKIN_SHOWN = (273, 150)  # columns 0..272 of the 300 x 150 pictures, all rows
EDIT_RECT = (200, 56, 113, 21)
PLAY_HOT = (88, 152, 42, 13)
STOP_HOT = (136, 152, 39, 13)
BAR_RECT = (56, 176, 262, 30)
# Client positions of the options window's look captions (their middles).
LOOK_CAPTIONS = {"Normaal": (90, 22), "Klassiek": (90, 38), "Vuurrood": (92, 54)}


def centre(rect):
    x, y, w, h = rect
    return x + w // 2, y + h // 2


def text_pixels(img, rect):
    """Pixels inside a box (its border left out) clearly darker than the box's own
    colour, which is its most common one: the letters of a text."""
    x, y, w, h = rect
    inner = [p for _, _, p in img.pixels(x + 3, y + 3, w - 6, h - 6)]
    background = max(set(inner), key=inner.count)
    return sum(1 for p in inner if sum(p) < sum(background) - 90)


def art(name):
    return dk.Image.from_bmp(os.path.join(SOURCE_DIR, "art", name))


class DesktopTestCase(unittest.TestCase):
    desktop = None
    media = None
    session_bus = False  # a private D-Bus session bus on the desktop
    # What a class may change: the screen's size, the program it starts, and variables
    # added to the program's environment.
    screen = (dk.SCREEN_W, dk.SCREEN_H)
    binary = BINARY
    player_env = {}
    # Whether each test begins with a freshly started program.
    start_player_first = True

    @classmethod
    def setUpClass(cls):
        if not cls.binary or not os.access(cls.binary, os.X_OK):
            raise RuntimeError("not a program: %r" % cls.binary)
        cls.desktop = dk.Desktop(os.path.join(ARTIFACTS, cls.__name__, "desktop"), cls.session_bus, cls.screen)
        cls.desktop.start()
        cls.media = dk.generate_media(os.path.join(ARTIFACTS, "media"))

    @classmethod
    def tearDownClass(cls):
        if cls.desktop:
            cls.desktop.stop()
            cls.desktop = None

    # -- per test ---------------------------------------------------------------------

    def setUp(self):
        self.artifacts = os.path.join(ARTIFACTS, self.__class__.__name__, self._testMethodName)
        os.makedirs(self.artifacts, exist_ok=True)
        for old in os.listdir(self.artifacts):
            os.remove(os.path.join(self.artifacts, old))
        self.seen = []
        self.players = []
        self.rec = dk.Recorder(self.desktop)
        self.addCleanup(self._finish)
        self.player = self.start_player() if self.start_player_first else None

    def start_player(self):
        n = len(self.players) + 1
        player = dk.Player(self.desktop, self.binary, os.path.join(self.artifacts, "program-%d.log" % n),
                           self.player_env)
        self.players.append(player)
        return player

    def note(self, text):
        """Something the test saw, printed when it fails."""
        self.seen.append("%6.2f s  %s" % (self.rec.seconds(), text))

    def _failed(self):
        outcome = getattr(self, "_outcome", None)
        if outcome is not None and not getattr(outcome, "success", True):
            return True
        result = getattr(outcome, "result", None)
        if result is not None:
            return any(t is self for t, _ in list(result.failures) + list(result.errors))
        return False

    def _finish(self):
        failed = self._failed()
        try:
            if failed:
                self.desktop.screenshot().save_png(os.path.join(self.artifacts, "screen.png"))
        except Exception:
            self.seen.append("no final screenshot: " + traceback.format_exc(limit=1))
        self.rec.stop()
        for p in self.players:
            p.kill()
        # The engine is to make no call its filter does not let by while it plays.
        refused = sorted({name for p in self.players for name in dk.refused_calls(p.log_path)})
        if refused:
            self.seen.append("the engine's filter refused: " + ", ".join(refused))
            failed = True
        if failed:
            self.rec.save_wav(os.path.join(self.artifacts, "sound.wav"))
            with open(os.path.join(self.artifacts, "seen.txt"), "w") as f:
                f.write("\n".join(self.seen) + "\n")
            print("\n--- %s saw (recording time, observation):" % self.id())
            for line in self.seen:
                print("   ", line)
            print("    screenshot, recording and program log in %s" % self.artifacts)
        if refused:
            self.fail("the engine's filter refused " + ", ".join(refused))

    # -- what a user sees and hears ---------------------------------------------------

    def shot(self, name=None, player=None):
        """The player's client area; kept as a file when named."""
        img = (player or self.player).client_shot()
        if name:
            img.save_png(os.path.join(self.artifacts, name + ".png"))
        return img

    def assert_picture(self, shot, picture, at, size=None, skip=None, what="picture"):
        """Every pixel of `picture` (cut to `size`) at client position `at`, exactly,
        except those in the client rectangle `skip`."""
        w, h = size or (picture.width, picture.height)
        bad = []
        for y in range(h):
            for x in range(w):
                cx, cy = at[0] + x, at[1] + y
                if skip and skip[0] <= cx < skip[0] + skip[2] and skip[1] <= cy < skip[1] + skip[3]:
                    continue
                want, got = picture.pixel(x, y), shot.pixel(cx, cy)
                if want != got:
                    bad.append((cx, cy, want, got))
        if bad:
            self.note("%s: %d pixels differ, first %s" % (what, len(bad), bad[:5]))
        self.assertEqual([], bad[:10], "%s: %d pixels differ from the art (client x, y, want, got)"
                         % (what, len(bad)))

    def assert_silver_outside(self, shot, rects, what):
        """Everything of the client area outside `rects` is silver."""
        bad = []
        for y in range(shot.height):
            for x in range(shot.width):
                if any(r[0] <= x < r[0] + r[2] and r[1] <= y < r[1] + r[3] for r in rects):
                    continue
                if shot.pixel(x, y) != SILVER:
                    bad.append((x, y, shot.pixel(x, y)))
        self.assertEqual([], bad[:10], "%s: %d pixels are not silver" % (what, len(bad)))

    def wait_change(self, rect, before, timeout, what, player=None):
        """Waits until the client rectangle differs from the same rectangle of `before`;
        returns the new screenshot and how long it took."""
        t0 = time.monotonic()
        old = before.crop(*rect).data
        def changed():
            img = (player or self.player).client_shot()
            return img if img.crop(*rect).data != old else None
        img = dk.wait_until(changed, timeout, 0.1, what)
        return img, time.monotonic() - t0

    def assert_tone(self, expected, start=None, seconds=0.8, tolerance=5.0, what="sound"):
        """Waits for sound, then checks sox's rough frequency of `seconds` of it."""
        onset = self.rec.wait_for_sound(timeout=6.0, after=start)
        self.rec.wait_for_more(seconds + 0.2)
        freq, rms = self.rec.measure(onset + 0.1, onset + 0.1 + seconds,
                                     os.path.join(self.artifacts, "measure.wav"))
        self.note("%s: %.0f Hz, RMS %.3f from %.2f s" % (what, freq, rms, onset))
        self.assertGreater(rms, 0.05, "%s is too quiet" % what)
        self.assertAlmostEqual(expected, freq, delta=tolerance,
                               msg="%s: heard %.0f Hz, the file holds %.0f Hz" % (what, freq, expected))
        return onset

    def place_heard(self, start, seconds=0.3):
        """The place in sweep.wav (seconds) heard in the middle of a stretch of the recording."""
        freq, rms = self.rec.measure(start, start + seconds, os.path.join(self.artifacts, "measure.wav"))
        place = dk.sweep_place(freq)
        self.note("sweep from %.2f s: %.0f Hz (the file at %.2f s), RMS %.3f" % (start, freq, place, rms))
        self.assertGreater(rms, 0.05, "sound from %.2f s" % start)
        return place

    def assert_silence_follows(self, timeout=2.0, what="silence"):
        t = self.rec.wait_for_silence(timeout)
        self.note("%s from %.2f s" % (what, t))
        return t

    def assert_stays_silent(self, seconds, what):
        start = self.rec.seconds()
        self.rec.wait_for_more(seconds)
        level = dk.Recorder.rms(self.rec.mono(start))
        self.note("%s: RMS %.4f over %.1f s" % (what, level, seconds))
        self.assertLess(level, 0.002, "%s: sound was heard (RMS %.3f)" % (what, level))

    def choose_look(self, look):
        """Chooses a look in the options window (with the mouse: its captions take no
        keys) and closes the window with Enter."""
        self.player.menu("t")
        options = self.player.wait_window(dk.OPTIONS_CAPTION)
        self.player.click(*LOOK_CAPTIONS[look], wid=options)
        self.player.keys("Return")  # the options window's OK
        self.player.wait_no_window(dk.OPTIONS_CAPTION)
        self.player.focus()

    def click_hot(self, rect, player=None):
        (player or self.player).click(*centre(rect))

    def open_and_wait_path(self, path, player=None):
        """Opens a file through the dialog and waits until the text box shows a text
        other than before; returns (screenshot, seconds from the dialog's close)."""
        player = player or self.player
        before = player.client_shot().crop(*EDIT_RECT).data
        player.open_file(path)
        t0 = time.monotonic()

        def written():
            img = player.client_shot()
            return img if img.crop(*EDIT_RECT).data != before and text_pixels(img, EDIT_RECT) > 20 else None
        img = dk.wait_until(written, 4.0, 0.1, "the path in the text box")
        took = time.monotonic() - t0
        self.note("text box shows a text %.2f s after the dialog closed" % took)
        return img, took

    def error_box(self, name, player=None):
        """Waits for the error box, checks what a user sees of it (its caption, the error
        icon, some text), keeps a picture of it, and presses OK. Returns the picture of
        the box's text. (Qt's message box on X11 offers no copy of its text, so the text
        itself is not read.)"""
        player = player or self.player
        box = player.wait_window(dk.APP_TITLE, timeout=8)
        caption = self.desktop.run(["xdotool", "getwindowname", str(box)]).strip()
        self.assertEqual(dk.APP_TITLE, caption, "the error box's caption")
        x, y, w, h = self.desktop.geometry(box)
        shot = self.desktop.screenshot().crop(x, y, w, h)
        shot.save_png(os.path.join(self.artifacts, name + ".png"))
        red = dk.count_matching(shot, 0, 0, min(w, 60), h, lambda p: p[0] > 180 and p[1] < 60 and p[2] < 60)
        text = shot.crop(min(w // 4, 60), 0, w - min(w // 4, 60), max(1, h - 40))
        dark = dk.count_matching(text, 0, 0, text.width, text.height, lambda p: sum(p) < 200)
        self.note("error box %dx%d at %d,%d: %d red icon pixels, %d dark text pixels (see %s.png)"
                  % (w, h, x, y, red, dark, name))
        self.assertGreater(red, 50, "the error icon is shown")
        self.assertGreater(dark, 30, "the box shows a message")
        self.assertIn("_NET_WM_STATE_MODAL", self.desktop.xprop(box, "_NET_WM_STATE"), "the box is modal")
        player.focus(box)
        player.keys("Return")
        player.wait_no_window(dk.APP_TITLE)
        return text
