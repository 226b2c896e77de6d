#!/usr/bin/env python3
"""The interface of the Linux program in a real window, driven from the keyboard alone as the
demo's tour drives it: the demo's session and catalog beside a local texture service, keys sent
through the X server (xdotool), and the outcome checked where the host effect looks for it: the
exit code, result.json and the store files.

Run beside a texture service that serves the demo catalog (with-service --catalog).
Environment: VELVRA_PROGRAM, VELVRA_DEMO_CATALOG, VELVRA_SCREENSHOT_DIR (optional)."""

import json
import os
import pathlib
import subprocess
import sys
import time
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
sys.path.insert(0, str(ROOT / "tools" / "demo"))
import demo_session  # noqa: E402
import desktop  # noqa: E402
from e2e_support import Xvfb, temp_dir, wait_for  # noqa: E402

PROGRAM = os.environ.get("VELVRA_PROGRAM", "")
CATALOG = pathlib.Path(os.environ.get("VELVRA_DEMO_CATALOG", ""))
SCREENSHOTS = os.environ.get("VELVRA_SCREENSHOT_DIR", "")
# Generous: the sanitizer build starts and draws several times slower than the release one.
READY_TIMEOUT = 60
EXIT_TIMEOUT = 60


@unittest.skipUnless(os.path.isfile(PROGRAM) and (CATALOG / "catalog.json").is_file()
                     and os.environ.get("VELVRA_SERVICE_URL"),
                     "needs VELVRA_PROGRAM, VELVRA_DEMO_CATALOG and a texture service (with-service)")
class InterfaceLinuxTest(unittest.TestCase):
    def setUp(self):
        tmp = temp_dir()
        self.addCleanup(tmp.cleanup)
        self.root = pathlib.Path(tmp.name)
        self.velvra = self.root / "data" / "Velvra"
        self.catalog = demo_session.read_catalog(CATALOG)
        demo_session.fill_store(self.velvra, CATALOG)
        self.session = demo_session.write_session(self.root / "session", CATALOG)
        self.env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        self.env["XDG_DATA_HOME"] = str(self.root / "data")

    def open(self, x, spanish):
        """The program on the demo's session, its catalog installed and its grid settled; the
        process and its window."""
        demo_session.write_language(self.velvra, spanish)
        env = x.env(self.env)
        process = subprocess.Popen([PROGRAM, "--session", str(self.session)], env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: process.poll() is None and (process.kill(), process.communicate()))
        window = desktop.find_window(env, timeout=READY_TIMEOUT)
        self.assertIsNotNone(window, "no window")
        self.assertTrue(wait_for(lambda: demo_session.ready(self.velvra, self.catalog), READY_TIMEOUT),
                        "the missing textures and the thumbnails never arrived")
        desktop.focus(env, window)
        return process, window, env

    def finish(self, process):
        out, err = process.communicate(timeout=EXIT_TIMEOUT)
        return process.returncode, out, err

    def shoot(self, env, window, name):
        if SCREENSHOTS:
            desktop.screenshot(env, pathlib.Path(SCREENSHOTS) / f"{name}.png", desktop.geometry(env, window))

    def test_search_arrows_and_enter_download_then_apply_the_selected_texture(self):
        target = demo_session.tour_target(self.catalog)
        texture = demo_session.find(self.catalog, target)
        self.assertFalse(demo_session.is_stored(self.velvra, texture, demo_session.QUALITY))
        with Xvfb() as x:
            process, window, env = self.open(x, spanish=False)
            desktop.tour(env, window, lambda name: self.shoot(env, window, f"interface_linux_{name}_en"))
            self.assertEqual(self.finish(process), (0, "", ""))
        self.assertEqual((self.session / "result.json").read_bytes(),
                         demo_session.expected_result(self.catalog, target))
        self.assertTrue(demo_session.is_stored(self.velvra, texture, demo_session.QUALITY),
                        "applied without the texture in the store")

    def test_keypad_enter_applies_the_stored_current_texture_with_the_effect_settings(self):
        with Xvfb() as x:
            process, _, env = self.open(x, spanish=False)
            desktop.press(env, "KP_Enter")
            self.assertEqual(self.finish(process), (0, "", ""))
        self.assertEqual((self.session / "result.json").read_bytes(),
                         b'{"blend":%d,"fit":%d,"id":"%s","quality":0}' % (
                             demo_session.PARAMS["blend"], demo_session.PARAMS["fit"], demo_session.CURRENT.encode()))

    def test_ctrl_d_marks_the_current_texture_and_enter_records_it_as_recent(self):
        favourites = self.velvra / "favourites.json"
        with Xvfb() as x:
            process, _, env = self.open(x, spanish=False)
            desktop.press(env, "ctrl+d")
            self.assertTrue(wait_for(lambda: favourites.is_file(), 10), "no favourites.json")
            desktop.press(env, "KP_Enter")
            self.assertEqual(self.finish(process), (0, "", ""))
        self.assertEqual(json.loads(favourites.read_bytes()), {"ids": [demo_session.CURRENT]})
        recent = json.loads((self.velvra / "recent.json").read_bytes())["recent"]
        self.assertEqual([(e["id"], e["quality"]) for e in recent], [(demo_session.CURRENT, 0)])

    def test_escape_clears_the_search_then_ends_without_a_result(self):
        before = sorted(p.name for p in self.session.iterdir())
        with Xvfb() as x:
            process, window, env = self.open(x, spanish=True)
            desktop.search(env, demo_session.SEARCH, window)
            desktop.press(env, "Escape")
            time.sleep(0.5)
            self.assertIsNone(process.poll(), "Escape with a search ended the program")
            self.shoot(env, window, "interface_linux_cleared_es")
            desktop.press(env, "Escape")
            self.assertEqual(self.finish(process), (0, "", ""))
        self.assertEqual(sorted(p.name for p in self.session.iterdir()), before, "a result was written")


if __name__ == "__main__":
    unittest.main()
