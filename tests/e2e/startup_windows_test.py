"""Start-up of the Windows build as a user meets it: the program under Wine in a private X server,
started from a Windows process as the host effect starts it, and watched from the Windows side,
all through window_probe."""

import contextlib
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from e2e_support import ROOT, Xvfb, gradient_frame, make_session, panel_points, wait_for  # noqa: E402

BUILD = ROOT / "build" / "windows"
EXE = pathlib.Path(os.environ.get("VELVRA_EXE", BUILD / "bin" / "Velvra.exe"))
PROBE = pathlib.Path(os.environ.get("VELVRA_WINDOW_PROBE", BUILD / "bin" / "window_probe.exe"))
TRUST_CA = pathlib.Path(os.environ.get("VELVRA_TRUST_CA", BUILD / "bin" / "trust_ca.exe"))
# Window tests restart the prefix's server and change its display settings and fonts, so they
# have a prefix of their own.
PREFIX = pathlib.Path(os.environ.get("WINEPREFIX", BUILD / "wineprefix-e2e"))
SCREENSHOTS = pathlib.Path(os.environ.get("VELVRA_SCREENSHOTS", BUILD / "screenshots"))

WINDOW_BG = (29, 29, 32)
# Fonts with the glyphs the interface needs, under the names the program looks for.
FONTS = {"segoeui.ttf": "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf",
         "seguisb.ttf": "/usr/share/fonts/truetype/noto/NotoSans-Bold.ttf"}


class Program:
    """A Windows program running under Wine. Its output goes to a file, and only its own process
    is waited for: Wine's helper processes keep inherited pipes open."""

    def __init__(self, env, log_dir, exe, *args):
        self.log = pathlib.Path(tempfile.mkstemp(dir=log_dir, suffix=".log")[1])
        with open(self.log, "wb") as out:
            self.process = subprocess.Popen(["wine", str(exe), *map(str, args)], env=env,
                                            stdin=subprocess.DEVNULL, stdout=out,
                                            stderr=subprocess.STDOUT)

    def output(self):
        return self.log.read_text(errors="replace")

    def wait(self, timeout):
        """The exit code, or None when the program is still running at the deadline."""
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(timeout=10)


