#!/usr/bin/env python3
"""The browser as the host effect starts it, beside a local texture service: `./run demo`
(`./run demo --help` lists the options).

Everything the demo writes stays in build/demo/: the catalog it serves, the program's data folder
(store files, catalog copy, thumbnails, lang), the session folder, screenshots, the Wine prefix.
Without a display the program runs inside Xvfb and the demo drives a short tour with xdotool,
saving screenshots of it. One texture of the catalog (demo_session.SLOW) is sent slowly, so a
download's progress and its cancel can be watched."""

import argparse
import json
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
import demo_session  # noqa: E402
import desktop  # noqa: E402
from e2e_support import Xvfb, service_control, wait_for  # noqa: E402

WORK = ROOT / "build" / "demo"
FONTS = {"segoeui.ttf": "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf",
         "seguisb.ttf": "/usr/share/fonts/truetype/noto/NotoSans-Bold.ttf"}
WINE_ENV = {"WINEARCH": "win64", "WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml="}


def shown(path):
    """A path as the user typed it: relative to the repository when inside it."""
    try:
        return str(pathlib.Path(path).resolve().relative_to(ROOT))
    except ValueError:
        return str(path)


def say(text=""):
    print(text, flush=True)


class DemoError(Exception):
    pass


class LinuxTarget:
    name = "linux"

    def __init__(self, build, env):
        self.program = build / "bin" / "velvra"
        self.env = dict(env, XDG_DATA_HOME=str(WORK / "data"))
        self.velvra = WORK / "data" / "Velvra"
        self.process = None
        self.log = WORK / "linux.log"

    def prepare(self):
        pass

    def session_path(self, folder):
        return str(folder)

    def start(self, args):
        with open(self.log, "wb") as log:
            self.process = subprocess.Popen([str(self.program), *args], env=self.env, stdin=subprocess.DEVNULL,
                                            stdout=log, stderr=subprocess.STDOUT)

    def wait(self, timeout=None):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def client_rect(self, window):
        return desktop.geometry(self.env, window)

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()


class WindowsTarget:
    """Velvra.exe in the demo's own Wine prefix, started from a Windows process as the effect does
    (window_probe run, which also reports the exit code the way Windows sees it)."""

    name = "windows"

    def __init__(self, build, env):
        self.bin = build / "bin"
        self.prefix = WORK / "wineprefix"
        self.env = dict(env, WINEPREFIX=str(self.prefix), **WINE_ENV)
        self.velvra = None
        self.process = None
        self.log = WORK / "windows.log"

    def wine(self, *args, timeout=120):
        with open(WORK / "wine.log", "wb") as out:
            process = subprocess.Popen(["wine", *map(str, args)], env=self.env, stdin=subprocess.DEVNULL,
                                       stdout=out, stderr=subprocess.STDOUT)
            code = process.wait(timeout)
        return code, (WORK / "wine.log").read_text(errors="replace")

    def server(self, *flags):
        for flag in flags:
            subprocess.run(["wineserver", flag], env=self.env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)

    def windows_path(self, path):
        # Wine's Z: drive is the Unix root.
        return "Z:" + str(pathlib.Path(path).resolve()).replace("/", "\\")

    def prepare(self):
        if not (self.prefix / ".velvra-ready").exists():
            say("  making the Wine prefix (once, about 10 s)…")
        boot = {k: v for k, v in self.env.items() if k != "DISPLAY"}
        if subprocess.run([str(ROOT / "tools" / "wine" / "init-prefix")], env=boot, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, timeout=300).returncode != 0:
            raise DemoError("the Wine prefix could not be made (see build/demo/wineprefix.boot.log)")
        # Without these files the library's own font draws "…" and "·" as "?".
        fonts = self.prefix / "drive_c" / "windows" / "Fonts"
        fonts.mkdir(parents=True, exist_ok=True)
        for name, source in FONTS.items():
            if not (fonts / name).exists():
                shutil.copyfile(source, fonts / name)
        # A server keeps the display it started with: start it afresh on this one.
        self.server("-k", "-w")
        code, out = self.wine(self.bin / "trust_ca.exe", self.windows_path(self.env["VELVRA_CA_FILE"]))
        if code != 0:
            raise DemoError("the test CA could not be trusted in the Wine prefix: " + out.strip())
        users = sorted(p for p in (self.prefix / "drive_c" / "users").iterdir()
                       if p.is_dir() and p.name != "Public")
        if not users:
            raise DemoError("the Wine prefix has no user folder")
        self.velvra = users[0] / "AppData" / "Local" / "Velvra"

    def session_path(self, folder):
        return self.windows_path(folder)

    def start(self, args):
        with open(self.log, "wb") as out:
            self.process = subprocess.Popen(
                ["wine", str(self.bin / "window_probe.exe"), "run", self.windows_path(self.bin / "Velvra.exe"), *args],
                env=self.env, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)

    def wait(self, timeout=None):
        try:
            self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None
        text = self.log.read_text(errors="replace")
        if '{"exitCode":' not in text:
            return self.process.returncode
        return json.loads(text[text.index('{"exitCode":'):].splitlines()[0])["exitCode"]

    def client_rect(self, window):
        # The client area, without the frame Wine draws itself; the whole window when the probe
        # cannot say.
        code, out = self.wine(self.bin / "window_probe.exe", "rect", timeout=60)
        try:
            client = json.loads(out.strip().splitlines()[-1])["client"]
            return client[0], client[1], client[2] - client[0], client[3] - client[1]
        except (ValueError, KeyError, IndexError):
            return desktop.geometry(self.env, window)

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.server("-k")


