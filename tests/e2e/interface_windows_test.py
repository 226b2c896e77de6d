"""The interface of the Windows build in a real window under Wine, driven from the keyboard alone
as the demo's tour drives it: the demo's session and catalog beside a local texture service
(trusted through the prefix's Root store), keys sent through the X server under Wine (xdotool),
and the outcome checked where the host effect looks for it: the exit code the starting Windows
process sees, result.json and the store files.

Run beside a texture service that serves the demo catalog (with-service --catalog).
Environment: as startup_windows_test.py, plus VELVRA_TRUST_CA (tools/wine/trust_ca.cpp, built)
and VELVRA_DEMO_CATALOG."""

import json
import os
import pathlib
import shutil
import sys
import time
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
sys.path.insert(0, str(ROOT / "tools" / "demo"))
import demo_session  # noqa: E402
import desktop  # noqa: E402
from e2e_support import wait_for  # noqa: E402
from startup_windows_test import SCREENSHOTS, WineDesktop  # noqa: E402

CATALOG = pathlib.Path(os.environ.get("VELVRA_DEMO_CATALOG", ROOT / "build" / "linux" / "fixtures" / "demo"))
READY_TIMEOUT = 60


@unittest.skipUnless((CATALOG / "catalog.json").is_file() and os.environ.get("VELVRA_CA_FILE"),
                     "needs VELVRA_DEMO_CATALOG (the Linux build's demo fixtures) and a texture service")
class InterfaceWindowsTest(WineDesktop):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.trust_service_and_own_data_folder()
        cls.catalog = demo_session.read_catalog(CATALOG)

    def open(self, spanish):
        """The program on the demo's session, its catalog installed and its grid settled; the
        launched runner, the session folder and the X window."""
        shutil.rmtree(self.velvra, ignore_errors=True)
        demo_session.fill_store(self.velvra, CATALOG)
        demo_session.write_language(self.velvra, spanish)
        session = demo_session.write_session(self.work / f"session_{self.id().rsplit('.', 1)[-1]}", CATALOG)
        launched = self.launch("--session", self.windows_path(session))
        window = desktop.find_window(self.env, timeout=READY_TIMEOUT)
        self.assertIsNotNone(window, "no window")
        self.assertTrue(wait_for(lambda: demo_session.ready(self.velvra, self.catalog), READY_TIMEOUT),
                        "the missing textures and the thumbnails never arrived")
        desktop.focus(self.env, window)
        return launched, session, window

    def shoot(self, name):
        info = self.window()
        client = info.get("client") or [info["left"], info["top"], info["right"], info["bottom"]]
        desktop.screenshot(self.env, SCREENSHOTS / f"{name}.png",
                           (client[0], client[1], client[2] - client[0], client[3] - client[1]))

    def test_search_arrows_and_enter_download_then_apply_the_selected_texture(self):
        target = demo_session.tour_target(self.catalog)
        texture = demo_session.find(self.catalog, target)
        launched, session, window = self.open(spanish=False)
        self.assertFalse(demo_session.is_stored(self.velvra, texture, demo_session.QUALITY))
        desktop.tour(self.env, window, lambda name: self.shoot(f"interface_windows_{name}_en"))
        self.assertEqual(self.exit_code(launched), 0)
        self.assertEqual((session / "result.json").read_bytes(), demo_session.expected_result(self.catalog, target))
        self.assertTrue(demo_session.is_stored(self.velvra, texture, demo_session.QUALITY),
                        "applied without the texture in the store")

    def test_keypad_enter_applies_the_stored_current_texture_with_the_effect_settings(self):
        launched, session, _ = self.open(spanish=False)
        desktop.press(self.env, "KP_Enter")
        self.assertEqual(self.exit_code(launched), 0)
        self.assertEqual((session / "result.json").read_bytes(),
                         b'{"blend":%d,"fit":%d,"id":"%s","quality":0}' % (
                             demo_session.PARAMS["blend"], demo_session.PARAMS["fit"], demo_session.CURRENT.encode()))

    def test_ctrl_d_marks_the_current_texture_and_enter_records_it_as_recent(self):
        launched, _, _ = self.open(spanish=False)
        favourites = self.velvra / "favourites.json"
        desktop.press(self.env, "ctrl+d")
        self.assertTrue(wait_for(lambda: favourites.is_file(), 10), "no favourites.json")
        desktop.press(self.env, "KP_Enter")
        self.assertEqual(self.exit_code(launched), 0)
        self.assertEqual(json.loads(favourites.read_bytes()), {"ids": [demo_session.CURRENT]})
        recent = json.loads((self.velvra / "recent.json").read_bytes())["recent"]
        self.assertEqual([(e["id"], e["quality"]) for e in recent], [(demo_session.CURRENT, 0)])

    def test_escape_clears_the_search_then_ends_without_a_result(self):
        launched, session, window = self.open(spanish=True)
        before = sorted(p.name for p in session.iterdir())
        desktop.search(self.env, demo_session.SEARCH, window)
        desktop.press(self.env, "Escape")
        time.sleep(0.5)
        self.assertIsNone(launched.process.poll(), "Escape with a search ended the program")
        self.shoot("interface_windows_cleared_es")
        desktop.press(self.env, "Escape")
        self.assertEqual(self.exit_code(launched), 0)
        self.assertEqual(sorted(p.name for p in session.iterdir()), before, "a result was written")


if __name__ == "__main__":
    unittest.main(verbosity=2)
