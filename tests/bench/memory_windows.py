#!/usr/bin/env python3
"""Resident memory and frame times of the Windows program with a catalog of 10,000 textures, under
Wine in a private X server (Xvfb, no window manager; Direct3D 11 through Wine's wined3d on Mesa's
software rasteriser, which keeps GPU images in the process), against the local texture service:
memory_linux.py's measurement, for build/windows/bin/Velvra.exe.

The program starts without a session and with an empty data folder, in the benchmarks' own Wine
prefix (wine_bench.py), so every thumbnail comes from the service. Reported, of the Unix process
that runs Velvra.exe:
  while the thumbnails land: resident memory (sampled every 0.2 s, and the kernel's high-water
    mark), and the frames from the program's VELVRA_FRAME_TIMES file: the period from one frame's
    start to the next one's and the UI thread's own work in App::frame, as the longest and the
    99th percentile; and the shortest periods, since the loop is paced by Present alone;
  after the mouse wheel (xdotool) has scrolled the grid from its top to its end: resident memory
    again, and the frames while scrolling;
  its CPU (all its threads) from its start until every thumbnail is in, and while scrolling;
  the wineserver and Wine's other processes of the prefix (services, devices, the desktop), apart;
  the bare window (build/windows/bin/bare_window.exe, Win32 + Direct3D 11) in the same prefix and
    X server for as long: its periods and resident memory.
Then the figure the program is judged by: its resident memory against the bare window's plus the
Linux program's own share over its bare window (memory_linux.py's figures: run here first, or an
earlier run's --json file with --linux-json). It reports and never fails a run.

  tests/bench/memory_windows.py [--build build/windows] [--linux-build build/linux] [--count 10000]
                                [--notch-delay-ms 8] [--linux-json FILE | --no-linux]
"""

import argparse
import json
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(HERE))
from idle_linux import cpu_seconds  # noqa: E402
from memory_linux import cached_thumbnails, fixture, frame_lines, mib, spread, status_kib  # noqa: E402
from wine_bench import WineBench, find_process, wine_processes  # noqa: E402

WITH_SERVICE = ROOT / "tools" / "texture_service" / "with-service"


def outer(args):
    build = pathlib.Path(args.build).resolve()
    linux = pathlib.Path(args.linux_build).resolve()
    make_fixtures = linux / "bin" / "make_fixtures"
    for program in (build / "bin" / "Velvra.exe", build / "bin" / "bare_window.exe", make_fixtures):
        if not program.exists():
            print("memory_windows: %s is missing (./run build)" % program)
            return 0
    for tool in ("Xvfb", "xdotool", "wine"):
        if shutil.which(tool) is None:
            print("memory_windows: %s is not installed" % tool)
            return 0
    linux_figures = None
    if args.linux_json:
        linux_figures = read_json(args.linux_json)
    elif not args.no_linux:
        with tempfile.TemporaryDirectory(prefix="velvra-memory-linux-") as folder:
            out = pathlib.Path(folder) / "linux.json"
            subprocess.run([sys.executable, str(HERE / "memory_linux.py"), "--build", str(linux), "--count",
                            str(args.count), "--notch-delay-ms", str(args.notch_delay_ms), "--json", str(out)])
            linux_figures = read_json(out)
    catalog = fixture(make_fixtures, linux / "bench-fixtures" / ("thumbs%d" % args.count), args.count)
    with tempfile.TemporaryDirectory(prefix="velvra-memory-windows-") as folder:
        figures = pathlib.Path(folder) / "linux.json"
        figures.write_text(json.dumps(linux_figures))
        command = [sys.executable, str(WITH_SERVICE), "--ca-dir", str(linux / "test-ca"), "--catalog", str(catalog),
                   "--", sys.executable, __file__, "--inner", "--build", str(build), "--count", str(args.count),
                   "--notch-delay-ms", str(args.notch_delay_ms), "--linux-json", str(figures)]
        subprocess.run(command)
    return 0


def read_json(path):
    try:
        return json.loads(pathlib.Path(path).read_text()) or None
    except (OSError, ValueError):
        return None


# ---- inside the service's environment


