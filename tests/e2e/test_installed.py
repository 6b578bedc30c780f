"""The program as a user gets it: installed with `cmake --install` into a private root
(DESTDIR), the tree checked file by file and by the desktop's own validators, and the
installed program started by its desktop entry's command, heard playing a tone."""

import gzip
import os
import re
import shutil
import subprocess
import tempfile

from e2e_base import DesktopTestCase, PLAY_HOT

BUILD_DIR = os.environ.get("TK_E2E_BUILD_DIR", "")
PREFIX = "/usr"
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def project_version():
    with open(os.path.join(BUILD_DIR, "CMakeCache.txt")) as f:
        return re.search(r"^CMAKE_PROJECT_VERSION:STATIC=(.*)$", f.read(), re.M).group(1)


def engine_built():
    """Whether this build has the separate engine program: its install is checked once it does."""
    return os.path.exists(os.path.join(BUILD_DIR, "src", "tonekasteel-engine"))


def install(root):
    """Installs the build under `root` (DESTDIR) with the prefix PREFIX."""
    r = subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", PREFIX],
                       env=dict(os.environ, DESTDIR=root), capture_output=True, text=True)
    if r.returncode != 0:
        raise RuntimeError("cmake --install failed: " + r.stdout + r.stderr)


def manual_engine_line(usr):
    """The place the installed manual page gives for the engine: the line after .SH FILES's .TP."""
    with gzip.open(os.path.join(usr, "share/man/man1/tonekasteel.1.gz"), "rt") as f:
        lines = f.read().splitlines()
    i = lines.index(".SH FILES")
    if lines[i + 1] != ".TP" or not lines[i + 2].startswith(".I "):
        raise AssertionError("no file named after .SH FILES: %r" % lines[i:i + 3])
    return lines[i + 2][len(".I "):]


def engine_children(pid):
    """The programs the process `pid` runs as its children, as real paths."""
    children = set()
    for task in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/children" % (pid, task)) as f:
            children.update(int(c) for c in f.read().split())
    return {os.path.realpath("/proc/%d/exe" % c) for c in children}


class InstalledTreeCase(DesktopTestCase):
    """The build installed into a private root for the class's tests, the desktop starting the
    installed program; the root is removed after them."""
    root = None

    @classmethod
    def check_build(cls):
        """Raises when BUILD_DIR is not a build these tests can install."""
        if not BUILD_DIR or not os.path.exists(os.path.join(BUILD_DIR, "CMakeCache.txt")):
            raise RuntimeError("TK_E2E_BUILD_DIR does not name the build folder: %r" % BUILD_DIR)

    @classmethod
    def setUpClass(cls):
        cls.check_build()
        cls.root = tempfile.mkdtemp(prefix="tk-install-")
        install(cls.root)
        cls.usr = cls.root + PREFIX
        cls.binary = os.path.join(cls.usr, "bin", "tonekasteel")
        super().setUpClass()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        if cls.root:
            shutil.rmtree(cls.root, ignore_errors=True)


class InstalledTest(InstalledTreeCase):

    def installed(self):
        files = set()
        for folder, _, names in os.walk(self.root):
            files.update(os.path.relpath(os.path.join(folder, n), self.root) for n in names)
        return files

    def test_tree_holds_every_file_and_nothing_else(self):
        want = {"usr/bin/tonekasteel",
                "usr/share/applications/tonekasteel.desktop",
                "usr/share/icons/hicolor/scalable/apps/tonekasteel.svg",
                "usr/share/metainfo/nl.zarvik.tonekasteel.metainfo.xml",
                "usr/share/man/man1/tonekasteel.1.gz",
                "usr/share/doc/tonekasteel/copyright",
                "usr/share/doc/tonekasteel/changelog.gz"}
        want |= {"usr/share/icons/hicolor/%dx%d/apps/tonekasteel.png" % (s, s) for s in ICON_SIZES}
        if engine_built():
            want.add("usr/libexec/tonekasteel/tonekasteel-engine")
        self.assertEqual(sorted(want), sorted(self.installed()))
        self.assertTrue(os.access(self.binary, os.X_OK))
        for size in ICON_SIZES:
            with open(os.path.join(self.usr, "share/icons/hicolor/%dx%d/apps/tonekasteel.png" % (size, size)), "rb") as f:
                head = f.read(24)
            self.assertEqual(b"\x89PNG", head[:4])
            self.assertEqual((size, size), (int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")))

    def test_validators_accept_the_desktop_entry_and_the_metainfo(self):
        desktop = os.path.join(self.usr, "share/applications/tonekasteel.desktop")
        r = subprocess.run(["desktop-file-validate", desktop], capture_output=True, text=True)
        self.assertEqual((0, ""), (r.returncode, r.stdout + r.stderr), "desktop-file-validate")
        metainfo = os.path.join(self.usr, "share/metainfo/nl.zarvik.tonekasteel.metainfo.xml")
        r = subprocess.run(["appstreamcli", "validate", "--no-net", "--pedantic", metainfo],
                           capture_output=True, text=True)
        self.assertEqual(0, r.returncode, "appstreamcli: " + r.stdout + r.stderr)

        with open(desktop) as f:
            entry = dict(line.strip().split("=", 1) for line in f if "=" in line)
        # No field codes: the program takes no arguments.
        self.assertEqual("tonekasteel", entry["Exec"])
        self.assertTrue(os.access(os.path.join(self.usr, "bin", entry["Exec"]), os.X_OK))
        self.assertTrue(os.path.exists(os.path.join(
            self.usr, "share/icons/hicolor/scalable/apps", entry["Icon"] + ".svg")))
        self.assertEqual(["AudioVideo", "Audio", "Player"], entry["Categories"].rstrip(";").split(";"))
        with open(metainfo) as f:
            xml = f.read()
        self.assertIn('<release version="%s"' % project_version(), xml)
        self.assertIn('<launchable type="desktop-id">tonekasteel.desktop</launchable>', xml)

    def test_manual_page(self):
        with gzip.open(os.path.join(self.usr, "share/man/man1/tonekasteel.1.gz"), "rt") as f:
            page = f.read()
        self.assertRegex(page, r'\.TH TONEKASTEEL 1 "\d{4}-\d\d-\d\d" "ToNeKaStEeL %s"' % re.escape(project_version()))
        # It renders without a warning.
        r = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z"], input=page, capture_output=True, text=True)
        self.assertEqual((0, ""), (r.returncode, r.stderr))
        # It names the engine where the install put it, under the prefix given to the install.
        if engine_built():
            self.assertEqual(PREFIX + "/libexec/tonekasteel/tonekasteel-engine", manual_engine_line(self.usr))

    def test_installed_program_plays(self):
        # setUp started the installed program, as the desktop entry's command does.
        path, freq = self.media["tone440.wav"]
        self.open_and_wait_path(path)
        self.click_hot(PLAY_HOT)
        self.assert_tone(freq, what="the installed program playing")
        if engine_built():
            engine = os.path.join(self.usr, "libexec/tonekasteel/tonekasteel-engine")
            self.assertIn(os.path.realpath(engine), engine_children(self.player.pid),
                          "the installed player runs the installed engine")