class WineDesktop(unittest.TestCase):
    """A Wine server whose desktop is a private X server of SCREEN size at LOG_PIXELS."""

    SCREEN = (1920, 1080)
    LOG_PIXELS = None  # the prefix's default, 96

    @classmethod
    def setUpClass(cls):
        cls.work = pathlib.Path(tempfile.mkdtemp(prefix="velvra-startup-"))
        cls.addClassCleanup(shutil.rmtree, cls.work, ignore_errors=True)
        # Without a service of the test's own (with-service), a closed loopback port: the build's
        # placeholder service host is never looked up.
        env = dict(os.environ, WINEPREFIX=str(PREFIX), WINEARCH="win64", WINEDEBUG="-all",
                   WINEDLLOVERRIDES="mscoree,mshtml=",
                   VELVRA_SERVICE_URL=os.environ.get("VELVRA_SERVICE_URL") or "https://127.0.0.1:1")
        env.pop("DISPLAY", None)
        subprocess.run([str(ROOT / "tools" / "wine" / "init-prefix")], env=env, check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, timeout=180)
        fonts = PREFIX / "drive_c" / "windows" / "Fonts"
        fonts.mkdir(parents=True, exist_ok=True)
        for name, source in FONTS.items():
            shutil.copyfile(source, fonts / name)

        xvfb = Xvfb(*cls.SCREEN)
        cls.xvfb = xvfb.__enter__()
        cls.addClassCleanup(xvfb.__exit__, None, None, None)
        cls.env = cls.xvfb.env(env)
        # A server keeps the display settings it started with, so it starts afresh on our X
        # server and our DPI, and is stopped at the end with the desktop on that display.
        cls.wineserver_stop()
        cls.addClassCleanup(cls.wineserver_stop)
        key = r"HKCU\Control Panel\Desktop"
        if cls.LOG_PIXELS:
            cls.wine_run("reg", "add", key, "/v", "LogPixels", "/t", "REG_DWORD", "/d", cls.LOG_PIXELS, "/f")
        else:
            cls.wine_run("reg", "delete", key, "/v", "LogPixels", "/f")
        cls.wineserver_stop()
        # Persistent from here on, so that each start takes a fraction of a second.
        subprocess.run(["wineserver", "-p"], env=cls.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        cls.exe_path = cls.windows_path(EXE)

    @classmethod
    def wineserver_stop(cls):
        for flag in ("-k", "-w"):
            subprocess.run(["wineserver", flag], env=cls.env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)

    @classmethod
    def trust_service_and_own_data_folder(cls):
        """The test service's CA trusted in the prefix's Root store; cls.velvra, the prefix user's
        data folder, removed when the class ends, since the window tests share the prefix."""
        out = cls.wine_run(TRUST_CA, cls.windows_path(os.environ["VELVRA_CA_FILE"]))
        if "trust_ca:" in out:
            raise AssertionError("the test CA was not trusted: " + out)
        users = [p for p in (PREFIX / "drive_c" / "users").iterdir() if p.is_dir() and p.name != "Public"]
        cls.velvra = users[0] / "AppData" / "Local" / "Velvra"
        cls.addClassCleanup(shutil.rmtree, cls.velvra, ignore_errors=True)

    @classmethod
    def wine_run(cls, *args):
        """Runs a Windows program to its end; its output."""
        program = Program(cls.env, cls.work, *args)
        if program.wait(60) is None:
            program.stop()
            raise AssertionError(f"{args} hung")
        return program.output()

    @classmethod
    def windows_path(cls, path):
        out = cls.work / "winepath.out"
        # Wine now and then fails to start a process at all ("Application could not be started"):
        # winepath is asked twice before the test gives up.
        for _ in range(2):
            with open(out, "wb") as sink:
                process = subprocess.Popen(["winepath", "-w", str(path)], env=cls.env,
                                           stdin=subprocess.DEVNULL, stdout=sink,
                                           stderr=subprocess.DEVNULL)
                code = process.wait(timeout=30)
            # An empty or wrong path would still make a session the program refuses.
            windows = out.read_text().strip()
            if code == 0 and re.match(r"[A-Za-z]:\\", windows):
                return windows
        raise AssertionError(f"winepath -w {path}: exit code {code}, {windows!r}")

    def setUp(self):
        self.running = []

    def tearDown(self):
        self.stop_all()

    def start(self, exe, *args):
        program = Program(self.env, self.work, exe, *args)
        self.running.append(program)
        return program

    def stop_all(self):
        """Ends what a case left running; the next case must not find its window."""
        while self.running:
            self.running.pop().stop()
        if not wait_for(lambda: not self.window()["found"], timeout=20, interval=0.1):
            raise AssertionError("a window outlived its program")

    @contextlib.contextmanager
    def case(self, name):
        with self.subTest(name):
            try:
                yield
            finally:
                self.stop_all()

    def window(self):
        """What window_probe rect says about the program's window."""
        return json.loads(self.wine_run(PROBE, "rect").strip().splitlines()[-1])

    def visible_window(self):
        info = wait_for(lambda: (lambda w: w if w["found"] and w["visible"] else None)(self.window()),
                        timeout=30, interval=0.1)
        self.assertIsNotNone(info, "the window did not appear")
        return info

    def outer(self, info):
        return [info["left"], info["top"], info["right"], info["bottom"]]

    def launch(self, *args):
        """The program, started by window_probe run, which reports the exit code its parent sees
        (under Wine the Linux status can be a signal from Wine's own teardown after exit)."""
        return self.start(PROBE, "run", self.exe_path, *args)

    def exit_code(self, launched):
        # A crash shows here as a program that does not end: Wine's debugger holds it.
        if launched.wait(30) is None:
            self.fail(f"the program did not end; its window: {self.window()}; run: {launched.output()!r}")
        output = launched.output()
        self.assertIn('{"exitCode":', output)
        return json.loads(output[output.index('{"exitCode":'):].splitlines()[0])["exitCode"]

    def close_and_expect_exit_0(self, launched):
        self.assertIn('"posted":true', self.wine_run(PROBE, "close"))
        self.assertEqual(self.exit_code(launched), 0)

    def resize(self, width, height):
        """Asks for an outer size as dragging the border would; the size the window took."""
        self.assertIn('"sized":true', self.wine_run(PROBE, "size", width, height))
        info = self.window()
        return info["right"] - info["left"], info["bottom"] - info["top"]

    def session(self, name, request, frame_size=(64, 36)):
        folder = self.work / name
        if isinstance(request, dict) and frame_size:
            request = dict(request, frameW=frame_size[0], frameH=frame_size[1])
        make_session(folder, request, gradient_frame(*frame_size) if frame_size else None)
        return folder

    def start_watcher(self):
        """window_probe watch, once it is looking."""
        watcher = self.start(PROBE, "watch")
        self.assertTrue(wait_for(lambda: "ready" in watcher.output(), timeout=30), "watcher did not start")
        return watcher

    def pixel(self, shot, x, y):
        text = subprocess.run(["convert", str(shot), "-format", f"%[pixel:p{{{x},{y}}}]", "info:"],
                              capture_output=True, text=True, check=True, timeout=30).stdout
        return tuple(int(round(float(v))) for v in text[text.index("(") + 1:text.index(")")].split(",")[:3])

    def assert_painted(self, name, scale=1.0):
        """The header, the body's three columns and the footer show their colours across the
        client area; the screenshot is kept."""
        SCREENSHOTS.mkdir(parents=True, exist_ok=True)
        shot = SCREENSHOTS / f"{name}.png"
        seen = {}

        def painted():
            left, top, right, bottom = self.window()["client"]
            self.xvfb.screenshot(shot)
            for panel, point, colour in panel_points(left, top, right - left, bottom - top, scale):
                seen[panel] = (point, self.pixel(shot, *point), colour)
            return all(found == colour for _, found, colour in seen.values())

        self.assertTrue(wait_for(painted, timeout=20, interval=0.2),
                        f"window not painted as expected (point, seen, expected): {seen}, see {shot}")


class StartupTest(WineDesktop):
    """1920 x 1080 at 100 %: Wine's work area is the whole screen."""

    WORK_AREA = [0, 0, 1920, 1080]
    CENTRED = [340, 170, 1580, 910]  # 1240 x 740 in the middle of the work area

    def test_unusable_request_exits_2_before_any_window(self):
        # (request, what the line on standard error says about it)
        cases = {
            "no_request": (None, "request.json is missing"),
            "layer_as_text": ({"layer": "3"}, "request.json holds a member of the wrong type or shape"),
            "not_json": ("{\"layer\": 1", "request.json is not valid JSON"),
            # Entries that are no file, whose read would wait for ever; Windows' runtime under Wine
            # sees no entry there at all.
            "request_fifo": (os.mkfifo, "request.json is missing"),
            "request_device_link": (lambda path: os.symlink("/dev/zero", path), "request.json is missing"),
        }
        for name, (request, why) in cases.items():
            with self.case(name):
                folder = self.session(name, None if callable(request) else request, frame_size=None)
                if callable(request):
                    request(folder / "request.json")
                # Started from Linux, the program's standard error is Wine's own.
                self.assertEqual(self.wine_run(EXE, "--session", self.windows_path(folder)),
                                 f'velvra: unusable session folder "{self.windows_path(folder)}": {why}\n')
                watcher = self.start_watcher()
                program = self.launch("--session", self.windows_path(folder))
                self.assertEqual(self.exit_code(program), 2)
                # The program has ended; the watcher takes one more look and ends (by itself when
                # it saw a window), so its output holds everything it saw.
                ended = self.wine_run(PROBE, "end-watch")
                self.assertIsNotNone(watcher.wait(30), f"the watcher did not end: {ended!r}")
                self.assertEqual(watcher.output().split(), ["ready", '{"found":false}'], "a window was created")
                self.assertFalse((folder / "result.json").exists())

    def test_session_window_is_placed_over_the_host_and_floats(self):
        # (host window outer rectangle, or a handle of no window; expected outer rectangle)
        cases = {
            "no_host": (None, self.CENTRED),
            "host": ([200, 100, 1400, 900], [180, 130, 1420, 870]),
            "host_at_right_edge": ([1300, 200, 1900, 800], [680, 130, 1920, 870]),
            "minimised_host": ([200, 100, 1400, 900, "min"], self.CENTRED),
            "stale_handle": (987654321, self.CENTRED),
        }
        for name, (host, expected) in cases.items():
            with self.case(name):
                request = {"layer": 1}
                if isinstance(host, list):
                    host_probe = self.start(PROBE, "host", *host)
                    handle = wait_for(lambda: host_probe.output().strip(), timeout=30)
                    self.assertTrue(handle and handle.isdigit(), f"host window: {handle!r}")
                    request["hwnd"] = int(handle)
                elif host is not None:
                    request["hwnd"] = host
                folder = self.session(name, request)
                # An earlier run's choice: closing without one must not hand it back.
                (folder / "result.json").write_bytes(b'{"blend":2,"fit":0,"id":"old_0001","quality":0}')
                watcher = self.start_watcher()
                program = self.launch("--session", self.windows_path(folder))

                seen = wait_for(lambda: watcher.output().partition("ready")[2].strip(), timeout=30)
                self.assertTrue(seen, "the watcher never saw the window")
                self.assertFalse(json.loads(seen)["visible"], "the window must be made hidden and shown last")
                info = self.visible_window()
                self.assertEqual(info["workArea"], self.WORK_AREA)
                self.assertEqual(self.outer(info), expected)
                self.assertTrue(info["topmost"])
                self.assertTrue(info["toolwindow"])
                if name == "no_host":
                    self.assert_painted("startup_session")
                    self.assertEqual(self.resize(500, 300), (980, 600))
                    self.assertEqual(self.resize(1500, 900), (1500, 900))
                    self.assert_painted("startup_session_resized")
                self.close_and_expect_exit_0(program)
                self.assertFalse((folder / "result.json").exists())

    def test_version_is_printed_before_anything_else(self):
        version = (ROOT / "VERSION").read_text().strip()
        self.assertEqual(self.wine_run(EXE, "--session", "Z:\\absent", "--version"), f"velvra {version}\n")

    def test_without_a_session_the_window_is_an_ordinary_one(self):
        for args in ([], ["--session"]):
            with self.case(" ".join(args) or "no arguments"):
                program = self.launch(*args)
                info = self.visible_window()
                self.assertEqual(self.outer(info), self.CENTRED)
                self.assertFalse(info["topmost"])
                self.assertFalse(info["toolwindow"])
                self.close_and_expect_exit_0(program)


class HighDpiStartupTest(WineDesktop):
    """2560 x 1440 at 150 %: the window and its minimum size grow by half."""

    SCREEN = (2560, 1440)
    LOG_PIXELS = 144

    def test_window_is_scaled_by_the_monitor_dpi(self):
        program = self.launch()
        info = self.visible_window()
        self.assertEqual(info["workArea"], [0, 0, 2560, 1440])
        self.assertEqual(self.outer(info), [350, 165, 2210, 1275])  # 1860 x 1110
        self.assert_painted("startup_150_percent", 1.5)
        self.assertEqual(self.resize(500, 300), (1470, 900))
        self.close_and_expect_exit_0(program)


if __name__ == "__main__":
    unittest.main(verbosity=2)
