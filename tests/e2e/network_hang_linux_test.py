#!/usr/bin/env python3
"""The Linux program never waits on the network: with the catalog, the thumbnails or a download
hanging, its window appears, draws what is typed and closes at once; idle, it draws nothing. And
it holds out against a hostile service (network_hang.py has the cases; NetworkHangLinuxTest and
HostileServiceLinuxTest run them). Each class runs in a private X server without a window
manager, beside its own texture service (with-service --catalog with the demo catalog).

Environment: VELVRA_PROGRAM, VELVRA_X11_PROBE, VELVRA_DEMO_CATALOG, with-service's, and
VELVRA_SCREENSHOT_DIR (optional: where a failing case leaves its screenshot)."""

import json
import os
import pathlib
import subprocess
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from e2e_support import Xvfb, temp_dir  # noqa: E402
from network_hang import HangCases, HostileServiceCases, process_memory, service_ready  # noqa: E402
import desktop  # noqa: E402  (tools/demo, put on the path by network_hang)

PROGRAM = os.environ.get("VELVRA_PROGRAM", "")
PROBE = os.environ.get("VELVRA_X11_PROBE", "")


@unittest.skipUnless(os.path.isfile(PROGRAM) and os.path.isfile(PROBE) and service_ready(),
                     "needs VELVRA_PROGRAM, VELVRA_X11_PROBE, VELVRA_DEMO_CATALOG and with-service")
class LinuxWindow(unittest.TestCase):
    """The program in a private X server of its own, with a data folder of its own."""

    @classmethod
    def setUpClass(cls):
        tmp = temp_dir()
        cls.addClassCleanup(tmp.cleanup)
        cls.work = pathlib.Path(tmp.name)
        cls.data_folder = cls.work / "data" / "Velvra"
        xvfb = Xvfb()
        cls.xvfb = xvfb.__enter__()
        cls.addClassCleanup(xvfb.__exit__, None, None, None)
        cls.display = cls.xvfb.display

    def display_env(self):
        env = {k: v for k, v in os.environ.items() if k != "WAYLAND_DISPLAY"}
        env["DISPLAY"] = self.display
        env["XDG_DATA_HOME"] = str(self.work / "data")
        return env

    def probe(self, *args):
        done = subprocess.run([PROBE, *args], env=self.display_env(), stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=30)
        lines = done.stdout.split()
        return json.loads(lines[-1]) if lines else {}

    def start(self, session, service_url=None):
        env = self.display_env()
        if service_url:
            env["VELVRA_SERVICE_URL"] = service_url
        process = subprocess.Popen([PROGRAM, "--session", str(session)], env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.running.append(process)
        return process

    def setUp(self):
        self.running = []
        self.addCleanup(self.stop_all)

    def stop_all(self):
        while self.running:
            process = self.running.pop()
            if process.poll() is None:
                process.kill()
                process.communicate()

    def client_rect(self):
        window = self.probe("find")
        if not window.get("found") or not window.get("mapped"):
            return None
        self.window_id = window["window"]
        return window["x"], window["y"], window["width"], window["height"]

    def frames(self):
        return self.probe("frames").get("frames")

    def focus_window(self):
        desktop.focus(self.display_env(), self.window_id)

    def x_window_id(self):
        return self.window_id

    def close_window(self):
        self.assertTrue(self.probe("close").get("sent"), "no window to close")

    def exit_code(self, process, timeout):
        try:
            out, err = process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None
        self.assertEqual((out, err), ("", ""))
        return process.returncode

    def memory(self, process):
        return process_memory(process.pid)

    def output(self, process):
        if process.poll() is None:
            return "(still running)"
        out, err = process.communicate()
        return out + err


class NetworkHangLinuxTest(HangCases, LinuxWindow):
    pass


class HostileServiceLinuxTest(HostileServiceCases, LinuxWindow):
    pass


if __name__ == "__main__":
    unittest.main(verbosity=2)
