#!/usr/bin/env python3
"""What the Windows program costs under Wine when nothing happens: idle_linux.py's measurement for
build/windows/bin/Velvra.exe, beside the bare Win32 + Direct3D 11 window
(build/windows/bin/bare_window.exe, clearing and presenting at the display's pace), both in the
benchmarks' own Wine prefix (wine_bench.py) on one private X server (Xvfb, no window manager).

The program starts as the effect starts it, beside the local texture service (run this under
tools/texture_service/with-service with the demo catalog): the demo's session, its catalog, its
thumbnails and the two missing textures that download by themselves. It counts as settled once its
VELVRA_FRAME_TIMES file has not grown for two seconds. Then, for the same number of seconds each:
  the program alone: its CPU, its wake-ups and the frames it drew, and the wineserver's CPU and
    wake-ups (every wait and message of a Windows process goes through it);
  the bare window beside the idle program, after a second for its start-up: the same figures.
CPU is utime + stime from /proc/PID/stat, every thread of the process; wake-ups are the context
switches of its threads (/proc/PID/task/*/status) per second, of the threads that live to the end
of the seconds measured.

  tools/texture_service/with-service --ca-dir build/linux/test-ca --catalog build/linux/fixtures/demo \\
      -- python3 tests/bench/idle_windows.py [--seconds 10]
"""

import argparse
import os
import pathlib
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(ROOT / "tools" / "demo"))
import demo_session  # noqa: E402
from idle_linux import cpu_seconds, wake_ups, woken  # noqa: E402
from memory_linux import frame_lines  # noqa: E402
from wine_bench import WineBench, find_process  # noqa: E402


def settle(path, alive, still=2.0, timeout=120):
    """Waits until the frame-times file has stayed the same length for `still` seconds; the wait."""
    start = time.monotonic()
    last, since = None, time.monotonic()
    while time.monotonic() - start < timeout and alive():
        now = len(frame_lines(path))
        if now and now == last:
            if time.monotonic() - since >= still:
                return time.monotonic() - start
        else:
            last, since = now, time.monotonic()
        time.sleep(0.1)
    raise RuntimeError("the program never stopped drawing within %d s (frames: %s)" % (timeout, last))


def watch(seconds, pids, frames):
    """{name: (CPU % of a core, wake-ups a second)} of pids {name: pid} over `seconds`, and the
    frames drawn then by each of frames {name: frame-times file}."""
    before = {name: (cpu_seconds(pid), wake_ups(pid)) for name, pid in pids.items()}
    counted = {name: len(frame_lines(path)) for name, path in frames.items()}
    clock = time.monotonic()
    time.sleep(seconds)
    after = {name: (cpu_seconds(pid), wake_ups(pid)) for name, pid in pids.items()}
    elapsed = time.monotonic() - clock
    drawn = {name: len(frame_lines(path)) - counted[name] for name, path in frames.items()}
    return {name: ((after[name][0] - before[name][0]) / elapsed * 100,
                   woken(before[name][1], after[name][1]) / elapsed) for name in pids}, drawn, elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=str(ROOT / "build/windows"))
    parser.add_argument("--catalog", default=str(ROOT / "build/linux/fixtures/demo"))
    parser.add_argument("--seconds", type=float, default=10.0)
    args = parser.parse_args()
    if not os.environ.get("VELVRA_SERVICE_URL"):
        sys.exit("idle_windows.py: run it under tools/texture_service/with-service --catalog DEMO_CATALOG")

    with WineBench(args.build, trust=True, programs=("bare_window.exe",)) as wine:
        if wine.desktop is None:
            print("idle_windows: not run: %s" % wine.reason)
            return 0
        desktop = wine.desktop
        work = desktop.work
        frames = {"program": work / "frames.txt", "bare window": work / "bare.txt"}
        demo_session.fill_store(desktop.velvra, args.catalog)
        session = demo_session.write_session(work / "session", args.catalog)
        desktop.env["VELVRA_FRAME_TIMES"] = desktop.windows_path(work) + "\\frames.txt"
        program = desktop.start(desktop.exe_path, "--session", desktop.windows_path(session))
        settled_after = settle(frames["program"], lambda: program.process.poll() is None)
        pids = {"program": find_process(wine.prefix, "Velvra.exe"), "wineserver": find_process(wine.prefix, "wineserver")}
        alone, alone_drawn, alone_seconds = watch(args.seconds, pids, {"program": frames["program"]})

        desktop.start(pathlib.Path(args.build).resolve() / "bin" / "bare_window.exe", "--seconds",
                      str(args.seconds + 5), "--frame-times", desktop.windows_path(work) + "\\bare.txt")
        time.sleep(1.0)  # the bare window's start-up is not part of its loop's cost
        pids["bare window"] = find_process(wine.prefix, "bare_window.exe")
        beside, beside_drawn, beside_seconds = watch(args.seconds, pids, frames)

    print(f"idle under Wine, Xvfb {wine.screen[0]}x{wine.screen[1]}: the program settled {settled_after:.1f} s after "
          f"its start; {alone_seconds:.1f} s alone, then {beside_seconds:.1f} s with the bare window beside it")
    print(f"program      {alone['program'][0]:6.1f} % of a core, {alone['program'][1]:7.1f} wake-ups/s   "
          f"({alone_drawn['program']} frames drawn)")
    print(f"  wineserver {alone['wineserver'][0]:6.1f} % of a core, {alone['wineserver'][1]:7.1f} wake-ups/s")
    print(f"bare window  {beside['bare window'][0]:6.1f} % of a core, {beside['bare window'][1]:7.1f} wake-ups/s   "
          f"({beside_drawn['bare window']} frames drawn; clear and present at the refresh rate)")
    print(f"  wineserver {beside['wineserver'][0]:6.1f} % of a core, {beside['wineserver'][1]:7.1f} wake-ups/s "
          f"(the program idle beside it: {beside['program'][0]:.1f} %, {beside_drawn['program']} frames)")
    bare_cpu = beside["bare window"][0]
    ratio = alone["program"][0] / bare_cpu if bare_cpu > 0 else float("inf")
    print(f"ratio        {ratio:6.3f}   (program / bare window, CPU; goal: at most 0.25)")
    return 0


if __name__ == "__main__":
    # A benchmark reports; a run that went wrong says so and never fails the caller.
    try:
        sys.exit(main())
    except (RuntimeError, AssertionError, OSError, subprocess.SubprocessError) as e:
        print("idle_windows: stopped: %s" % e)
