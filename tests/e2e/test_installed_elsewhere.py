"""The installed program from a build whose engine goes under a libexec folder of another
name (lib/tonekasteel-elsewhere, see build_elsewhere.cmake), as distributions choose: the
installed player must find its engine there and play, and the manual page name that place."""

import os

from e2e_base import PLAY_HOT
from test_installed import BUILD_DIR, PREFIX, InstalledTreeCase, engine_built, engine_children, manual_engine_line

ENGINE = "lib/tonekasteel-elsewhere/tonekasteel/tonekasteel-engine"


class InstalledElsewhereTest(InstalledTreeCase):
    @classmethod
    def check_build(cls):
        if not engine_built():
            raise RuntimeError("TK_E2E_BUILD_DIR holds no built engine: %r" % BUILD_DIR)

    def test_player_finds_its_engine_and_plays(self):
        engine = os.path.join(self.usr, ENGINE)
        self.assertTrue(os.access(engine, os.X_OK), "the engine is installed at " + engine)
        self.assertFalse(os.path.exists(os.path.join(self.usr, "libexec")), "nothing under the usual libexec")
        path, freq = self.media["tone440.wav"]
        self.open_and_wait_path(path)
        self.click_hot(PLAY_HOT)
        self.assert_tone(freq, what="the installed program playing")
        self.assertIn(os.path.realpath(engine), engine_children(self.player.pid))

    def test_manual_page_names_the_engine_where_it_is(self):
        self.assertEqual(PREFIX + "/" + ENGINE, manual_engine_line(self.usr))
