"""Folders named as Spanish-speaking users name them, on both targets: the session in "sesión 1",
the data folder under the profile "Begoña". One run of the real program against
the local texture service carries a session through everything that touches a path: the
command line, request.json and frame.rgb, the catalog copy, the thumbnail cache, a download into
the store and result.json, each checked at its accented path.

Run beside a texture service (with-service --catalog), one class per target:
    accented_paths_test.py AccentedPathsLinux     VELVRA_PROGRAM, VELVRA_CATALOG
    accented_paths_test.py AccentedPathsWindows   as startup_windows_test.py, plus VELVRA_TRUST_CA
                                                  and VELVRA_CATALOG"""

import hashlib
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
sys.path.insert(0, str(ROOT / "tools" / "demo"))
import desktop  # noqa: E402
from e2e_support import Xvfb, make_session, wait_for  # noqa: E402
from startup_windows_test import WineDesktop  # noqa: E402

CATALOG = pathlib.Path(os.environ.get("VELVRA_CATALOG", ""))
PROFILE = "Begoña"
SESSION = pathlib.PurePath("Temp", "sesión 1")
# Around both: "Ω" lies outside the Western code page, which holds "ó" and "ñ", so a path
# narrowed through that code page and widened again is caught too.
ROOT_PREFIX = "velvra-acentos-Ω-"
TIMEOUT = 60
# A frame of one colour that no part of the interface has: seen on the screen only when
# frame.rgb was read from the accented folder.
FRAME_SIZE = (64, 36)
FRAME_COLOUR = bytes((255, 0, 255))
# Unlike any recommendation, so the result shows that the effect's settings were kept.
PARAMS = {"blend": 10, "fit": 2, "opacity": 0.8}


def served_catalog():
    return json.loads((CATALOG / "catalog.json").read_text(encoding="utf-8"))["textures"]


def write_session(folder, texture_id):
    """The session the effect writes: its current texture, not yet downloaded, and a frame."""
    request = {"layer": 1, "current": texture_id, "quality": 0, "params": PARAMS,
               "frameW": FRAME_SIZE[0], "frameH": FRAME_SIZE[1]}
    return make_session(folder, request, FRAME_COLOUR * (FRAME_SIZE[0] * FRAME_SIZE[1]))


def shows_frame(env, screenshot):
    """Does the screen show the frame's colour anywhere?"""
    desktop.screenshot(env, screenshot)
    raw = subprocess.run(["convert", str(screenshot), "-depth", "8", "rgb:-"], check=True,
                         capture_output=True, timeout=60).stdout
    return any(raw[i:i + 3] == FRAME_COLOUR for i in range(0, len(raw) - 2, 3))


class AccentedPaths:
    """The session, the run's keys and the checks; a target class starts the program with its own
    data folder."""

    def setUp(self):
        super().setUp()
        if not (CATALOG / "catalog.json").is_file() or not os.environ.get("VELVRA_SERVICE_URL"):
            self.fail("needs VELVRA_CATALOG and a texture service (with-service)")
        self.texture = next(t for t in served_catalog() if t["category"])
        self.root = pathlib.Path(tempfile.mkdtemp(prefix=ROOT_PREFIX))
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.session = write_session(self.root / SESSION, self.texture["id"])

    def thumbnail(self, velvra):
        return velvra / "thumbs" / f"{self.texture['id']}_{self.texture['qualities']['4k']['sha256'][:12]}.jpg"

    def check_outcome(self, velvra):
        texture_id = self.texture["id"]
        self.assertEqual((self.session / "result.json").read_bytes(),
                         b'{"blend":%d,"fit":%d,"id":"%s","quality":0}' % (
                             PARAMS["blend"], PARAMS["fit"], texture_id.encode()))
        # Atomic writes leave no temporary file behind in the accented folder.
        self.assertEqual(sorted(p.name for p in self.session.iterdir()), ["frame.rgb", "request.json", "result.json"])

        payload = (CATALOG / "textures" / f"{texture_id}_1080").read_bytes()
        self.assertEqual(os.listdir(velvra / "cache"), [f"{texture_id}_1080.vlx"])
        self.assertEqual((velvra / "cache" / f"{texture_id}_1080.vlx").read_bytes(),
                         b"VLX1" + hashlib.sha256(payload).digest() + payload)
        self.assertEqual((velvra / "catalog.json").read_bytes(), (CATALOG / "catalog.json").read_bytes())
        self.assertEqual(self.thumbnail(velvra).read_bytes(), (CATALOG / "thumbs" / f"{texture_id}.jpg").read_bytes())

    def drive(self, env, velvra, alive):
        """Waits for the catalog and the frame, then applies the current texture with Enter: it is
        downloaded first, then handed back."""
        window = desktop.find_window(env, timeout=TIMEOUT, alive=alive)
        self.assertIsNotNone(window, "no window" if alive() else "the program ended without a window")
        # The catalog is installed once its thumbnails arrive.
        self.assertTrue(wait_for(lambda: self.thumbnail(velvra).is_file(), TIMEOUT),
                        f"{self.thumbnail(velvra)} was never cached")
        self.assertTrue(wait_for(lambda: shows_frame(env, self.root / "screen.png"), TIMEOUT, interval=0.5),
                        "the frame from the accented session folder is not shown")
        self.assertFalse((velvra / "cache" / f"{self.texture['id']}_1080.vlx").exists())
        desktop.focus(env, window)
        desktop.press(env, "Return")


