"""The program in a Wayland session (weston, headless): through XWayland when it is there
(the desktop's X server stands in for it), natively on Wayland only without it, and never
against a platform the user chose."""

import os
import subprocess

import desktop as dk
from e2e_base import DesktopTestCase

SOCKET = "tk-wayland"
TITLE_ON_WAYLAND = 'set_title("%s")' % dk.PLAYER_CAPTION


class WaylandSessionTest(DesktopTestCase):
    start_player_first = False
    # A Wayland session: the compositor's socket and the session type; WAYLAND_DEBUG makes
    # the Wayland client library log every request the program sends to the compositor.
    session = {"WAYLAND_DISPLAY": SOCKET, "XDG_SESSION_TYPE": "wayland", "QT_QPA_PLATFORM": None,
               "WAYLAND_DEBUG": "1"}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.desktop._spawn(["weston", "--backend=headless-backend.so", "--socket=" + SOCKET,
                            "--idle-time=0"], "weston")
        socket = os.path.join(cls.desktop.env["XDG_RUNTIME_DIR"], SOCKET)
        dk.wait_until(lambda: os.path.exists(socket), 20, 0.1, "weston's socket")

    def log_of(self, n):
        with open(os.path.join(self.artifacts, "program-%d.log" % n), errors="replace") as f:
            return f.read()

    def test_xwayland_when_it_is_there(self):
        # The player's window is mapped on the X display (Player waits for it there).
        self.player = dk.Player(self.desktop, self.binary, os.path.join(self.artifacts, "program-1.log"),
                                self.session)
        self.players.append(self.player)
        self.assertNotIn(TITLE_ON_WAYLAND, self.log_of(1), "no window on Wayland")

    def wait_window_on_wayland(self, changes):
        """Starts the program with the session's environment changed by `changes` and waits
        until it has given its window to the compositor."""
        env = dict(self.desktop.env, **self.session)
        env.update(changes)
        env = {k: v for k, v in env.items() if v is not None}
        log_path = os.path.join(self.artifacts, "program-1.log")
        with open(log_path, "wb") as log:
            proc = subprocess.Popen([self.binary], env=env, cwd=self.desktop.root, stdin=subprocess.DEVNULL,
                                    stdout=log, stderr=subprocess.STDOUT, preexec_fn=dk.die_with_parent)
        try:
            def titled():
                if proc.poll() is not None:
                    raise AssertionError("the program ended with %d (see %s)" % (proc.returncode, log_path))
                return TITLE_ON_WAYLAND in self.log_of(1)
            dk.wait_until(titled, 20, 0.1, "the player's window on Wayland")
            self.assertIn('set_app_id("tonekasteel")', self.log_of(1))
            self.assertEqual([], self.desktop.visible_windows(dk.PLAYER_CAPTION, proc.pid), "no window on X")
        finally:
            dk.stop_process(proc, grace=2)

    def test_native_wayland_without_xwayland(self):
        self.wait_window_on_wayland({"DISPLAY": None})

    def test_the_users_choice_stands(self):
        # XWayland is there, but the user asked for Wayland.
        self.wait_window_on_wayland({"QT_QPA_PLATFORM": "wayland"})
