"""velvra-session.exe run as the effect's developers use it, under Wine: it writes the demo's
session with a PNG as the frame, starts Velvra.exe beside it in a real window, the keys of the
demo's tour download and apply a texture, and the player reports the exit code, result.json and
the store file as the effect would judge them. The browser's line about a refused request reaches
the player's standard error through the handles it passes down.

Run beside a texture service that serves the demo catalog (with-service --catalog).
Environment: as interface_windows_test.py, plus VELVRA_SESSION_TOOL."""

import os
import pathlib
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import session_player_support as support  # noqa: E402
from e2e_support import wait_for  # noqa: E402
from interface_windows_test import CATALOG, READY_TIMEOUT  # noqa: E402
from session_player_support import demo_session  # noqa: E402
from startup_windows_test import BUILD, Program, WineDesktop  # noqa: E402

sys.path.insert(0, str(support.ROOT / "tools" / "demo"))
import desktop  # noqa: E402

TOOL = pathlib.Path(os.environ.get("VELVRA_SESSION_TOOL", BUILD / "bin" / "velvra-session.exe"))
EXIT_TIMEOUT = 60


@unittest.skipUnless((CATALOG / "catalog.json").is_file() and os.environ.get("VELVRA_CA_FILE"),
                     "needs VELVRA_DEMO_CATALOG (the Linux build's demo fixtures) and a texture service")
class SessionPlayerWindowsTest(WineDesktop):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.trust_service_and_own_data_folder()
        cls.catalog = demo_session.read_catalog(CATALOG)

    def setUp(self):
        super().setUp()
        shutil.rmtree(self.velvra, ignore_errors=True)
        demo_session.fill_store(self.velvra, CATALOG)
        demo_session.write_language(self.velvra, False)
        self.picture = self.windows_path(support.png(self.work / "fotograma de prueba.png"))

    def player(self, *args):
        """The player under Wine, its output (standard output and error together) in a file."""
        program = Program(self.env, self.work, TOOL, *args)
        self.running.append(program)
        return program

    def finish(self, player):
        code = player.wait(EXIT_TIMEOUT)
        self.assertIsNotNone(code, "the player did not end: " + player.output())
        return code, player.output().replace("\r\n", "\n")

    def unix_path(self, windows):
        done = subprocess.run(["winepath", "-u", windows], env=self.env, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=30)
        return pathlib.Path(done.stdout.strip())

    def test_the_tour_applies_a_downloaded_texture_and_the_player_reports_it(self):
        target = demo_session.tour_target(self.catalog)
        expected = demo_session.expected_result(self.catalog, target)
        player = self.player(*support.demo_arguments(self.picture), "--keep")
        window = desktop.find_window(self.env, timeout=READY_TIMEOUT, alive=lambda: player.process.poll() is None)
        self.assertIsNotNone(window, "no window: " + player.output())
        self.assertTrue(wait_for(lambda: demo_session.ready(self.velvra, self.catalog), READY_TIMEOUT),
                        "the missing textures and the thumbnails never arrived")
        desktop.focus(self.env, window)
        desktop.tour(self.env, window)
        code, out = self.finish(player)
        self.assertEqual(code, 0, out)
        self.assertIn("program exit code: 0\n", out)
        self.assertIn("result.json: " + expected.decode() + "\n", out)
        kept = support.kept_folder(out)
        self.assertTrue(out.endswith(support.verdict(expected) + f"\nkept: {kept}\n"), out)
        folder = self.unix_path(str(kept))
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        self.assertEqual((folder / "result.json").read_bytes(), expected)
        self.assertEqual((folder / "frame.rgb").stat().st_size, 640 * 360 * 3)

    def test_an_unusable_request_is_named_on_the_players_standard_error(self):
        player = self.player(*support.demo_arguments(self.picture, {"blend": "Overlay"}))
        code, out = self.finish(player)
        folder = support.session_folder(out)
        self.assertEqual(code, 4, out)
        self.assertIn(f'velvra: unusable session folder "{folder}": '
                      "request.json holds a member of the wrong type or shape\n", out)
        self.assertIn("program exit code: 2 (not 0: the session failed)\n", out)
        self.assertFalse(self.unix_path(str(folder)).exists(), "the session folder is removed without --keep")


if __name__ == "__main__":
    unittest.main(verbosity=2)