class AccentedPathsLinux(AccentedPaths, unittest.TestCase):
    def test_session_and_data_folder_with_accents_and_blanks(self):
        program = os.environ.get("VELVRA_PROGRAM", "")
        self.assertTrue(os.path.isfile(program), "needs VELVRA_PROGRAM")
        home = self.root / "home" / PROFILE
        velvra = home / ".local" / "share" / "Velvra"
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_DATA_HOME")}
        env["HOME"] = str(home)
        with Xvfb() as x:
            env = x.env(env)
            process = subprocess.Popen([program, "--session", str(self.session)], env=env, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            self.addCleanup(lambda: process.poll() is None and (process.kill(), process.communicate()))
            self.drive(env, velvra, lambda: process.poll() is None)
            out, err = process.communicate(timeout=TIMEOUT)
        self.assertEqual((process.returncode, out, err), (0, b"", b""))
        self.check_outcome(velvra)


class AccentedPathsWindows(AccentedPaths, WineDesktop):
    """The profile's local application-data folder is the one the shell's known-folder lookup
    gives, which Wine takes from the prefix's user shell folders."""

    EXPLORER = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer"
    # The setting, and the copy of its expanded value that the lookup keeps beside it.
    KEYS = (EXPLORER + r"\User Shell Folders", EXPLORER + r"\Shell Folders")

    @classmethod
    def setUpClass(cls):
        # Wine turns the Unix command line into Windows text by the locale.
        os.environ["LC_ALL"] = "C.UTF-8"
        super().setUpClass()
        # The service this test runs beside, whatever address the window tests give by default.
        cls.env["VELVRA_SERVICE_URL"] = os.environ["VELVRA_SERVICE_URL"]
        trust = pathlib.Path(os.environ.get("VELVRA_TRUST_CA", ""))
        out = cls.wine_run(trust, cls.windows_path(os.environ["VELVRA_CA_FILE"]))
        if "trust_ca:" in out:
            raise AssertionError("the test CA was not trusted: " + out)

    def local_app_data(self, key):
        """The prefix's value under that key as (type, value)."""
        out = self.wine_run("reg", "query", key, "/v", "Local AppData")
        line = next((line for line in out.splitlines() if "Local AppData" in line), "")
        parts = line.strip().split("    ")
        self.assertEqual(len(parts), 3, out)
        return parts[1], parts[2]

    def set_local_app_data(self, key, kind, value):
        out = self.wine_run("reg", "add", key, "/v", "Local AppData", "/t", kind, "/d", value, "/f")
        self.assertIn("success", out.lower(), out)

    def test_session_and_data_folder_with_accents_and_blanks(self):
        local = self.root / "Users" / PROFILE / "AppData" / "Local"
        local.mkdir(parents=True)
        # The window tests share this prefix: the next one must find its data folder where it was.
        for key in self.KEYS:
            self.addCleanup(self.set_local_app_data, key, *self.local_app_data(key))
        self.set_local_app_data(self.KEYS[0], "REG_EXPAND_SZ", self.windows_path(local))
        velvra = local / "Velvra"
        launched = self.launch("--session", self.windows_path(self.session))
        self.drive(self.env, velvra, lambda: launched.process.poll() is None)
        self.assertEqual(self.exit_code(launched), 0)
        self.check_outcome(velvra)


if __name__ == "__main__":
    unittest.main(verbosity=2)
