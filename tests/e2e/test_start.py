"""What a user meets at start: the window's place, size and pixels, the window set, the menu."""

import time

import desktop as dk
from e2e_base import (DesktopTestCase, EDIT_RECT, SILVER, SKIN_AT, SKIN_SHOWN, art)


class StartTest(DesktopTestCase):

    def test_window_place_size_and_blue_skin(self):
        p = self.player
        x, y, w, h = self.desktop.geometry(p.wid)
        self.note("player window at %d,%d size %dx%d, menu bar %d px" % (x, y, w, h, p.menu_height))
        self.assertEqual((0, 0, 0, 0), self.desktop.frame_extents(p.wid), "the player starts without a frame")
        self.assertEqual((587, 135), (x, y), "placed where it was designed")
        self.assertEqual(390, w)
        self.assertTrue(15 <= p.menu_height <= 40, "menu bar of %d px above a 238 px client area" % p.menu_height)

        shot = self.shot("start")
        sw, sh = SKIN_SHOWN
        self.assert_picture(shot, art("skin-blue.bmp"), SKIN_AT, SKIN_SHOWN, skip=EDIT_RECT, what="blue skin")
        # Silver all around the skin, including the skin control's last three rows.
        self.assert_silver_outside(shot, [(SKIN_AT[0], SKIN_AT[1], sw, sh), EDIT_RECT], "around the skin")
        for row in (190, 191, 192):
            self.assertEqual(SILVER, shot.pixel(100, row))
        # The text box lies on top of the skin: its inside is not the skin's blue.
        inside = shot.pixel(EDIT_RECT[0] + 50, EDIT_RECT[1] + 10)
        self.note("text box inside colour %s" % (inside,))
        self.assertNotEqual((11, 5, 255), inside, "the text box is drawn over the skin")

    def test_one_taskbar_window_and_the_others_hidden(self):
        p = self.player
        self.assertEqual([p.wid], p.windows(dk.PLAYER_CAPTION), "only the player is shown at start")
        self.assertEqual([], p.windows(dk.OPTIONS_CAPTION), "the options window is hidden at start")
        self.assertNotIn("_NET_WM_STATE_SKIP_TASKBAR", self.desktop.xprop(p.wid, "_NET_WM_STATE"))

        known = set(p.windows())
        p.menu("t")
        options = p.wait_window(dk.OPTIONS_CAPTION)
        p.menu("Right", "Return")
        about = p.wait_new_window(known | {options}, "the about window")
        self.assertEqual(dk.PLAYER_CAPTION, self.desktop.run(["xdotool", "getwindowname", str(about)]).strip())
        for wid, what in ((options, "options"), (about, "about")):
            state = self.desktop.xprop(wid, "_NET_WM_STATE")
            self.note("%s window _NET_WM_STATE: %s" % (what, state.strip()))
            self.assertIn("_NET_WM_STATE_SKIP_TASKBAR", state, "the %s window has no task-bar entry" % what)
        entries = [w for w in p.windows()
                   if "_NET_WM_STATE_SKIP_TASKBAR" not in self.desktop.xprop(w, "_NET_WM_STATE")]
        self.assertEqual([p.wid], entries, "one task-bar entry for the whole program")
        # Task bars group and label the entry by the program's class, the title.
        self.assertIn('"ToNeKaStEeL"', self.desktop.xprop(p.wid, "WM_CLASS"))

    def test_menu_opens_by_click_and_by_alt_b(self):
        p = self.player
        before = self.desktop.screenshot()
        x, y, w, h = self.desktop.geometry(p.wid)
        # A click on "Bestand" at the menu bar's left end drops its menu below the bar.
        p.click(20, p.menu_height // 2, wid=p.wid)
        below = (x + 2, y + p.menu_height + 2, 60, 40)

        def dropped():
            return self.desktop.screenshot().crop(*below).data != before.crop(*below).data
        dk.wait_until(dropped, 5, 0.1, "the Bestand menu to drop down")
        p.keys("Escape")
        dk.wait_until(lambda: not dropped(), 5, 0.1, "the menu to close")

        # Alt+B opens it from the keyboard; its items answer their access keys:
        # "Op&ties" shows the options window ...
        p.menu("t")
        options = p.wait_window(dk.OPTIONS_CAPTION)
        self.assertTrue(options)
        # ... and "info" (right of "Bestand") holds the about window's item.
        known = set(p.windows())
        p.menu("Right", "Return")
        p.wait_new_window(known, "the about window")
        # "&Openen" runs the file dialog; Escape cancels it and nothing changes.
        known = set(p.windows())
        p.focus()
        before = p.client_shot()
        p.menu("o")
        dialog = p.wait_new_window(known, "the file dialog")
        p.focus(dialog)
        p.keys("Escape")
        dk.wait_until(lambda: dialog not in p.windows(), 5, 0.05, "the dialog to close")
        time.sleep(1.3)  # one status poll later the text box is still empty
        self.assertEqual(before.crop(*EDIT_RECT).data, p.client_shot().crop(*EDIT_RECT).data,
                         "a cancelled dialog leaves the text box empty")