def language_name(velvra):
    try:
        return "Spanish" if (velvra / "lang").read_bytes().split()[:1] == [b"es"] else "English"
    except OSError:
        return "the system's language"


def zoom_preview(env, rect, notches=4):
    """A closer look: the wheel over the preview picture (the stage at the preview column's top,
    376 x 211 points at scale 1), then the divider dragged left so both sides show the grain. The
    pointer leaves the window afterwards; the zoom stays for the rest of the tour."""
    x, y, w, _ = rect
    left, top = x + w - 400 + 12, y + 40 + 6 + 12
    desktop.xdotool(env, "mousemove", left + int(376 * 0.56), top + 105)
    time.sleep(0.3)
    for _ in range(notches):
        desktop.xdotool(env, "click", "4")
        time.sleep(0.15)
    desktop.xdotool(env, "mousemove", left + 188, top + 100)
    desktop.xdotool(env, "mousedown", "1")
    desktop.xdotool(env, "mousemove", left + 113, top + 100)
    time.sleep(0.1)
    desktop.xdotool(env, "mouseup", "1")
    desktop.xdotool(env, "mousemove", 0, 0)
    time.sleep(0.5)


def run_tour(target, catalog, browse, shots):
    """Drives the window as a user would, saving screenshots."""
    window = desktop.find_window(target.env, timeout=90, alive=lambda: target.process.poll() is None)
    if window is None:
        if target.process.poll() is None:
            raise DemoError("the program's window did not appear")
        lines = [line for line in target.log.read_text(errors="replace").splitlines()
                 if line.strip() and not line.startswith('{"exitCode":')]
        said = " ".join(" ".join(lines).split()[-30:])
        raise DemoError(f"the program ended with exit code {target.wait()} before its window appeared"
                        + (f": {said}" if said else ""))
    desktop.xdotool(target.env, "mousemove", 0, 0)  # no card under the pointer
    # Thumbnails and the missing textures first, so the first picture shows a settled grid.
    missing = () if browse else demo_session.MISSING
    if not wait_for(lambda: demo_session.ready(target.velvra, catalog, missing), timeout=60):
        say("  (the catalog is slow to arrive; going on)")
    time.sleep(0.7)
    rect = target.client_rect(window)

    def shoot(name):
        path = desktop.screenshot(target.env, shots / f"{target.name}{'-browse' if browse else ''}-{name}.png", rect)
        say(f"  screenshot  {shown(path)}")

    shoot("start")
    if not browse:
        zoom_preview(target.env, rect)
        shoot("zoomed")
    say(f'  keys        "{demo_session.SEARCH}", ' + ", ".join(demo_session.ARROWS))
    # Nothing to apply without a session: Escape clears the search, a second one ends.
    last = ["Escape", "Escape"] if browse else ["Return"]
    desktop.tour(target.env, window, shoot, last)
    say("  keys        " + ", ".join("Enter" if k == "Return" else k for k in last))


