#!/usr/bin/env python3
"""Pointer and focus input sent in one batch to the Linux program in a real window (pointer.py has
the cases): the demo's session and catalog beside a local texture service, input sent through the
X server (xdotool) of a private Xvfb without a window manager.

Run beside a texture service that serves the demo catalog (with-service --catalog).
Environment: VELVRA_PROGRAM, VELVRA_DEMO_CATALOG."""

import os
import pathlib
import subprocess
import sys
import types
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from e2e_support import Xvfb, temp_dir, wait_for  # noqa: E402
from pointer import CATALOG, EXIT_TIMEOUT, READY_TIMEOUT, PointerCases  # noqa: E402
import demo_session  # noqa: E402  (tools/demo, put on the path by pointer)
import desktop  # noqa: E402

PROGRAM = os.environ.get("VELVRA_PROGRAM", "")


@unittest.skipUnless(os.path.isfile(PROGRAM) and (CATALOG / "catalog.json").is_file()
                     and os.environ.get("VELVRA_SERVICE_URL"),
                     "needs VELVRA_PROGRAM, VELVRA_DEMO_CATALOG and a texture service (with-service)")
class PointerLinuxTest(PointerCases, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        tmp = temp_dir()
        cls.addClassCleanup(tmp.cleanup)
        cls.work = pathlib.Path(tmp.name)
        xvfb = Xvfb()
        cls.xvfb = xvfb.__enter__()
        cls.addClassCleanup(xvfb.__exit__, None, None, None)

    def open(self, name):
        root = self.work / name
        velvra = root / "data" / "Velvra"
        catalog = self.catalog()
        demo_session.fill_store(velvra, CATALOG)
        demo_session.write_language(velvra, False)
        session = demo_session.write_session(root / "session", CATALOG)
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env["XDG_DATA_HOME"] = str(root / "data")
        env = self.xvfb.env(env)
        process = subprocess.Popen([PROGRAM, "--session", str(session)], env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        program = types.SimpleNamespace(process=process, env=env, velvra=velvra, session=session)
        window = desktop.find_window(env, timeout=READY_TIMEOUT, alive=lambda: process.poll() is None)
        if window is None:
            self.close(program)
            self.fail(f"no window; output: {process.communicate()}")
        program.window = window
        program.client = desktop.geometry(env, window)
        if not wait_for(lambda: demo_session.ready(velvra, catalog), READY_TIMEOUT):
            self.close(program)
            self.fail("the missing textures and the thumbnails never arrived")
        desktop.focus(env, window)
        return program

    def alive(self, program):
        return program.process.poll() is None

    def close(self, program):
        if program.process.poll() is None:
            program.process.kill()
        program.process.communicate()
        if not wait_for(lambda: desktop.find_window(program.env, timeout=0.5) is None, 20):
            raise AssertionError("a window outlived its program")

    def exit_code(self, program):
        try:
            out, err = program.process.communicate(timeout=EXIT_TIMEOUT)
        except subprocess.TimeoutExpired:
            self.fail(f"the program did not end within {EXIT_TIMEOUT} s")
        self.assertEqual((out, err), ("", ""))
        return program.process.returncode


if __name__ == "__main__":
    unittest.main(verbosity=2)
