#!/usr/bin/env python3
"""Start-up of the Linux program as a user meets it: a session it cannot use, no display, no
OpenGL 3, the window's place and size on the screen, and closing it the way a window manager
asks. Each case runs the built program in a private X server without a window manager.

Environment: VELVRA_PROGRAM (the program), VELVRA_X11_PROBE (tests/e2e/x11_probe.c, built),
VELVRA_SCREENSHOT_DIR (optional: where the window's screenshot goes)."""

import contextlib
import json
import os
import pathlib
import select
import subprocess
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from e2e_support import Xvfb, gradient_frame, make_session, panel_points, temp_dir  # noqa: E402

PROGRAM = os.environ.get("VELVRA_PROGRAM", "")
PROBE = os.environ.get("VELVRA_X11_PROBE", "")
SCREENSHOTS = os.environ.get("VELVRA_SCREENSHOT_DIR", "")

BACKGROUND = (29, 29, 32)
NO_OPENGL = "Velvra: OpenGL 3 is not available.\n"
ABOVE = "_NET_WM_STATE_ABOVE"
SKIP_TASKBAR = "_NET_WM_STATE_SKIP_TASKBAR"
# Generous: the sanitizer build starts several times slower than the release one.
WINDOW_TIMEOUT = 60
EXIT_TIMEOUT = 30


def last_json_line(text):
    lines = [line for line in text.splitlines() if line.strip()]
    return json.loads(lines[-1]) if lines else None


def probe(env, *args, timeout=EXIT_TIMEOUT):
    done = subprocess.run([PROBE, *args], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, timeout=timeout)
    return last_json_line(done.stdout)


