#!/usr/bin/env python3
"""How long the Windows program takes under Wine from exec to its first presented frame, in a
private X server (Xvfb, no window manager; Direct3D 11 through wined3d on Mesa's software
rasteriser), side by side with a bare Win32 + Direct3D 11 window of the same size
(build/windows/bin/bare_window.exe): startup_linux.py's measurement for the Windows build.

Both run in the benchmarks' own Wine prefix (wine_bench.py), whose wineserver is kept running, and
are started with `wine PROGRAM` from Linux, so both times include Wine's own start of a process
(about the same for both). Each program run starts with a fresh session folder and an empty data
folder; each round runs the program and the bare window once, in turn. Two moments, both measured
from just before the exec and seen from the X side (build/linux/bin/x11_probe):
  mapped  the window's X window is mapped (for the program: the App exists and the window was
          shown);
  drawn   the centre of the window on screen shows the window background (29, 29, 32): the first
          frame was rendered, presented and copied to the X server's screen.
They are observed by polling the screen every 2 ms, so they can be up to about 2 ms late. The frame
sizes measured are 1920 x 1080 and 640 x 360; the last line of each gives the ratio of the medians
of "drawn", program / bare window.

  tests/bench/startup_windows.py [--build build/windows] [--probe build/linux/bin/x11_probe]
                                 [--runs 30] [--frames 1920x1080,640x360]
"""

import argparse
import json
import pathlib
import shutil
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
from e2e_support import gradient_frame, make_session, wait_for  # noqa: E402
from startup_linux import describe  # noqa: E402
from wine_bench import WineBench  # noqa: E402


def probe(args, env, *words):
    out = subprocess.run([args.probe, *words], env=env, capture_output=True, text=True, timeout=30).stdout
    return json.loads(out.strip().splitlines()[-1])


def one_run(desktop, args, exe, *arguments):
    """(mapped s, drawn s, the probe's JSON) of one start under Wine, until its first drawn frame."""
    env = desktop.env
    waiter = subprocess.Popen([args.probe, "wait", "--colour", "29,29,32", "--timeout", "60"], env=env,
                              stdout=subprocess.PIPE, text=True)
    time.sleep(0.05)  # the probe is connected and polling before the program starts
    start = time.monotonic()
    program = desktop.start(exe, *arguments)
    try:
        out, _ = waiter.communicate(timeout=90)
        seen = json.loads(out.strip().splitlines()[-1])
        if seen.get("timeout"):
            raise RuntimeError("%s was not drawn within 60 s: %s" % (exe, program.output()[-500:]))
        return seen["mapped_at"] - start, seen["drawn_at"] - start, seen
    finally:
        # Its window goes with its X connection; the next start must not find it.
        program.stop()
        desktop.running.remove(program)
        if waiter.poll() is None:
            waiter.kill()
            waiter.wait()
        if not wait_for(lambda: not probe(args, env, "find")["found"], timeout=20, interval=0.05):
            raise RuntimeError("the window of %s outlived it" % exe)


def measure(desktop, args, frame_w, frame_h):
    frame = gradient_frame(frame_w, frame_h)
    counter = iter(range(1 << 30))
    exe = pathlib.Path(args.build).resolve() / "bin" / "Velvra.exe"
    bare_exe = pathlib.Path(args.build).resolve() / "bin" / "bare_window.exe"

    def program_run():
        folder = make_session(desktop.work / ("session%d" % next(counter)),
                              {"layer": 1, "frameW": frame_w, "frameH": frame_h}, frame)
        shutil.rmtree(desktop.velvra, ignore_errors=True)
        return one_run(desktop, args, exe, "--session", desktop.windows_path(folder))

    # The warm-up fills the page and font caches and tells the program's window size.
    _, _, seen = program_run()
    size = ("--width", str(seen["width"]), "--height", str(seen["height"]))
    one_run(desktop, args, bare_exe, *size)

    figures = {"program": ([], []), "bare window": ([], [])}
    for _ in range(args.runs):
        for name, run in (("program", program_run), ("bare window", lambda: one_run(desktop, args, bare_exe, *size))):
            m, d, _ = run()
            figures[name][0].append(m)
            figures[name][1].append(d)

    print(f"frame {frame_w} x {frame_h}, window {seen['width']} x {seen['height']}, "
          f"{args.runs} interleaved pairs after one warm-up", flush=True)
    medians = {}
    for name, (mapped, drawn) in figures.items():
        describe(name + " mapped", mapped)
        medians[name] = describe(name + " drawn", drawn)
    print(f"  drawn, program / bare window: {medians['program'] / medians['bare window']:.2f}x", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=str(ROOT / "build/windows"))
    parser.add_argument("--probe", default=str(ROOT / "build/linux/bin/x11_probe"))
    parser.add_argument("--runs", type=int, default=30)
    parser.add_argument("--frames", default="1920x1080,640x360")
    args = parser.parse_args()
    if not pathlib.Path(args.probe).exists():
        print("startup_windows: %s is missing (./run build)" % args.probe)
        return 0

    started = time.monotonic()
    # No service of its own: a closed loopback port, as in the window tests.
    with WineBench(args.build, trust=False, programs=("bare_window.exe",)) as wine:
        if wine.desktop is None:
            print("startup_windows: not run: %s" % wine.reason)
            return 0
        print(f"start-up of Velvra.exe against bare_window.exe under Wine, Xvfb "
              f"{wine.screen[0]}x{wine.screen[1]}", flush=True)
        for size in args.frames.split(","):
            frame_w, frame_h = (int(v) for v in size.split("x"))
            measure(wine.desktop, args, frame_w, frame_h)
    print("startup_windows: %.0f s in all" % (time.monotonic() - started))
    return 0


if __name__ == "__main__":
    # A benchmark reports; a run that went wrong says so and never fails the caller.
    try:
        sys.exit(main())
    except (RuntimeError, AssertionError, OSError, subprocess.SubprocessError) as e:
        print("startup_windows: stopped: %s" % e)
