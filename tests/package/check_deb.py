#!/usr/bin/env python3
"""Builds the Debian package from a configured, built tree with CPack and checks it: its file
list, its dependencies (read from the binaries, plus the GStreamer plugins the engine loads),
that packing again later gives the same bytes, and lintian, which must report no error.
Prints lintian's other findings.

    check_deb.py <build folder>"""

import gzip
import hashlib
import io
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest

BUILD_DIR = ""
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
PLUGINS = ("gstreamer1.0-plugins-base", "gstreamer1.0-plugins-good", "gstreamer1.0-plugins-bad",
           "gstreamer1.0-plugins-ugly", "gstreamer1.0-libav")


def run(args, **kw):
    r = subprocess.run(args, capture_output=True, text=True, **kw)
    if r.returncode != 0:
        raise RuntimeError("%s failed (%d): %s%s" % (" ".join(args), r.returncode, r.stdout, r.stderr))
    return r.stdout


class DebPackageTest(unittest.TestCase):
    deb = None
    out = None

    @staticmethod
    def pack(out):
        # As the package preset runs it: no SOURCE_DATE_EPOCH from the caller.
        env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
        run(["cpack", "-G", "DEB", "-B", out, "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake")],
            cwd=BUILD_DIR, env=env)
        debs = [f for f in os.listdir(out) if f.endswith(".deb")]
        if len(debs) != 1:
            raise RuntimeError("CPack made %s" % debs)
        return os.path.join(out, debs[0])

    @classmethod
    def setUpClass(cls):
        cls.out = tempfile.mkdtemp(prefix="tk-deb-")
        cls.deb = cls.pack(cls.out)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.out, ignore_errors=True)

    def field(self, name):
        return run(["dpkg-deb", "-f", self.deb, name]).strip()

    def test_file_list(self):
        listing = run(["dpkg-deb", "-c", self.deb])
        files = {line.split()[-1].lstrip(".") for line in listing.splitlines() if not line.startswith("d")}
        # The player and its engine, without which it plays nothing.
        want = {"/usr/bin/tonekasteel", "/usr/libexec/tonekasteel/tonekasteel-engine",
                "/usr/share/applications/tonekasteel.desktop",
                "/usr/share/icons/hicolor/scalable/apps/tonekasteel.svg",
                "/usr/share/metainfo/nl.zarvik.tonekasteel.metainfo.xml",
                "/usr/share/man/man1/tonekasteel.1.gz", "/usr/share/doc/tonekasteel/copyright",
                "/usr/share/doc/tonekasteel/changelog.gz"}
        want |= {"/usr/share/icons/hicolor/%dx%d/apps/tonekasteel.png" % (s, s) for s in ICON_SIZES}
        self.assertEqual(sorted(want), sorted(files))
        # Every file belongs to root, programs are executable, nothing else is.
        for line in listing.splitlines():
            mode, owner = line.split()[:2]
            self.assertEqual("root/root", owner, line)
            if mode.startswith("-"):
                executable = "/bin/" in line or "/libexec/" in line
                self.assertEqual("-rwxr-xr-x" if executable else "-rw-r--r--", mode, line)

    def test_manual_page_names_the_engine_where_the_package_puts_it(self):
        tree = subprocess.run(["dpkg-deb", "--fsys-tarfile", self.deb], capture_output=True, check=True).stdout
        with tarfile.open(fileobj=io.BytesIO(tree)) as tar:
            names = {m.name.lstrip("."): m for m in tar.getmembers()}
            engines = [n for n in names if n.endswith("/tonekasteel-engine")]
            page = gzip.decompress(tar.extractfile(names["/usr/share/man/man1/tonekasteel.1.gz"]).read()).decode()
        self.assertEqual(1, len(engines), engines)
        lines = page.splitlines()
        files = lines.index(".SH FILES")
        self.assertEqual([".TP", ".I " + engines[0]], lines[files + 1:files + 3])

    def test_control_fields(self):
        with open(os.path.join(BUILD_DIR, "CMakeCache.txt")) as f:
            version = re.search(r"^CMAKE_PROJECT_VERSION:STATIC=(.*)$", f.read(), re.M).group(1)
        self.assertEqual(("tonekasteel", version, "amd64", "sound"),
                         (self.field("Package"), self.field("Version"), self.field("Architecture"),
                          self.field("Section")))
        depends = [d.strip().split(" ")[0] for d in self.field("Depends").split(",")]
        for package in PLUGINS + ("qt6-qpa-plugins",):
            self.assertIn(package, depends)
        # Read from the binaries by dpkg-shlibdeps: the libraries they link.
        for library in ("libqt6widgets6", "libqt6gui6", "libqt6core6", "libc6", "libstdc++6"):
            self.assertIn(library, depends)
        self.assertFalse([d for d in depends if d.endswith("-dev")], "no development package")
        # What an X11 and a Wayland desktop each need, and no X server for Wayland on X11.
        recommends = [d.strip() for d in self.field("Recommends").split(",")]
        self.assertEqual(["qt6-translations-l10n", "qt6-wayland"], recommends)
        self.assertEqual("xwayland", self.field("Suggests"))

    def test_packing_again_later_gives_the_same_bytes(self):
        """The package's file times and dates come from the last commit, not from the clock
        or the staging folder: packed again a second later, in another folder, it is the
        same byte for byte. (That a second checkout builds the same programs is left to
        the release check: it would double this test's time.)"""
        second = tempfile.mkdtemp(prefix="tk-deb-again-")
        self.addCleanup(shutil.rmtree, second, True)
        started = os.stat(self.deb).st_mtime
        while time.time() < started + 1.1:
            time.sleep(0.1)  # the clock's second must change, or the test proves nothing
        again = self.pack(second)

        def digest(path):
            with open(path, "rb") as f:
                return hashlib.sha256(f.read()).hexdigest()
        self.assertEqual(digest(self.deb), digest(again))

    def test_lintian_reports_no_error(self):
        r = subprocess.run(["lintian", "--no-tag-display-limit", self.deb], capture_output=True, text=True)
        tags = [line for line in r.stdout.splitlines() if re.match(r"^[EWIPX]: ", line)]
        print("\nlintian:", *(tags or ["(nothing)"]), sep="\n    ")
        self.assertEqual([], [t for t in tags if t.startswith("E: ")], r.stdout + r.stderr)


if __name__ == "__main__":
    BUILD_DIR = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
