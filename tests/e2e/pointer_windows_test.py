"""Pointer and focus input sent in one batch to the Windows build in a real window under Wine
(pointer.py has the cases): the demo's session and catalog beside a local texture service
(trusted through the prefix's Root store), input sent through the X server under Wine (xdotool).

Run beside a texture service that serves the demo catalog (with-service --catalog).
Environment: as startup_windows_test.py, plus VELVRA_TRUST_CA and VELVRA_DEMO_CATALOG."""

import json
import os
import pathlib
import shutil
import sys
import types
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from e2e_support import wait_for  # noqa: E402
from pointer import CATALOG, CHANGE_TIMEOUT, EXIT_TIMEOUT, READY_TIMEOUT, PointerCases  # noqa: E402
from startup_windows_test import PROBE, Program, WineDesktop  # noqa: E402
import demo_session  # noqa: E402  (tools/demo, put on the path by pointer)
import desktop  # noqa: E402



@unittest.skipUnless((CATALOG / "catalog.json").is_file() and os.environ.get("VELVRA_CA_FILE"),
                     "needs VELVRA_DEMO_CATALOG (the Linux build's demo fixtures) and a texture service")
class PointerWindowsTest(PointerCases, WineDesktop):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.trust_service_and_own_data_folder()
        # Without a window manager no one sends WM_TAKE_FOCUS, and by default Wine then never
        # activates a window the X focus comes back to: its keys go nowhere until a click. With
        # UseTakeFocus off, the X focus activates the window as the shell's switcher would.
        key = r"HKCU\Software\Wine\X11 Driver"
        cls.wine_run("reg", "add", key, "/v", "UseTakeFocus", "/t", "REG_SZ", "/d", "N", "/f")
        cls.addClassCleanup(cls.wine_run, "reg", "delete", key, "/v", "UseTakeFocus", "/f")

    def tearDown(self):
        # The shared program outlives a case; close() ends each program and waits for its window.
        pass

    def open(self, name):
        # One data folder for the prefix: a single program runs at a time.
        shutil.rmtree(self.velvra, ignore_errors=True)
        demo_session.fill_store(self.velvra, CATALOG)
        demo_session.write_language(self.velvra, False)
        session = demo_session.write_session(self.work / f"session_{name}", CATALOG)
        launched = Program(self.env, self.work, PROBE, "run", self.exe_path, "--session", self.windows_path(session))
        program = types.SimpleNamespace(launched=launched, env=self.env, velvra=self.velvra, session=session)
        window = desktop.find_window(self.env, timeout=READY_TIMEOUT, alive=lambda: self.alive(program))
        if window is None:
            self.close(program)
            self.fail(f"no window; run: {launched.output()!r}")
        program.window = window
        if not wait_for(lambda: demo_session.ready(self.velvra, self.catalog()), READY_TIMEOUT):
            self.close(program)
            self.fail("the missing textures and the thumbnails never arrived")
        left, top, right, bottom = self.window()["client"]
        program.client = (left, top, right - left, bottom - top)

        def focused():
            desktop.focus(self.env, window)
            return desktop.xdotool(self.env, "getwindowfocus").strip() == window
        if not wait_for(focused, CHANGE_TIMEOUT, interval=0.2):
            self.close(program)
            self.fail("the window never got the focus")
        return program

    def alive(self, program):
        return program.launched.process.poll() is None

    def close(self, program):
        program.launched.stop()
        # Wine's X window goes a moment after the Windows one; the next start must not find it.
        if not wait_for(lambda: not self.window()["found"] and desktop.find_window(self.env, timeout=0.5) is None,
                        timeout=20, interval=0.1):
            raise AssertionError("a window outlived its program")

    def exit_code(self, program):
        launched = program.launched
        if launched.wait(EXIT_TIMEOUT) is None:
            self.fail(f"the program did not end within {EXIT_TIMEOUT} s; run: {launched.output()!r}")
        output = launched.output()
        self.assertIn('{"exitCode":', output)
        return json.loads(output[output.index('{"exitCode":'):].splitlines()[0])["exitCode"]


if __name__ == "__main__":
    unittest.main(verbosity=2)