def others(prefix, program_pids):
    """(the wineserver's VmRSS, the sum of Wine's other processes' VmRSS, their names) in KiB."""
    server = rest = 0
    names = []
    for pid, name in wine_processes(prefix).items():
        if pid in program_pids:
            continue
        if name == "wineserver":
            server += status_kib(pid, "VmRSS")
        else:
            rest += status_kib(pid, "VmRSS")
            names.append(name)
    return server, rest, sorted(set(names))


def shortest(values):
    """The 1st percentile, in milliseconds."""
    if not values:
        return float("nan")
    ordered = sorted(values)
    return ordered[int(0.01 * len(ordered))] / 1000.0


def inner(args):
    build = pathlib.Path(args.build)
    with WineBench(build, trust=True, programs=("bare_window.exe",)) as wine:
        if wine.desktop is None:
            print("memory_windows: not run: %s" % wine.reason)
            return 0
        return measure(args, build, wine)


def measure(args, build, wine):
    desktop = wine.desktop
    work = desktop.work
    frames_file = work / "frames.txt"
    shutil.rmtree(desktop.velvra, ignore_errors=True)
    desktop.env["VELVRA_FRAME_TIMES"] = desktop.windows_path(work) + "\\frames.txt"
    start = time.monotonic()
    program = desktop.start(desktop.exe_path)
    pid = None
    try:
        peak = 0
        landed_at = None
        while time.monotonic() - start < 900 and program.process.poll() is None:
            pid = pid or find_process(wine.prefix, "Velvra.exe")
            if pid:
                peak = max(peak, status_kib(pid, "VmRSS"))
            if landed_at is None and cached_thumbnails(desktop.velvra.parent) >= args.count:
                landed_at = time.monotonic()
                load_cpu = cpu_seconds(pid)
            # A moment more for the last hand-backs and uploads.
            if landed_at is not None and time.monotonic() - landed_at > 2:
                break
            time.sleep(0.2)
        if landed_at is None or not pid:
            print("memory_windows: only %d of %d thumbnails arrived%s" % (
                cached_thumbnails(desktop.velvra.parent), args.count, "" if pid else " (no Velvra.exe process)"))
            return 0
        load_seconds = landed_at - start
        landing = frame_lines(frames_file)[1:]
        after_load = status_kib(pid, "VmRSS")
        after_load_anon = status_kib(pid, "RssAnon")
        server, rest, names = others(wine.prefix, {pid})

        # The wheel over the grid, top to end, at a steady pace: the window is centred as on Linux.
        env = desktop.env
        subprocess.run(["xdotool", "mousemove", "960", "540"], env=env, check=False)
        rows = (args.count + 2) // 3
        notches = rows * 200 // 60 + 200
        idle_until = len(frame_lines(frames_file)) + 1
        scroll_start, scroll_cpu = time.monotonic(), cpu_seconds(pid)
        subprocess.run(["xdotool", "click", "--repeat", str(notches), "--delay", str(args.notch_delay_ms), "5"],
                       env=env, check=False)
        scroll_seconds = time.monotonic() - scroll_start
        scroll_cpu = cpu_seconds(pid) - scroll_cpu
        time.sleep(2)
        after_scroll = status_kib(pid, "VmRSS")
        high_water = status_kib(pid, "VmHWM")
        shots = build / "bench-memory"
        shots.mkdir(exist_ok=True)
        desktop.xvfb.screenshot(shots / "after-scroll.png")
        all_frames = frame_lines(frames_file)
    finally:
        desktop.stop_all()

    bare_file = work / "bare.txt"
    seconds = min(max(load_seconds, 5.0), 60.0)
    bare_window = desktop.start(build.resolve() / "bin" / "bare_window.exe", "--seconds", "%.1f" % seconds,
                                "--frame-times", desktop.windows_path(work) + "\\bare.txt")
    bare_rss = bare_high_water = bare_anon = 0
    deadline = time.monotonic() + seconds + 60
    while bare_window.process.poll() is None and time.monotonic() < deadline:
        bare_pid = find_process(wine.prefix, "bare_window.exe")
        if bare_pid and status_kib(bare_pid, "VmRSS"):
            bare_rss, bare_high_water = status_kib(bare_pid, "VmRSS"), status_kib(bare_pid, "VmHWM")
            bare_anon = status_kib(bare_pid, "RssAnon")
        time.sleep(0.2)
    desktop.stop_all()
    bare = frame_lines(bare_file)[1:]

    scrolling = all_frames[idle_until:]
    print("memory_windows: %d textures, every thumbnail from the service in %.1f s" % (args.count, load_seconds))
    print("  resident memory of Velvra.exe: peak while loading %.0f MiB, after loading %.0f MiB, after scrolling to "
          "the end (%d wheel notches in %.1f s) %.0f MiB, high-water mark %.0f MiB"
          % (mib(peak), mib(after_load), notches, scroll_seconds, mib(after_scroll), mib(high_water)))
    print("  of that, after loading: %.0f MiB anonymous, %.0f MiB files mapped (the program, Wine's and Mesa's "
          "libraries)" % (mib(after_load_anon), mib(after_load - after_load_anon)))
    print("  beside it, after loading: the wineserver %.0f MiB; Wine's other processes %.0f MiB (%s)"
          % (mib(server), mib(rest), ", ".join(names)))
    for name, rows in (("while the thumbnails land", landing), ("while scrolling", scrolling)):
        longest, p99 = spread([period for period, _ in rows])
        work_longest, work_p99 = spread([w for _, w in rows])
        print("  frames %s: %d, period longest %.1f ms, 99th percentile %.1f ms, 1st percentile %.1f ms; "
              "App::frame work longest %.1f ms, 99th percentile %.1f ms"
              % (name, len(rows), longest, p99, shortest([period for period, _ in rows]), work_longest, work_p99))
    print("  CPU of Velvra.exe: %.0f %% of a core from the start until every thumbnail was in, %.0f %% while "
          "scrolling" % (load_cpu / load_seconds * 100, scroll_cpu / scroll_seconds * 100))
    longest, p99 = spread([period for period, _ in bare])
    print("  bare window, %d frames: period longest %.1f ms, 99th percentile %.1f ms; resident memory %.0f MiB "
          "(%.0f MiB anonymous), high-water mark %.0f MiB"
          % (len(bare), longest, p99, mib(bare_rss), mib(bare_anon), mib(bare_high_water)))
    print("  screenshot after scrolling: %s" % (shots / "after-scroll.png"))

    linux = read_json(args.linux_json)
    if not linux or not linux.get("bare_kib"):
        print("  against Linux: no figures of memory_linux.py")
        return 0
    print("  judged: Velvra.exe against the bare Win32 + D3D11 window's resident memory plus the Linux program's "
          "own share over its bare window (%d textures)" % linux["count"])
    for name, mine, bare_kib, theirs, their_bare in (
            ("after loading", after_load, bare_rss, linux["after_load_kib"], linux["bare_kib"]),
            ("after scrolling", after_scroll, bare_rss, linux["after_scroll_kib"], linux["bare_kib"]),
            ("high-water mark", high_water, bare_high_water, linux["high_water_kib"], linux["bare_high_water_kib"])):
        allowance = bare_kib + theirs - their_bare
        print("    %-16s %5.0f MiB against %5.0f + (%.0f - %.0f) = %5.0f MiB: %.2fx"
              % (name, mib(mine), mib(bare_kib), mib(theirs), mib(their_bare), mib(allowance),
                 mine / allowance if allowance > 0 else float("nan")))
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=str(ROOT / "build" / "windows"))
    parser.add_argument("--linux-build", default=str(ROOT / "build" / "linux"))
    parser.add_argument("--count", type=int, default=10000)
    parser.add_argument("--notch-delay-ms", type=int, default=8)
    parser.add_argument("--linux-json", help="memory_linux.py --json's figures, instead of running it here")
    parser.add_argument("--no-linux", action="store_true", help="the Windows figures alone")
    parser.add_argument("--inner", action="store_true")
    args = parser.parse_args()
    return inner(args) if args.inner else outer(args)


if __name__ == "__main__":
    # A benchmark reports; a run that went wrong says so and never fails the caller.
    try:
        sys.exit(main())
    except (RuntimeError, AssertionError, OSError, subprocess.SubprocessError) as e:
        print("memory_windows: stopped: %s" % e)
