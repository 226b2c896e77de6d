#!/usr/bin/env python3
"""Crash safety of the texture store as a user meets it: the Linux program killed outright in the
middle of a download and while it writes a store file, then started again. Each case runs the built
program in a private X server beside the local texture service (run by with-service), whose catalog
holds one texture with a 64 MiB 4K file, the largest a catalog may list, so that its store write
lasts long enough to be caught.

Environment: VELVRA_PROGRAM (the program), VELVRA_X11_PROBE (tests/e2e/x11_probe.c, built),
VELVRA_CRASH_CATALOG (the catalog folder the service serves), and what with-service sets:
VELVRA_SERVICE_URL, VELVRA_CA_FILE, VELVRA_TEST_CONTROL_URL. In the store-write case strace
stops the program at its file sync until the kill, so the kill always lands before the rename.
Exit code SKIPPED (77) when a case could not be set up and nothing failed."""

import ctypes
import hashlib
import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from e2e_support import FolderWatch, Xvfb, make_session, service_control, temp_dir, wait_for  # noqa: E402

PROGRAM = os.environ.get("VELVRA_PROGRAM", "")
PROBE = os.environ.get("VELVRA_X11_PROBE", "")
CATALOG = os.environ.get("VELVRA_CRASH_CATALOG", "")
CONTROL = os.environ.get("VELVRA_TEST_CONTROL_URL", "")

QUALITY_4K = 1
# Generous: the sanitizer build is several times slower, and CI shares two cores.
START_TIMEOUT = 90
EXIT_TIMEOUT = 30
HOUR = 3600
SKIPPED = 77
# The program stopped (SIGSTOP) by its first file sync, the store file's, until it is killed.
HOLD_SYNC = ["strace", "-D", "-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync,fdatasync",
             "-e", "inject=fsync,fdatasync:signal=SIGSTOP", "--"]


