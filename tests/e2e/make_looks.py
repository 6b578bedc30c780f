#!/usr/bin/env python3
"""Draws the README's picture of the player's three looks (docs/looks.png): starts the
built program on the end-to-end tests' private desktop, chooses "Normaal", "Klassiek" and
"Vuurrood" in the options window as a user would, and sets the three player windows side
by side. Run it again when a look changes:

    python3 tests/e2e/make_looks.py [--binary build/release/src/tonekasteel] [--out docs/looks.png]
"""

import argparse
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop as dk  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# Client positions of the options window's captions (their middles), as the tests use them.
CAPTIONS = {"Normaal": (90, 22), "Klassiek": (90, 38), "Vuurrood": (92, 54)}


def window_shot(d, wid):
    x, y, w, h = d.geometry(wid)
    return d.screenshot().crop(x, y, w, h)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", default=os.path.join(ROOT, "build/release/src/tonekasteel"))
    parser.add_argument("--out", default=os.path.join(ROOT, "docs/looks.png"))
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="tk-looks-") as tmp:
        d = dk.Desktop(os.path.join(tmp, "desktop"))
        d.start()
        try:
            player = dk.Player(d, args.binary, os.path.join(tmp, "program.log"))
            player.menu("t")
            options = player.wait_window(dk.OPTIONS_CAPTION)
            files = []
            previous = None
            for look in ("Normaal", "Klassiek", "Vuurrood"):
                player.click(*CAPTIONS[look], wid=options)
                # The look is drawn once the window's pixels change (Normaal is shown at start).
                shot = dk.wait_until(
                    lambda: (lambda s: s if previous is None or s.data != previous.data else None)(
                        window_shot(d, player.wid)), 5, 0.1, "the %s look" % look)
                previous = shot
                path = os.path.join(tmp, "%s.png" % look)
                shot.save_png(path)
                files.append(path)
        finally:
            d.stop()
        os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
        # Side by side on white, 12 pixels apart; -strip keeps the file the same from run to run.
        subprocess.run(["convert"] + files + ["-bordercolor", "white", "-border", "6", "+append", "-border", "6",
                                              "-strip", args.out], check=True)
    print("wrote", args.out)


if __name__ == "__main__":
    main()