def report(target, session, catalog):
    if session is not None:
        result = session / "result.json"
        if result.exists():
            data = result.read_bytes()
            say(f"result.json  {data.decode('utf-8', 'replace')}")
            try:
                name = demo_session.find(catalog, json.loads(data)["id"])["name"]
                say(f"             (the effect would now use \"{name}\")")
            except (ValueError, KeyError, StopIteration):
                pass
        else:
            say("result.json  none: the session ended without a choice")
    cache = target.velvra / "cache"
    files = sorted(p.name for p in cache.glob("*.vlx")) if cache.is_dir() else []
    before = {demo_session.store_path(target.velvra, i, demo_session.QUALITY).name for i in demo_session.STORED}
    new = [name for name in files if name not in before]
    say(f"store        {shown(cache)}: {len(files)} files, {len(new)} of them downloaded now"
        + (f" ({', '.join(new)})" if new else ""))


def slow_down(catalog_folder, seconds=8.0):
    """The service sends the slow texture's bodies in pieces over about that many seconds."""
    for key in demo_session.QUALITY_KEYS:
        size = (catalog_folder / "textures" / f"{demo_session.SLOW}_{key}").stat().st_size
        steps = int(seconds / 0.1)
        service_control("/fault", {"path": f"/v1/textures/{demo_session.SLOW}/{key}", "mode": "trickle",
                                   "chunk": max(1, -(-size // steps)), "interval": 0.1})


def hints(browse, slow_name, spanish):
    """What the window offers, for someone who sees it for the first time (its buttons as labelled)."""
    close, cancel, download, stop = (("Cerrar", "Cancelar", "Descargar y aplicar", "Cancelar descarga") if spanish else
                                     ("Close", "Cancel", "Download and apply", "Cancel download"))
    if browse:
        return ["No session: a catalog browser. Type to search, pick a category on the left, move with the",
                "arrows; the preview shows the selected texture alone (no frame) and nothing is applied or",
                f"downloaded. Escape clears the search; a second Escape (or {close}) ends."]
    return [f"Pick a texture and press Enter (or the apply button); {cancel}, or Escape (a first one clears",
            "a search), ends without a choice.",
            f"\"{slow_name}\" ({demo_session.SLOW}; type that to find it) downloads slowly, in about 8 s:",
            f"select it and press Enter ({download}) to see its card's progress strip and the footer's",
            f"percentage; {stop} stops it."]


def inside_service(args):
    """The demo proper; runs with the service's address and CA in the environment."""
    env = dict(os.environ)
    catalog_folder = WORK / "catalog"
    catalog = demo_session.read_catalog(catalog_folder)
    headless = args.headless or args.docs or not env.get("DISPLAY")
    shots = WORK / "screenshots"
    xvfb = None
    if headless:
        xvfb = Xvfb(1920, 1080).__enter__()
        env = xvfb.env(env)
    target = (WindowsTarget(pathlib.Path(args.windows_build), env) if args.windows
              else LinuxTarget(pathlib.Path(args.linux_build), env))
    try:
        target.prepare()
        demo_session.fill_store(target.velvra, catalog_folder)
        demo_session.write_user_lists(target.velvra)
        if args.spanish or args.english:
            demo_session.write_language(target.velvra, args.spanish)
        session = None
        program_args = []
        if not args.browse:
            session = demo_session.write_session(WORK / "session", catalog_folder)
            program_args = ["--session", target.session_path(session)]

        current = demo_session.find(catalog, demo_session.CURRENT)["name"]
        say(f"catalog      {len(catalog)} textures, served by the local service at {env['VELVRA_SERVICE_URL']}")
        say(f"data folder  {shown(target.velvra)} ({len(demo_session.STORED)} textures already stored, "
            f"{language_name(target.velvra)})")
        if session is not None:
            say(f"session      {shown(session)}: layer {demo_session.LAYER}, current texture \"{current}\", "
                f"{len(demo_session.MISSING)} missing textures that download by themselves")
        slow_down(catalog_folder)
        target.start(program_args)

        if headless:
            say("Driving the program in a private X server…" if args.headless or args.docs else
                "No display: the program runs in a private X server and the demo drives it…")
            run_tour(target, catalog, args.browse, shots)
            code = target.wait(90)
            if code is None:
                desktop.screenshot(target.env, shots / f"{target.name}-stuck.png")
                raise DemoError(f"the program did not end after the tour; see {shown(shots)}/{target.name}-stuck.png")
        else:
            say("The window is open.")
            slow_name = demo_session.find(catalog, demo_session.SLOW)["name"]
            for line in hints(args.browse, slow_name, language_name(target.velvra) == "Spanish"):
                say("  " + line)
            code = target.wait()
        say(f"The program ended with exit code {code}.")
        report(target, session, catalog)
        if args.docs:
            picture = ROOT / "docs" / f"screenshot-{target.name}-{'es' if args.spanish else 'en'}.png"
            picture.parent.mkdir(exist_ok=True)
            # 256 colours, dithered: a quarter of the bytes, and the text stays crisp.
            shot = f"{target.name}-browse-start.png" if args.browse else f"{target.name}-zoomed.png"
            subprocess.run(["convert", str(shots / shot),
                            "-dither", "FloydSteinberg", "-colors", "256", "-strip", str(picture)], check=True)
            say(f"picture      {shown(picture)}")
        return 0 if code == 0 else 1
    finally:
        target.stop()
        if xvfb is not None:
            xvfb.__exit__(None, None, None)


def check_builds(args):
    linux = pathlib.Path(args.linux_build) / "bin"
    needed = [linux / "velvra", linux / "make_fixtures"]
    if args.windows:
        windows = pathlib.Path(args.windows_build) / "bin"
        needed += [windows / "Velvra.exe", windows / "window_probe.exe", windows / "trust_ca.exe"]
    missing = [shown(p) for p in needed if not p.exists()]
    if missing:
        raise DemoError("not built yet: " + ", ".join(missing) + " (./run demo builds them)")
    tools = ["xdotool", "Xvfb", "import"] + (["wine", "wineserver"] if args.windows else [])
    absent = [t for t in tools if shutil.which(t) is None]
    if absent:
        raise DemoError("missing programs: " + ", ".join(absent) + " (./run setup installs them)")


def main():
    parser = argparse.ArgumentParser(
        prog="./run demo",
        formatter_class=lambda prog: argparse.RawDescriptionHelpFormatter(prog, max_help_position=24, width=100),
        description="The browser as the host effect starts it, beside a local texture service;\n"
                    "everything it writes stays in build/demo/.",
        epilog=f"In the session, the texture {demo_session.SLOW} (type its id to find it) downloads slowly, in about\n"
               "8 s, so its progress and Cancel download can be seen. Without a language option the last one\n"
               "used is kept (the system's the first time). Without a display the demo drives a short tour in\n"
               "a private X server and saves screenshots in build/demo/screenshots/.")
    parser.add_argument("--windows", action="store_true", help="the Windows build under Wine (a prefix of its own)")
    parser.add_argument("--browse", action="store_true", help="no session: the plain catalog browser")
    language = parser.add_mutually_exclusive_group()
    language.add_argument("--spanish", action="store_true", help="the interface in Spanish")
    language.add_argument("--english", action="store_true",
                          help="the interface in English")
    parser.add_argument("--headless", action="store_true", help="the tour in a private X server even with a display")
    parser.add_argument("--docs", action="store_true",
                        help="the tour, and its zoomed-preview screenshot as the README's picture (needs a language)")
    parser.add_argument("--linux-build", default=str(ROOT / "build" / "linux"), metavar="DIR",
                        help="the Linux build to run (build/linux)")
    parser.add_argument("--windows-build", default=str(ROOT / "build" / "windows"), metavar="DIR",
                        help="the Windows build to run (build/windows)")
    parser.add_argument("--inside-service", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()

    if args.docs and not (args.spanish or args.english):
        parser.error("--docs needs --spanish or --english")
    try:
        if args.inside_service:
            return inside_service(args)
        check_builds(args)
        WORK.mkdir(parents=True, exist_ok=True)
        say(f"Velvra demo, {'Windows build under Wine' if args.windows else 'Linux build'}"
            f"{', no session' if args.browse else ''}")
        demo_session.make_catalog(pathlib.Path(args.linux_build) / "bin" / "make_fixtures", WORK / "catalog")
        command = [sys.executable, str(pathlib.Path(__file__).resolve()), "--inside-service", *sys.argv[1:]]
        service = subprocess.Popen([str(ROOT / "tools" / "texture_service" / "with-service"),
                                    "--ca-dir", str(WORK / "test-ca"), "--catalog", str(WORK / "catalog"),
                                    "--", *command])
        try:
            return service.wait()
        except KeyboardInterrupt:
            service.send_signal(signal.SIGINT)
            service.wait()
            say("demo: stopped")
            return 130
    except DemoError as error:
        say(f"demo: {error}")
        return 1
    except KeyboardInterrupt:
        return 130


if __name__ == "__main__":
    sys.exit(main())
