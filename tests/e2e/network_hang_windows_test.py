"""The Windows build never waits on the network: with the catalog, the thumbnails or a download
hanging, its window appears under Wine, draws what is typed and closes at once on WM_CLOSE; idle,
it draws nothing. And it holds out against a hostile service (network_hang.py has the cases:
NetworkHangWindowsTest and HostileServiceWindowsTest run them, in the prefix of WINEPREFIX).
Beside its own texture service (with-service --catalog with the demo catalog), trusted through
the prefix's Root store.

Environment: as startup_windows_test.py, plus VELVRA_TRUST_CA, VELVRA_DEMO_CATALOG and
with-service's."""

import json
import os
import pathlib
import sys
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
sys.path.insert(0, str(ROOT / "tools" / "demo"))
import desktop  # noqa: E402
from e2e_support import wait_for  # noqa: E402
from network_hang import (CHANGE_TIMEOUT, HangCases, HostileServiceCases, process_memory,  # noqa: E402
                          service_ready)
from startup_windows_test import PREFIX, PROBE, Program, WineDesktop  # noqa: E402

TRUST_CA = pathlib.Path(os.environ.get("VELVRA_TRUST_CA", ROOT / "build" / "windows" / "bin" / "trust_ca.exe"))


@unittest.skipUnless(service_ready(), "needs VELVRA_DEMO_CATALOG and a texture service (with-service)")
class WineWindow(WineDesktop):
    """The program under Wine in the prefix of WINEPREFIX, whose desktop is a private X server."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # The service of with-service, in place of the closed port the desktop sets by default.
        cls.env = dict(cls.env, VELVRA_SERVICE_URL=os.environ["VELVRA_SERVICE_URL"])
        out = cls.wine_run(TRUST_CA, cls.windows_path(os.environ["VELVRA_CA_FILE"]))
        if "trust_ca:" in out:
            raise AssertionError("the test CA was not trusted: " + out)
        users = [p for p in (PREFIX / "drive_c" / "users").iterdir() if p.is_dir() and p.name != "Public"]
        cls.data_folder = users[0] / "AppData" / "Local" / "Velvra"
        cls.display = cls.xvfb.display

    def display_env(self):
        return self.env

    def start(self, session, service_url=None):
        env = dict(self.env, VELVRA_SERVICE_URL=service_url) if service_url else self.env
        program = Program(env, self.work, PROBE, "run", self.exe_path, "--session", self.windows_path(session))
        self.running.append(program)
        self.x_window = None
        return program

    def client_rect(self):
        info = self.window()
        if not info["found"] or not info["visible"]:
            return None
        left, top, right, bottom = info["client"]
        return left, top, right - left, bottom - top

    def frames(self):
        return self.window()["frames"]

    def focus_window(self):
        """Keyboard focus on the window's X window, once the X server reports it there."""
        if self.x_window is None:
            self.x_window = desktop.find_window(self.env, timeout=CHANGE_TIMEOUT)
            self.assertIsNotNone(self.x_window, "no X window for the program")

        def focused():
            desktop.focus(self.env, self.x_window)
            return desktop.xdotool(self.env, "getwindowfocus").strip() == self.x_window
        self.assertTrue(wait_for(focused, CHANGE_TIMEOUT, interval=0.2), "the window never got the focus")

    def x_window_id(self):
        return self.x_window

    def close_window(self):
        self.assertIn('"posted":true', self.wine_run(PROBE, "close"))

    def exit_code(self, launched, timeout):
        if launched.wait(timeout) is None:
            return None
        output = launched.output()
        self.assertIn('{"exitCode":', output)
        return json.loads(output[output.index('{"exitCode":'):].splitlines()[0])["exitCode"]

    def output(self, launched):
        return launched.output()

    def memory(self, launched):
        # The program under Wine is a Linux process of its own, named by its Windows path, beside
        # window_probe run's; the prefix in its environment tells it from other runs' programs.
        prefix = f"WINEPREFIX={PREFIX}".encode()
        found = []
        for folder in pathlib.Path("/proc").iterdir():
            try:
                command = (folder / "cmdline").read_bytes().split(b"\0")
                environment = (folder / "environ").read_bytes().split(b"\0")
            except OSError:
                continue
            if command[0].lower().endswith(b"velvra.exe") and prefix in environment:
                found.append(folder.name)
        self.assertEqual(len(found), 1, "not one Wine process of the program")
        return process_memory(found[0])


class NetworkHangWindowsTest(HangCases, WineWindow):
    pass


class HostileServiceWindowsTest(HostileServiceCases, WineWindow):
    pass


if __name__ == "__main__":
    unittest.main(verbosity=2)