def can_hold_sync():
    """strace can trace a child here (it is installed, and ptrace is allowed)."""
    if not shutil.which("strace"):
        return False
    done = subprocess.run([*HOLD_SYNC, "true"], stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
    return done.returncode == 0


control = service_control


def store_file(payload):
    """A store file as the program writes it: "VLX1", the payload's SHA-256, the payload."""
    return b"VLX1" + hashlib.sha256(payload).digest() + payload


def describe(data):
    if data is None:
        return "no file"
    return f"{len(data)} bytes beginning {data[:8]!r}"


def kill_with_parent():
    # A program left behind by a killed test run would hold its display and its files.
    ctypes.CDLL(None).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


class Program:
    """The program under test, its output in files; killed at the end of the block if it still runs."""

    def __init__(self, args, env, folder, prefix=()):
        self.out = open(folder / "stdout", "w+")
        self.err = open(folder / "stderr", "w+")
        # With strace -D in front the tracer is a grandchild: this process is the program.
        self.process = subprocess.Popen([*prefix, PROGRAM, *args], env=env, stdin=subprocess.DEVNULL,
                                        stdout=self.out, stderr=self.err, preexec_fn=kill_with_parent)

    def running(self):
        return self.process.poll() is None

    def kill(self):
        os.kill(self.process.pid, signal.SIGKILL)
        self.process.wait()

    def output(self):
        self.out.seek(0)
        self.err.seek(0)
        return self.out.read(), self.err.read()

    def finish(self, timeout=EXIT_TIMEOUT):
        """(exit code, stdout, stderr) once the program has ended."""
        self.process.wait(timeout=timeout)
        return (self.process.returncode, *self.output())

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.running():
            self.kill()
        self.out.close()
        self.err.close()


def probe(env, *args, timeout=EXIT_TIMEOUT):
    done = subprocess.run([PROBE, *args], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, timeout=timeout)
    lines = [line for line in done.stdout.splitlines() if line.strip()]
    return json.loads(lines[-1]) if lines else None


@unittest.skipUnless(os.path.isfile(PROGRAM) and os.path.isfile(PROBE) and CONTROL and CATALOG,
                     "needs VELVRA_PROGRAM, VELVRA_X11_PROBE, VELVRA_CRASH_CATALOG and a texture service "
                     "(tools/texture_service/with-service)")
class CrashLinuxTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        catalog = json.loads((pathlib.Path(CATALOG) / "catalog.json").read_text())
        texture = max(catalog["textures"], key=lambda t: t["qualities"]["4k"]["size"])
        cls.id = texture["id"]
        payload = (pathlib.Path(CATALOG) / "textures" / f"{cls.id}_4k").read_bytes()
        cls.new_version = store_file(payload)
        cls.old_version = store_file(b"an earlier version of " + cls.id.encode())
        cls.store_name = f"{cls.id}_2160.vlx"
        cls.temp_name = re.compile(re.escape(cls.store_name) + r"\.[0-9a-f]{8}")
        cls.texture_path = f"/v1/textures/{cls.id}/4k"
        cls.x = Xvfb()
        cls.x.__enter__()
        cls.addClassCleanup(cls.x.__exit__, None, None, None)

    def setUp(self):
        self.tmp = temp_dir("velvra-crash-")
        self.root = pathlib.Path(self.tmp.name)
        self.addCleanup(self.tmp.cleanup)
        self.runs = 0
        control("/reset", {})
        self.addCleanup(control, "/reset", {})

    def fresh_store(self, earlier=None):
        """A folder of its own for one program run, with its data folder in it: (folder,
        environment, store folder)."""
        self.runs += 1
        run = self.root / f"run{self.runs}"
        cache = run / "data" / "Velvra" / "cache"
        cache.mkdir(parents=True)
        if earlier is not None:
            (cache / self.store_name).write_bytes(earlier)
        env = self.x.env()
        env["XDG_DATA_HOME"] = str(run / "data")
        return run, env, cache

    def start_download(self, run, env, prefix=()):
        session = make_session(run / "session", {"layer": 1, "missing": [[self.id, QUALITY_4K]]})
        return Program(["--session", str(session)], env, run, prefix)

    def store_state(self, cache):
        """(store file bytes or None, temporary files of it), other files being a fault."""
        names = sorted(os.listdir(cache))
        temps = [n for n in names if self.temp_name.fullmatch(n)]
        others = [n for n in names if n != self.store_name and n not in temps]
        self.assertEqual(others, [], "files the store never writes")
        path = cache / self.store_name
        return (path.read_bytes() if path.exists() else None), temps

    def test_kill_in_the_middle_of_a_download_leaves_the_store_as_it_was(self):
        # The 4K file trickles, so the program is still receiving it when it is killed.
        for name, earlier in [("no earlier version", None), ("earlier version", self.old_version)]:
            with self.subTest(name):
                control("/reset", {})
                control("/fault", {"path": self.texture_path, "mode": "trickle", "chunk": 65536,
                                   "interval": 0.05})
                run, env, cache = self.fresh_store(earlier)
                with self.start_download(run, env) as program:
                    asked = wait_for(lambda: not program.running() or
                                     self.texture_path in control("/requests")["paths"], START_TIMEOUT)
                    self.assertTrue(asked and program.running(),
                                    f"the download never started; output: {program.output()}")
                    time.sleep(0.5)  # several chunks on their way
                    self.assertTrue(program.running(), f"the program ended by itself: {program.output()}")
                    program.kill()
                stored, temps = self.store_state(cache)
                self.assertLessEqual(len(temps), 1, temps)
                self.assertTrue(stored == earlier, f"store file after the kill: {describe(stored)}, "
                                                   f"before: {describe(earlier)}")

    def test_kill_while_the_store_file_is_written_leaves_one_whole_version(self):
        # The store file goes into a temporary file, is synced, then renamed over the earlier
        # one; the kill comes at its first written piece, and once every byte is in it. inotify
        # reports each write as it happens; the program is stopped at the sync until the kill, so
        # the rename cannot come first.
        if not can_hold_sync():
            self.skipTest("strace cannot trace the program here")
        moments = [
            ("first piece", lambda size: True),
            ("last piece", lambda size: size >= len(self.new_version)),
        ]
        for moment, reached in moments:
            with self.subTest(moment):
                self.kill_during_the_write(moment, reached)

    def kill_during_the_write(self, moment, reached):
        control("/reset", {})
        run, env, cache = self.fresh_store(self.old_version)
        with FolderWatch(cache, FolderWatch.CREATE | FolderWatch.MODIFY) as watch, \
                self.start_download(run, env, HOLD_SYNC) as program:
            deadline = time.monotonic() + START_TIMEOUT
            written = None
            while written is None and time.monotonic() < deadline and program.running():
                event = watch.next(0.2)
                if not event or not (event[1] == self.store_name or self.temp_name.fullmatch(event[1])):
                    continue
                try:
                    size = os.stat(cache / event[1]).st_size
                except FileNotFoundError:
                    size = 0
                if reached(size):
                    written = event[1]
            self.assertIsNotNone(written, f"the store file was never written within {START_TIMEOUT} s (the "
                                          f"program is held at its first file sync, which must be the "
                                          f"store file's); output: {program.output()}")
            program.kill()
        stored, temps = self.store_state(cache)
        self.assertTrue(stored == self.old_version,
                        f"store file after the kill at the {moment}: {describe(stored)}; the earlier version "
                        f"({len(self.old_version)} bytes) must be intact until the rename")
        self.assertEqual(temps, [written], "the temporary file the kill interrupted")
        if moment == "last piece":
            self.assertTrue((cache / written).read_bytes() == self.new_version,
                            "every byte of the new version is in the temporary file")

    def test_later_start_removes_only_stale_temporary_files(self):
        run, env, cache = self.fresh_store()
        now = time.time()
        files = {  # name: (age in seconds, contents, kept)
            f"{self.store_name}.3fa09c1e": (2 * HOUR, self.new_version[:1 << 20], False),
            f"{self.id}_1080.vlx.77d0b2e4": (60, b"VLX1 still being written", True),
            self.store_name: (2 * HOUR, self.old_version, True),
            "notes.txt": (2 * HOUR, b"the user's own file", True),
        }
        for name, (age, contents, _) in files.items():
            (cache / name).write_bytes(contents)
            os.utime(cache / name, (now - age, now - age))
        stale = [name for name, (_, _, kept) in files.items() if not kept]

        # No session: the plain browser, which has nothing to download.
        with Program([], env, run) as program:
            window = probe(env, "wait", "--timeout", str(START_TIMEOUT), timeout=START_TIMEOUT + 10)
            self.assertTrue(window and window.get("found"), f"no window: {window}; output: {program.output()}")
            cleaned = wait_for(lambda: not any((cache / name).exists() for name in stale), EXIT_TIMEOUT)
            self.assertTrue(cleaned, f"stale temporary files still there: {sorted(os.listdir(cache))}")
            self.assertTrue(probe(env, "close")["sent"])
            code, out, err = program.finish()
        self.assertEqual((code, out, err), (0, "", ""))
        kept = {name: contents for name, (_, contents, keep) in files.items() if keep}
        self.assertEqual(sorted(os.listdir(cache)), sorted(kept))
        for name, contents in kept.items():
            self.assertTrue((cache / name).read_bytes() == contents, f"{name} was changed")


if __name__ == "__main__":
    outcome = unittest.main(exit=False).result
    sys.exit(1 if not outcome.wasSuccessful() else SKIPPED if outcome.skipped else 0)