class HeldProbe:
    """A probe that runs alongside the program (watch, set-dpi) until its standard input ends."""

    def __init__(self, env, *args):
        self.args = [PROBE, *args]
        self.env = env
        self.process = None

    def __enter__(self):
        self.process = subprocess.Popen(self.args, env=self.env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        ready, _, _ = select.select([self.process.stdout], [], [], EXIT_TIMEOUT)
        first = self.process.stdout.readline().strip() if ready else ""
        if first != "ready":
            self.process.kill()
            _, err = self.process.communicate()
            raise RuntimeError(f"{self.args[1]} probe did not start: {first!r}, stderr {err!r}")
        return self

    def finish(self):
        out, _ = self.process.communicate(input="", timeout=EXIT_TIMEOUT)
        return last_json_line(out)

    def __exit__(self, *exc):
        if self.process.poll() is None:
            self.process.kill()
            self.process.communicate()


class Program:
    """The program under test; killed at the end of the block if it is still running."""

    def __init__(self, args, env):
        self.process = subprocess.Popen([PROGRAM, *args], env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def finish(self, timeout=EXIT_TIMEOUT):
        """(exit code, stdout, stderr) once the program has ended."""
        out, err = self.process.communicate(timeout=timeout)
        return self.process.returncode, out, err

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.process.poll() is None:
            self.process.kill()
            self.process.communicate()


def free_display_number():
    number = 4321
    while pathlib.Path(f"/tmp/.X11-unix/X{number}").exists() or pathlib.Path(f"/tmp/.X{number}-lock").exists():
        number += 1
    return f":{number}"


@unittest.skipUnless(os.path.isfile(PROGRAM) and os.path.isfile(PROBE),
                     "needs VELVRA_PROGRAM and VELVRA_X11_PROBE (built program and probe)")
class StartupLinuxTest(unittest.TestCase):
    def setUp(self):
        self.tmp = temp_dir()
        self.root = pathlib.Path(self.tmp.name)
        self.addCleanup(self.tmp.cleanup)
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env["XDG_DATA_HOME"] = str(self.root / "data")
        # A closed loopback port: the program never reaches out of the machine.
        env["VELVRA_SERVICE_URL"] = "http://127.0.0.1:9"
        self.env = env

    def session(self, name="session"):
        # With a frame, so the App makes its two frame images at start-up.
        return make_session(self.root / name, {"layer": 1, "quality": 0, "frameW": 64, "frameH": 36},
                            gradient_frame(64, 36))

    def open_window(self, x, args, env=None):
        """Starts the program and waits for its first frame on the screen; (program, window)."""
        program = Program(args, env or x.env(self.env))
        window = probe(x.env(self.env), "wait", "--colour", ",".join(map(str, BACKGROUND)),
                       "--timeout", str(WINDOW_TIMEOUT), timeout=WINDOW_TIMEOUT + 10)
        if not window or not window.get("found") or window.get("timeout"):
            program.process.kill()
            _, err = program.process.communicate()
            self.fail(f"no drawn window within {WINDOW_TIMEOUT} s: {window}; stderr: {err}")
        return program, window

    def assertPanels(self, x, window, scale):
        """The header, the three body columns and the footer, each in its palette colour."""
        for name, point, colour in panel_points(window["x"], window["y"], window["width"], window["height"], scale):
            with self.subTest(panel=name):
                self.assertEqual(x.pixel(*point), colour, f"{name} at {point}")

    def close_and_finish(self, x, program):
        self.assertTrue(probe(x.env(self.env), "close")["sent"])
        code, out, err = program.finish()
        self.assertEqual((code, out, err), (0, "", ""))

    def test_unusable_session_exits_2_before_any_window(self):
        # One line on standard error names the folder and what was wrong with it.
        cases = [
            ("folder without request.json", lambda f: make_session(f), "request.json is missing"),
            ("folder that does not exist", lambda f: f, "the folder does not exist"),
            ("layer given as text", lambda f: make_session(f, {"layer": "3"}),
             "request.json holds a member of the wrong type or shape"),
            ("request that is not JSON", lambda f: make_session(f, "{\"layer\": 1", gradient_frame(4, 4)),
             "request.json is not valid JSON"),
            ("request over 1 MiB", lambda f: make_session(f, b"{}" + b" " * (1 << 20)),
             "request.json is larger than 1 MiB"),
            # Entries that are no file: a FIFO nobody writes to would hold the read forever.
            ("request.json a FIFO", lambda f: (make_session(f), os.mkfifo(f / "request.json"))[0],
             "request.json cannot be read"),
            ("request.json a link to a device",
             lambda f: (make_session(f), os.symlink("/dev/zero", f / "request.json"))[0],
             "request.json cannot be read"),
            ("request.json a folder", lambda f: (make_session(f), (f / "request.json").mkdir())[0],
             "request.json is not a file"),
            # An earlier result that cannot be removed must not be handed back: a folder in its place.
            ("result.json that cannot be removed",
             lambda f: (make_session(f, {}), (f / "result.json" / "x").mkdir(parents=True))[0],
             "an earlier result.json cannot be removed"),
        ]
        with Xvfb() as x:
            for name, make, why in cases:
                with self.subTest(name):
                    folder = make(self.root / name.replace(" ", "_"))
                    before = sorted(p.name for p in folder.iterdir()) if folder.exists() else None
                    with HeldProbe(x.env(self.env), "watch") as watch, \
                            Program(["--session", str(folder)], x.env(self.env)) as program:
                        code, out, err = program.finish()
                        windows = watch.finish()
                    self.assertEqual((code, out, err),
                                     (2, "", f'velvra: unusable session folder "{folder}": {why}\n'))
                    self.assertEqual(windows, {"created": 0, "mapped": 0})
                    after = sorted(p.name for p in folder.iterdir()) if folder.exists() else None
                    self.assertEqual(after, before, "the program wrote into the session folder")

    def assertOpenGlFailure(self, result, detail_starts):
        """Exit code 3, the fixed first line, then one line of detail from the window library."""
        code, out, err = result
        self.assertEqual((code, out), (3, ""))
        self.assertTrue(err.startswith(NO_OPENGL), err)
        detail = err[len(NO_OPENGL):]
        self.assertTrue(detail.startswith("Velvra: " + detail_starts), detail)
        self.assertIn("GLFW: ", detail)
        self.assertTrue(detail.endswith("\n") and detail.count("\n") == 1, detail)

    def test_a_bad_frame_opens_the_window_without_one(self):
        # The request decides before the window; frame.rgb is read while the window is made, and a
        # frame that does not fit only leaves the preview without the user's frame.
        red = bytes((200, 40, 40))
        cases = [
            ("a good frame", red * 64 * 36, True),
            ("a frame one byte short", (red * 64 * 36)[:-1], False),
            ("no frame.rgb", None, False),
            ("frame.rgb a FIFO", "fifo", False),
            ("frame.rgb a link to a device", "device", False),
        ]
        with Xvfb(1920, 1080) as x:
            for name, frame, shown in cases:
                with self.subTest(name):
                    folder = make_session(self.root / name.replace(" ", "_"),
                                          {"layer": 1, "frameW": 64, "frameH": 36},
                                          frame if isinstance(frame, bytes) else None)
                    if frame == "fifo":
                        os.mkfifo(folder / "frame.rgb")
                    elif frame == "device":
                        os.symlink("/dev/zero", folder / "frame.rgb")
                    program, window = self.open_window(x, ["--session", str(folder)])
                    with program:
                        # The preview's stage, at the top of the right-hand column.
                        stage = (window["x"] + window["width"] - 200, window["y"] + 120)
                        if shown:
                            self.assertEqual(x.pixel(*stage), (200, 40, 40))
                        else:
                            self.assertNotEqual(x.pixel(*stage), (200, 40, 40))
                        self.close_and_finish(x, program)

    def test_data_files_that_are_no_file_leave_the_program_working(self):
        # The lang file is read before the window, the lists and the store while it runs: as a
        # FIFO or a device each is a missing file, and the window still opens and closes.
        data = self.root / "data" / "Velvra"
        (data / "cache").mkdir(parents=True)
        os.mkfifo(data / "lang")
        os.mkfifo(data / "favourites.json")
        os.symlink("/dev/zero", data / "recent.json")
        digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"
        quality = {"size": 3, "width": 4, "height": 4, "sha256": digest}
        (data / "catalog.json").write_text(json.dumps(
            {"textures": [{"id": "oak", "name": "Oak", "qualities": {"1080": quality, "4k": quality}}]}))
        os.mkfifo(data / "cache" / "oak_1080.vlx")
        with Xvfb() as x:
            program, _ = self.open_window(x, ["--session", str(self.session())])
            with program:
                self.close_and_finish(x, program)

    def test_no_display_exits_3_with_message(self):
        folder = self.session()
        unreachable = free_display_number()
        for name, display, detail in [
                ("DISPLAY unset", None, "no display: DISPLAY is not set"),
                ("DISPLAY empty", "", "no display: DISPLAY is not set"),
                ("no server at DISPLAY", unreachable,
                 "the window library could not start on DISPLAY=" + unreachable)]:
            with self.subTest(name):
                env = dict(self.env)
                if display is not None:
                    env["DISPLAY"] = display
                with Program(["--session", str(folder)], env) as program:
                    self.assertOpenGlFailure(program.finish(), detail)

    def test_display_without_opengl_3_exits_3_and_never_shows_a_window(self):
        with Xvfb() as x:
            env = x.env(self.env)
            env["MESA_GL_VERSION_OVERRIDE"] = "2.1"  # a driver that stops at OpenGL 2.1
            with HeldProbe(env, "watch") as watch, Program(["--session", str(self.session())], env) as program:
                result = program.finish()
                windows = watch.finish()
            self.assertOpenGlFailure(result, "no window with an OpenGL 3 context: OpenGL 3.2 core: ")
            self.assertIn("; OpenGL 3.0: ", result[2])
            self.assertEqual(windows["mapped"], 0)

    def test_session_window_follows_the_placement_rule_and_closes_with_exit_0(self):
        # screen, Xft.dpi, expected (x, y, width, height), expected minimum size
        cases = [
            ((1920, 1080), None, (340, 170, 1240, 740), (980, 600)),
            ((1366, 728), None, (63, 0, 1240, 728), (980, 600)),
            ((2560, 1440), 144, (350, 165, 1860, 1110), (1470, 900)),
        ]
        for screen, dpi, rect, minimum in cases:
            with self.subTest(screen=screen, dpi=dpi), Xvfb(*screen) as x:
                folder = self.session()
                files = sorted(p.name for p in folder.iterdir())
                # An earlier run's choice: closing without one must not hand it back.
                (folder / "result.json").write_bytes(b'{"blend":2,"fit":0,"id":"old_0001","quality":0}')
                with HeldProbe(x.env(self.env), "set-dpi", str(dpi)) if dpi else contextlib.nullcontext():
                    program, window = self.open_window(x, ["--session", str(folder)])
                    with program:
                        self.assertEqual((window["x"], window["y"], window["width"], window["height"]), rect)
                        self.assertEqual((window["min_width"], window["min_height"]), minimum)
                        self.assertTrue(window["mapped"])
                        self.assertEqual(tuple(window["centre"]), BACKGROUND)
                        self.assertPanels(x, window, 1.5 if dpi else 1.0)
                        self.assertLessEqual({ABOVE, SKIP_TASKBAR}, set(window["state"]))
                        if SCREENSHOTS and screen == (1920, 1080):
                            os.makedirs(SCREENSHOTS, exist_ok=True)
                            x.screenshot(pathlib.Path(SCREENSHOTS) / "startup_session_1920x1080.png")
                        self.close_and_finish(x, program)
                self.assertEqual(sorted(p.name for p in folder.iterdir()), files, "closing wrote a result")

    def test_without_a_session_the_window_is_an_ordinary_browser(self):
        for args in ([], ["--session"]):
            with self.subTest(args=args), Xvfb(1920, 1080) as x:
                program, window = self.open_window(x, args)
                with program:
                    self.assertEqual((window["x"], window["y"], window["width"], window["height"]),
                                     (340, 170, 1240, 740))
                    self.assertEqual(set(window["state"]) & {ABOVE, SKIP_TASKBAR}, set())
                    self.close_and_finish(x, program)

    def test_version_is_printed_before_anything_else(self):
        # No display and an unusable session: neither is looked at.
        version = (pathlib.Path(__file__).resolve().parents[2] / "VERSION").read_text().strip()
        for args in (["--version"], ["--session", str(self.root / "absent"), "--version"]):
            with self.subTest(args=args), Program(args, self.env) as program:
                self.assertEqual(program.finish(), (0, f"velvra {version}\n", ""))

    def test_opengl_3_0_driver_still_draws_the_window(self):
        # No 3.2 core profile: the program falls back to a 3.0 context and its shaders.
        with Xvfb(1920, 1080) as x:
            env = x.env(self.env)
            env["MESA_GL_VERSION_OVERRIDE"] = "3.0"
            program, window = self.open_window(x, ["--session", str(self.session())], env)
            with program:
                self.assertEqual(tuple(window["centre"]), BACKGROUND)
                self.close_and_finish(x, program)


if __name__ == "__main__":
    unittest.main()
