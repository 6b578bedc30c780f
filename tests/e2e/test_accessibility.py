"""What a screen reader finds and can do, through AT-SPI on a private session bus: the
names, roles and states of the player's controls in each look and of the options and
about windows, and a screen-reader user's way to open, play and stop a file."""

import json
import os
import subprocess
import threading
import time

import desktop as dk
from e2e_base import DesktopTestCase

PROBE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "atspi_probe.py")
PYTHON = "/usr/bin/python3"  # Debian's, which has pyatspi
BAR = ["Play", "Pause", "Stop", "Next", "Prev", "Step", "Back", "Record", "Eject"]


class AccessibilityTest(DesktopTestCase):
    session_bus = True

    def probe(self, *args, timeout=30):
        r = subprocess.run([PYTHON, PROBE] + [str(a) for a in args], env=self.desktop.env,
                           capture_output=True, text=True, timeout=timeout)
        return r.returncode, r.stdout, r.stderr

    def tree(self):
        """The program's elements; the first query may come back empty while the
        accessibility bus starts."""
        def read():
            code, out, _ = self.probe("tree", self.player.pid)
            nodes = [json.loads(line) for line in out.splitlines()] if code == 0 else []
            return nodes if len(nodes) > 2 else None
        return dk.wait_until(read, 20, 0.3, "the program's accessibility tree")

    def find(self, nodes, role, name):
        return [n for n in nodes if n["role"] == role and n["name"] == name]

    def one(self, role, name, nodes=None):
        found = self.find(nodes or self.tree(), role, name)
        self.assertEqual(1, len(found), "one %s %r in the tree" % (role, name))
        return found[0]

    def act(self, role, name, action="Press"):
        code, out, err = self.probe("do", self.player.pid, role, name, action)
        self.note("%s %r %s: %s%s" % (role, name, action, out.strip(), err.strip()))
        self.assertEqual(0, code, "%s %r: %s" % (role, name, err.strip()))

    def wait_state(self, role, name, state, present=True):
        def ok():
            found = self.find(self.tree(), role, name)
            return found and (state in found[0]["states"]) == present
        dk.wait_until(ok, 5, 0.2, "%s %r %s %s" % (role, name, "with" if present else "without", state))

    def choose_look(self, look):
        """Through the screen reader: the menu item's and the choice's actions."""
        self.act("menu item", "Opties")
        self.player.wait_window(dk.OPTIONS_CAPTION)
        self.act("radio button", look)

    def open_by_menu(self, path):
        # The menu item's action runs the dialog, which holds the call until it closes:
        # the call waits in the background while the dialog is answered from the keyboard.
        self.tree()  # the program is on the accessibility bus
        known = set(self.player.windows())
        caller = subprocess.Popen([PYTHON, PROBE, "do", str(self.player.pid), "menu item", "Openen", "Press"],
                                  env=self.desktop.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(caller.kill)
        dialog = self.player.wait_new_window(known, "the file dialog")
        self.player.focus(dialog)
        self.player.type_text(path)
        self.player.keys("Return")
        dk.wait_until(lambda: dialog not in self.player.windows(), 10, 0.05, "the file dialog to close")

    def test_names_roles_and_states_in_each_look(self):
        nodes = self.tree()
        for role, name in (("push button", "Afspelen"), ("push button", "Stoppen"),
                           ("push button", "Openen tonen of verbergen"), ("text", "Gekozen bestand")):
            with self.subTest(element=name):
                node = self.one(role, name, nodes)
                self.assertIn("Press" if role == "push button" else "SetFocus", node["actions"])
        # Hidden controls are not in the tree: the open and exit pictures, the bar, the two
        # hidden buttons.
        for name in ("Openen", "Afsluiten", "&Openen", "&Afsluiten", "Media player"):
            self.assertEqual([], [n for n in nodes if n["name"] == name and n["role"] != "menu item"],
                             "%r is hidden and not offered" % name)
        # Image4's action shows the open picture, which then appears as a button.
        self.act("push button", "Openen tonen of verbergen")
        dk.wait_until(lambda: self.find(self.tree(), "push button", "Openen"), 5, 0.2, "the open picture offered")

        # A screen reader that keeps the tree hears of what the look shows and hides.
        watch = subprocess.Popen([PYTHON, PROBE, "watch", str(self.player.pid), "4"], env=self.desktop.env,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(watch.kill)
        self.assertEqual("watching", watch.stdout.readline().strip())
        self.choose_look("Klassiek")
        changes = watch.communicate(timeout=20)[0].splitlines()
        self.note("children changed: %s" % changes)
        for change in ("add tool bar Media player", "add push button Afsluiten", "remove push button Afspelen",
                       "remove text Gekozen bestand"):
            self.assertIn(change, changes)
        self.one("dialog", "Opties")
        self.wait_state("radio button", "Klassiek", "checked")
        for name in ("Normaal", "Vuurrood", "Toon"):
            self.assertNotIn("checked", self.one("radio button", name)["states"], name)
        self.assertIn("checked", self.one("radio button", "Verberg")["states"], "the border is hidden")
        nodes = self.tree()
        bar = self.one("tool bar", "Media player", nodes)
        buttons = [n for n in nodes if n["path"][:-1] == bar["path"]]
        self.assertEqual(BAR, [b["name"] for b in buttons], "the bar's nine buttons, in order")
        for b in buttons:
            self.assertEqual("push button", b["role"])
            self.assertIn("Press", b["actions"])
            self.assertNotIn("enabled", b["states"], "%s: nothing is open, so no button is usable" % b["name"])
        for name in ("Openen", "Afsluiten"):
            self.one("push button", name, nodes)  # the open and exit pictures, by their hints
        self.assertEqual([], self.find(nodes, "push button", "Afspelen"), "the painted areas are hidden")

        self.act("menu item", "Zarvik ToNeKaStEeL 2.0")
        dk.wait_until(lambda: self.find(self.tree(), "dialog", "Zarvik ToNeKaStEeL"), 5, 0.2, "the about dialog")

    def watch_events(self, seconds):
        """The program's children-changed and state-changed events from now on, as a list
        that fills in the background."""
        self.tree()  # the program is on the accessibility bus
        watch = subprocess.Popen([PYTHON, PROBE, "watch", str(self.player.pid), str(seconds)], env=self.desktop.env,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(watch.kill)
        self.assertEqual("watching", watch.stdout.readline().strip())
        events = []

        def pump():
            for line in watch.stdout:
                events.append(line.strip())
        threading.Thread(target=pump, daemon=True).start()
        return events

    def assert_heard(self, events, *wanted):
        """Each event is heard, once: a screen reader says what it hears."""
        try:
            dk.wait_until(lambda: all(e in events for e in wanted), 5, 0.1, "the screen reader hears %s" % (wanted,))
        finally:
            self.note("events: %s" % events)
        for event in wanted:
            self.assertEqual(1, events.count(event), "%r told once" % event)

    def test_screen_reader_user_opens_plays_and_stops(self):
        path, freq = self.media["low300.wav"]
        # A screen reader hears each change of the checked choice and of the bar's usable
        # buttons. (The painted areas are widgets, whose enabling Qt tells by itself.)
        events = self.watch_events(90)
        self.open_by_menu(path)
        # The text box is named by what it shows, once the status poll has written it.
        dk.wait_until(lambda: self.find(self.tree(), "text", path), 4, 0.2, "the text box named by the path")
        self.wait_state("push button", "Afspelen", "enabled")
        start = self.rec.seconds()
        self.act("push button", "Afspelen")
        self.assert_tone(freq, start=start, what="after the play area's action")
        self.act("push button", "Stoppen")
        self.assert_silence_follows(2.0, "after the stop area's action")

        self.choose_look("Vuurrood")
        self.wait_state("radio button", "Vuurrood", "checked")
        self.assert_heard(events, "state checked 1 radio button Vuurrood", "state checked 0 radio button Normaal")
        start = self.rec.seconds()
        self.act("push button", "Afspelen")  # through the red picture, which takes no clicks
        self.assert_tone(freq, start=start, what="Vuurrood: after the play area's action")
        self.act("push button", "Stoppen")
        self.assert_silence_follows(2.0, "Vuurrood: after the stop area's action")

        self.act("radio button", "Klassiek")
        self.wait_state("push button", "Play", "enabled")
        start = self.rec.seconds()
        self.act("push button", "Play")
        self.assert_tone(freq, start=start, what="after the bar's Play")
        self.wait_state("push button", "Stop", "enabled")
        self.assert_heard(events, "state enabled 0 push button Play", "state enabled 1 push button Stop",
                          "state enabled 1 push button Pause")
        self.act("push button", "Stop")
        self.assert_silence_follows(2.0, "after the bar's Stop")
