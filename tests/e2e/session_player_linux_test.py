#!/usr/bin/env python3
"""velvra-session run as the effect's developers use it, on Linux: it writes the demo's session
with a PNG as the frame, starts the browser beside it in a real window under Xvfb, the keys of
the demo's tour download and apply a texture, and the player reports the exit code, result.json
and the store file as the effect would judge them.

Run beside a texture service that serves the demo catalog (with-service --catalog).
Environment: VELVRA_SESSION_TOOL, VELVRA_DEMO_CATALOG."""

import os
import pathlib
import subprocess
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import session_player_support as support  # noqa: E402
from e2e_support import Xvfb, temp_dir, wait_for  # noqa: E402
from session_player_support import demo_session  # noqa: E402

sys.path.insert(0, str(support.ROOT / "tools" / "demo"))
import desktop  # noqa: E402

TOOL = os.environ.get("VELVRA_SESSION_TOOL", "")
CATALOG = pathlib.Path(os.environ.get("VELVRA_DEMO_CATALOG", ""))
READY_TIMEOUT = 60
EXIT_TIMEOUT = 60


@unittest.skipUnless(os.path.isfile(TOOL) and (CATALOG / "catalog.json").is_file()
                     and os.environ.get("VELVRA_SERVICE_URL"),
                     "needs VELVRA_SESSION_TOOL, VELVRA_DEMO_CATALOG and a texture service (with-service)")
class SessionPlayerLinuxTest(unittest.TestCase):
    def setUp(self):
        tmp = temp_dir()
        self.addCleanup(tmp.cleanup)
        self.root = pathlib.Path(tmp.name)
        self.velvra = self.root / "data" / "Velvra"
        self.catalog = demo_session.read_catalog(CATALOG)
        demo_session.fill_store(self.velvra, CATALOG)
        demo_session.write_language(self.velvra, False)
        self.picture = support.png(self.root / "fotograma de prueba.png")
        self.env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        self.env["XDG_DATA_HOME"] = str(self.root / "data")

    def start(self, env, *args):
        process = subprocess.Popen([TOOL, *args], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: process.poll() is None and (process.kill(), process.communicate()))
        return process

    def test_the_tour_applies_a_downloaded_texture_and_the_player_reports_it(self):
        target = demo_session.tour_target(self.catalog)
        expected = demo_session.expected_result(self.catalog, target)
        with Xvfb() as x:
            env = x.env(self.env)
            player = self.start(env, *support.demo_arguments(self.picture), "--keep")
            window = desktop.find_window(env, timeout=READY_TIMEOUT, alive=lambda: player.poll() is None)
            self.assertIsNotNone(window, "no window")
            self.assertTrue(wait_for(lambda: demo_session.ready(self.velvra, self.catalog), READY_TIMEOUT),
                            "the missing textures and the thumbnails never arrived")
            desktop.focus(env, window)
            desktop.tour(env, window)
            out, err = player.communicate(timeout=EXIT_TIMEOUT)
        self.assertEqual((player.returncode, err), (0, ""), out)
        self.assertIn("program exit code: 0\n", out)
        self.assertIn("result.json: " + expected.decode() + "\n", out)
        self.assertTrue(out.endswith(support.verdict(expected) + "\n" + f"kept: {support.kept_folder(out)}\n"), out)
        folder = support.kept_folder(out)
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", str(folder)]))
        self.assertEqual((folder / "result.json").read_bytes(), expected)
        self.assertEqual(sorted(p.name for p in folder.iterdir()), ["frame.rgb", "request.json", "result.json"])
        self.assertEqual((folder / "frame.rgb").stat().st_size, 640 * 360 * 3)

    def test_an_unusable_request_is_named_on_the_players_standard_error(self):
        # A blend mode given as text: the program refuses the request before any window.
        player = self.start(self.env, *support.demo_arguments(self.picture, {"blend": "Overlay"}))
        out, err = player.communicate(timeout=EXIT_TIMEOUT)
        folder = support.session_folder(out)
        self.assertEqual(player.returncode, 4, out + err)
        self.assertIn("program exit code: 2 (not 0: the session failed)\n", out)
        self.assertEqual(err, f'velvra: unusable session folder "{folder}": '
                              "request.json holds a member of the wrong type or shape\n")
        self.assertFalse(folder.exists(), "the session folder is removed without --keep")


if __name__ == "__main__":
    unittest.main()
