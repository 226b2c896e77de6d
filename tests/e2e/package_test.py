"""The release packages as a user gets them: tools/package.sh makes them from the builds as they
are (no build of its own), each archive is unpacked into an empty folder, every program in it
answers --version with the VERSION file's text, and the unpacked velvra-session plays the demo's
session with the unpacked browser, driven by the demo's tour keys, against a local texture service:
on Linux in a private X server, on Windows in a fresh Wine prefix that trusts the test CA.

Run beside a texture service that serves the demo catalog (with-service --catalog).
Environment: VELVRA_DEMO_CATALOG, VELVRA_TRUST_CA (tools/wine/trust_ca.cpp, built), WINEPREFIX
(the fresh prefix: removed and made anew)."""

import os
import pathlib
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile
import unittest
import zipfile
import zlib

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
sys.path.insert(0, str(ROOT / "tools" / "demo"))
import demo_session  # noqa: E402
import desktop  # noqa: E402
from e2e_support import Xvfb, wait_for  # noqa: E402

VERSION = (ROOT / "VERSION").read_text().strip()
CATALOG = pathlib.Path(os.environ.get("VELVRA_DEMO_CATALOG", ROOT / "build" / "linux" / "fixtures" / "demo"))
TRUST_CA = pathlib.Path(os.environ.get("VELVRA_TRUST_CA", ROOT / "build" / "windows" / "bin" / "trust_ca.exe"))
PREFIX = pathlib.Path(os.environ.get("WINEPREFIX", ROOT / "build" / "windows" / "wineprefix-package"))
PROGRAMS = ["velvra", "velvra-composite", "velvra-session", "velvra-store"]
WINDOWS_PROGRAMS = ["Velvra.exe", "velvra-composite.exe", "velvra-session.exe", "velvra-store.exe"]
READY_TIMEOUT = 90
EXIT_TIMEOUT = 90


