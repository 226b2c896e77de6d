"""What the Windows benchmarks share: the window tests' Wine desktop (startup_windows_test.py's
WineDesktop) in the benchmarks' own prefix, build/windows/wineprefix-bench, which is never the
window tests', and the Unix processes that Wine runs for it, found in /proc.

The desktop restarts its prefix's wineserver, so one benchmark at a time holds the prefix (a lock
file beside it); the others wait for it.
"""

import fcntl
import os
import pathlib
import shutil
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))


def bench_prefix(windows_build):
    return pathlib.Path(windows_build).resolve() / "wineprefix-bench"


class WineBench:
    """A WineDesktop on a private Xvfb of SCREEN size in the benchmarks' prefix, for as long as the
    `with` block lasts; with trust, the prefix trusts VELVRA_CA_FILE (the local service's CA).
    desktop.velvra is the prefix user's data folder, removed at the end. `reason` says why there
    is none."""

    def __init__(self, windows_build, screen=(1920, 1080), trust=False, programs=()):
        self.build = pathlib.Path(windows_build).resolve()
        self.screen = screen
        self.trust = trust
        self.programs = programs
        self.desktop = None
        self.reason = None
        self.lock = None

    def __enter__(self):
        bin_dir = self.build / "bin"
        needed = {"VELVRA_EXE": bin_dir / "Velvra.exe", "VELVRA_WINDOW_PROBE": bin_dir / "window_probe.exe",
                  "VELVRA_TRUST_CA": bin_dir / "trust_ca.exe"}
        missing = [str(p) for p in list(needed.values()) + [bin_dir / p for p in self.programs] if not p.exists()]
        if missing or shutil.which("wine") is None:
            self.reason = "%s missing" % (", ".join(missing) or "wine")
            return self
        prefix = bench_prefix(self.build)
        prefix.parent.mkdir(parents=True, exist_ok=True)
        self.lock = open(str(prefix) + ".bench.lock", "w")
        fcntl.flock(self.lock, fcntl.LOCK_EX)
        # The window tests' helpers read these when their module loads.
        os.environ.update({name: str(path) for name, path in needed.items()})
        os.environ["WINEPREFIX"] = str(prefix)
        from startup_windows_test import WineDesktop

        class Desktop(WineDesktop):
            SCREEN = self.screen

        try:
            Desktop.setUpClass()
            if self.trust:
                Desktop.trust_service_and_own_data_folder()
            else:
                # The prefix user's data folder, as the trusting set-up names it.
                users = [p for p in (prefix / "drive_c" / "users").iterdir() if p.is_dir() and p.name != "Public"]
                Desktop.velvra = users[0] / "AppData" / "Local" / "Velvra"
                Desktop.addClassCleanup(shutil.rmtree, Desktop.velvra, ignore_errors=True)
        except Exception as e:  # noqa: BLE001 - reported, never raised
            Desktop.doClassCleanups()
            self.reason = "Wine could not be set up: %s" % e
            return self
        self.desktop = Desktop()
        self.desktop.setUp()
        return self

    def __exit__(self, *exc):
        if self.desktop is not None:
            try:
                self.desktop.stop_all()
            except Exception as e:  # noqa: BLE001
                print("  wine: %s" % e, flush=True)
            type(self.desktop).doClassCleanups()
        if self.lock is not None:
            self.lock.close()

    @property
    def prefix(self):
        return bench_prefix(self.build)


def _environ(pid):
    try:
        raw = pathlib.Path("/proc/%d/environ" % pid).read_bytes()
    except OSError:
        return {}
    pairs = (item.partition(b"=") for item in raw.split(b"\0") if item)
    return {k.decode(errors="replace"): v.decode(errors="replace") for k, _, v in pairs}


def wine_processes(prefix):
    """{pid: name} of the Unix processes that Wine runs for PREFIX: the wineserver and every
    Windows process (named by its program's file name, lower case)."""
    prefix = str(prefix)
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        pid = int(entry)
        try:
            exe = os.path.basename(os.readlink("/proc/%d/exe" % pid))
            argv0 = pathlib.Path("/proc/%d/cmdline" % pid).read_bytes().split(b"\0")[0].decode(errors="replace")
        except OSError:
            continue
        if not exe.startswith("wine") or _environ(pid).get("WINEPREFIX") != prefix:
            continue
        # A Windows process's argv[0] is its program, as a Windows or a Unix path.
        name = "wineserver" if exe.startswith("wineserver") else argv0.replace("\\", "/").rsplit("/", 1)[-1].lower()
        found[pid] = name
    return found


def find_process(prefix, name):
    """The pid of the Windows process running NAME (a file name such as Velvra.exe), or None."""
    name = name.lower()
    return next((pid for pid, found in sorted(wine_processes(prefix).items()) if found == name), None)
