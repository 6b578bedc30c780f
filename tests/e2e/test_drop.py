"""Files dropped on the player window from another program (a small drag source standing
in for a file manager, over the real X drag and drop protocol)."""

import os
import subprocess
import time
import unittest

import desktop as dk
from e2e_base import DesktopTestCase, EDIT_RECT, PLAY_HOT, text_pixels

DRAG_SOURCE = os.environ.get("TK_E2E_DRAG_SOURCE", "")
DROP_AT = (250, 120)  # on the blue skin, away from the text box


@unittest.skipUnless(DRAG_SOURCE and os.access(DRAG_SOURCE, os.X_OK), "no drag source built (--drag-source)")
class DropTest(DesktopTestCase):

    def drag(self, *items):
        """Drags the items from the drag source onto the player window and lets go;
        returns what the drag source reports of the drop."""
        env = dict(self.desktop.env, QT_QPA_PLATFORM="xcb")
        log = os.path.join(self.artifacts, "dragsource.log")
        with open(log, "wb") as out:
            source = subprocess.Popen([DRAG_SOURCE] + list(items), env=env, stdout=out,
                                      stderr=subprocess.STDOUT, preexec_fn=dk.die_with_parent)
        self.addCleanup(dk.stop_process, source)
        wid = dk.wait_until(lambda: self.desktop.visible_windows("drag source", source.pid),
                            10, 0.05, "the drag source's window")[0]
        x, y = self.player.client_origin()
        self.desktop.xdotool("mousemove", "--window", wid, 60, 40)
        self.desktop.xdotool("mousedown", 1)
        # The pointer travels to the player in steps, as a hand moves it; each step is one
        # position message of the drag.
        sx, sy, _, _ = self.desktop.geometry(wid)
        tx, ty = x + DROP_AT[0], y + DROP_AT[1]
        for i in range(1, 11):
            self.desktop.xdotool("mousemove", sx + 60 + (tx - sx - 60) * i // 10, sy + 40 + (ty - sy - 40) * i // 10)
            time.sleep(0.05)
        self.desktop.xdotool("mousemove", tx + 1, ty)
        time.sleep(0.2)
        self.desktop.xdotool("mouseup", 1)
        report = dk.wait_until(lambda: open(log).read().strip(), 10, 0.1, "the drag source's report")
        self.note("drag source: " + report)
        # Its window must not lie over the player when the test clicks there next. It stays
        # open, as a file manager does: the player may still be reading what was dropped.
        self.desktop.xdotool("windowmove", wid, 0, 560)
        return report

    def test_dropped_file_opens_and_plays(self):
        path, freq = self.media["tone440.wav"]
        before = self.player.client_shot()
        self.assertEqual("dropped: 1", self.drag(path), "the player took the drop as a copy")
        self.wait_change(EDIT_RECT, before, 4.0, "the dropped path in the text box")
        self.assert_stays_silent(1.5, "after the drop, before play")
        start = self.rec.seconds()
        self.click_hot(PLAY_HOT)
        self.assert_tone(freq, start=start, what="after dropping and playing")

    def test_several_files_open_the_first(self):
        first, freq = self.media["low300.wav"]
        second, _ = self.media["high900.wav"]
        before = self.player.client_shot()
        self.drag(first, second)
        self.wait_change(EDIT_RECT, before, 4.0, "a path in the text box")
        self.assert_stays_silent(1.5, "after the drop, before play")
        start = self.rec.seconds()
        self.click_hot(PLAY_HOT)
        self.assert_tone(freq, start=start, what="the first dropped file")

    def test_folder_or_remote_item_shows_the_error_box(self):
        for item, name in ((os.path.dirname(self.media["low300.wav"][0]), "folder"),
                           ("http://127.0.0.1/tone.wav", "remote")):
            with self.subTest(item=name):
                self.drag(item)
                self.error_box("dropped-" + name)
                self.assert_stays_silent(1.2, "after the refused drop")
                self.assertEqual(0, text_pixels(self.player.client_shot(), EDIT_RECT), "nothing was chosen")