def png(path, width=480, height=270):
    """A small RGB gradient as a PNG file: the picture the session's frame is made from."""
    rows = b"".join(b"\0" + bytes(v for x in range(width) for v in (x * 255 // width, y * 255 // height, 96))
                    for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                     + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
    return path


def run_args():
    """velvra-session run's options for the demo's session (the frame comes apart)."""
    args = ["--layer", demo_session.LAYER, "--current", demo_session.CURRENT, "--quality", demo_session.QUALITY,
            "--params", '{"blend":%d,"fit":%d,"opacity":%s,"softness":%s}' % (
                demo_session.PARAMS["blend"], demo_session.PARAMS["fit"], demo_session.PARAMS["opacity"],
                demo_session.PARAMS["softness"])]
    for texture_id, quality in demo_session.MISSING:
        args += ["--missing", f"{texture_id}:{quality}"]
    return [str(a) for a in args]


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Registered beside a service with the Linux build's demo catalog: without them it fails.
        if not (CATALOG / "catalog.json").is_file() or not os.environ.get("VELVRA_CA_FILE"):
            raise AssertionError("needs VELVRA_DEMO_CATALOG (the Linux build's demo fixtures) and a texture "
                                 "service (with-service)")
        cls.work = pathlib.Path(tempfile.mkdtemp(prefix="velvra-package-"))
        cls.addClassCleanup(shutil.rmtree, cls.work, ignore_errors=True)
        cls.dist = cls.work / "dist"
        done = subprocess.run([str(ROOT / "tools" / "package.sh"), "--no-build", "--out", str(cls.dist)],
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=240)
        if done.returncode != 0:
            raise AssertionError("tools/package.sh failed:\n" + done.stdout + done.stderr)
        cls.catalog = demo_session.read_catalog(CATALOG)
        cls.target = demo_session.tour_target(cls.catalog)
        cls.frame = png(cls.work / "frame.png")

    def unpacked(self, name):
        folder = self.work / name.replace(".", "_")
        folder.mkdir()
        archive = self.dist / name
        if name.endswith(".zip"):
            with zipfile.ZipFile(archive) as z:
                for info in z.infolist():
                    z.extract(info, folder)
        else:
            with tarfile.open(archive) as t:
                t.extractall(folder, filter="data")
        return folder

    def test_sha256sums_covers_every_other_file(self):
        done = subprocess.run(["sha256sum", "--check", "--strict", "SHA256SUMS"], cwd=self.dist,
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        listed = sorted(line.split("  ", 1)[1] for line in (self.dist / "SHA256SUMS").read_text().splitlines())
        self.assertEqual(listed, sorted(p.name for p in self.dist.iterdir() if p.name != "SHA256SUMS"))

    def test_linux_tarball_plays_the_demo_session(self):
        top = self.unpacked(f"velvra-{VERSION}-linux-x64.tar.gz") / f"velvra-{VERSION}"
        for program in PROGRAMS:
            done = subprocess.run([str(top / "bin" / program), "--version"], stdin=subprocess.DEVNULL,
                                  capture_output=True, text=True, timeout=30)
            self.assertEqual((done.returncode, done.stdout), (0, f"{program} {VERSION}\n"), program)
        data = self.work / "linux-data"
        velvra = data / "Velvra"
        demo_session.fill_store(velvra, CATALOG)
        demo_session.write_language(velvra, False)
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env["XDG_DATA_HOME"] = str(data)
        log = self.work / "linux-session.log"
        with Xvfb() as x, open(log, "wb") as out:
            env = x.env(env)
            process = subprocess.Popen([str(top / "bin" / "velvra-session"), "run", "--frame", str(self.frame),
                                        *run_args()], env=env, stdin=subprocess.DEVNULL, stdout=out,
                                       stderr=subprocess.STDOUT)
            self.addCleanup(lambda: process.poll() is None and (process.kill(), process.wait()))
            self.play(env, velvra, process.poll)
            code = process.wait(timeout=EXIT_TIMEOUT)
        self.judge(code, log.read_text(errors="replace"), velvra)

    def test_windows_zip_plays_the_demo_session_in_a_fresh_prefix(self):
        top = self.unpacked(f"velvra-{VERSION}-windows-x64.zip")
        shutil.rmtree(PREFIX, ignore_errors=True)
        env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        env.update(WINEPREFIX=str(PREFIX), WINEARCH="win64", WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        subprocess.run([str(ROOT / "tools" / "wine" / "init-prefix")], env=env, check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, timeout=180)
        self.addCleanup(shutil.rmtree, PREFIX, ignore_errors=True)
        self.addCleanup(self.wineserver, env, "-k")
        with Xvfb() as x:
            env = x.env(env)
            for program in WINDOWS_PROGRAMS:
                code, output = self.wine(env, top / program, "--version")
                name = program.removesuffix(".exe").lower()
                self.assertEqual((code, output.replace("\r\n", "\n")), (0, f"{name} {VERSION}\n"), program)
            code, output = self.wine(env, TRUST_CA, windows_path(os.environ["VELVRA_CA_FILE"]))
            self.assertEqual(code, 0, "the test CA was not trusted: " + output)
            users = [p for p in (PREFIX / "drive_c" / "users").iterdir() if p.is_dir() and p.name != "Public"]
            velvra = users[0] / "AppData" / "Local" / "Velvra"
            demo_session.fill_store(velvra, CATALOG)
            demo_session.write_language(velvra, False)
            log = self.work / "windows-session.log"
            with open(log, "wb") as out:
                process = subprocess.Popen(["wine", str(top / "velvra-session.exe"), "run", "--frame",
                                            windows_path(self.frame), *run_args()], env=env,
                                           stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
                self.addCleanup(lambda: process.poll() is None and (process.kill(), process.wait()))
                self.play(env, velvra, process.poll)
                code = process.wait(timeout=EXIT_TIMEOUT)
            self.judge(code, log.read_text(errors="replace").replace("\r\n", "\n"), velvra)
            self.wineserver(env, "-k")

    def play(self, env, velvra, poll):
        """The demo's tour in the browser's window once its start-up work is over."""
        window = desktop.find_window(env, timeout=READY_TIMEOUT, alive=lambda: poll() is None)
        self.assertIsNotNone(window, "no window")
        self.assertTrue(wait_for(lambda: demo_session.ready(velvra, self.catalog), READY_TIMEOUT),
                        "the missing textures and the thumbnails never arrived")
        texture = demo_session.find(self.catalog, self.target)
        self.assertFalse(demo_session.is_stored(velvra, texture, demo_session.QUALITY))
        desktop.tour(env, window)

    def judge(self, code, output, velvra):
        self.assertEqual(code, 0, output)
        expected = demo_session.expected_result(self.catalog, self.target).decode()
        self.assertIn("result.json: " + expected + "\n", output)
        self.assertTrue(demo_session.is_stored(velvra, demo_session.find(self.catalog, self.target),
                                               demo_session.QUALITY), "applied without the texture in the store")

    def wine(self, env, *args):
        """A Windows program run to its end: its exit code and output (through a file: Wine's
        helpers keep pipes open)."""
        with tempfile.TemporaryFile() as out:
            process = subprocess.Popen(["wine", *map(str, args)], env=env, stdin=subprocess.DEVNULL, stdout=out,
                                       stderr=subprocess.STDOUT)
            try:
                code = process.wait(timeout=60)
            except subprocess.TimeoutExpired:
                process.kill()
                raise AssertionError(f"{args} hung")
            out.seek(0)
            return code, out.read().decode(errors="replace")

    @staticmethod
    def wineserver(env, flag):
        subprocess.run(["wineserver", flag], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=30)


def windows_path(path):
    """The path on Wine's Z: drive, which maps the Unix root."""
    return "Z:" + str(pathlib.Path(path).resolve()).replace("/", "\\")


if __name__ == "__main__":
    unittest.main(verbosity=2)
