#!/usr/bin/env python3
"""How long the Linux program takes from exec to its first presented frame, in a private X server
(Xvfb, no window manager, Mesa's software rasteriser), started the way the host effect starts it,
side by side with a bare GLFW + OpenGL 3 window of the same size (build/linux/bin/bare_window).

Each program run starts with a fresh session folder and an empty data folder; each round runs the
program and the bare window once, in turn, so the slow spells of a shared machine fall on both.
Two moments are reported, both measured from just before the exec:
  mapped  the window is mapped on the screen (for the program: the App exists and the window was
          shown);
  drawn   the centre of the window on screen shows the window background (29, 29, 32): the first
          frame was rendered, swapped and copied to the X server's screen.
The program's times include process start-up and dynamic linking, GLFW and the X connection, the
OpenGL context, reading the session, fontconfig, the font atlas's first page, the App's constructor
and the first frame; the bare window's only the first five. They are observed by polling the
screen every 2 ms, so they can be up to about 2 ms late.

The frame sizes measured are 1920 x 1080 (what the host effect hands over for an HD timeline) and
640 x 360. The last line of each gives the ratio of the medians of "drawn", program / bare window.

  tests/bench/startup_linux.py [--program build/linux/bin/velvra] [--bare build/linux/bin/bare_window]
                               [--probe build/linux/bin/x11_probe] [--runs 30] [--screen 1920x1080]
                               [--frames 1920x1080,640x360]
"""

import argparse
import json
import pathlib
import statistics
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
from e2e_support import Xvfb, gradient_frame, make_session, temp_dir  # noqa: E402


def one_run(x, command, probe, env):
    """(mapped s, drawn s, the probe's JSON) of one start of command, until its first drawn frame."""
    waiter = subprocess.Popen([probe, "wait", "--colour", "29,29,32", "--timeout", "60"], env=env,
                              stdout=subprocess.PIPE, text=True)
    time.sleep(0.05)  # the probe is connected and polling before the program starts
    start = time.monotonic()
    child = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        out, _ = waiter.communicate(timeout=90)
        seen = json.loads(out.strip().splitlines()[-1])
        if seen.get("timeout"):
            raise RuntimeError("%s was not drawn within 60 s" % command[0])
        return seen["mapped_at"] - start, seen["drawn_at"] - start, seen
    finally:
        subprocess.run([probe, "close"], env=env, stdout=subprocess.DEVNULL, timeout=30)
        try:
            child.wait(timeout=30)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()
        if waiter.poll() is None:
            waiter.kill()
            waiter.wait()


def describe(name, values):
    ms = sorted(v * 1000 for v in values)
    q = statistics.quantiles(ms, n=10, method="inclusive") if len(ms) > 1 else ms
    print(f"  {name:18s} median {statistics.median(ms):7.1f} ms   min {ms[0]:7.1f}   "
          f"p10 {q[0]:7.1f}   p90 {q[-1]:7.1f}   max {ms[-1]:7.1f}   (n={len(ms)})")
    return statistics.median(ms)


def measure(x, args, workdir, frame_w, frame_h):
    frame = gradient_frame(frame_w, frame_h)
    counter = iter(range(1 << 30))

    def program_run():
        index = next(counter)
        folder = make_session(workdir / f"session{index}", {"layer": 1, "frameW": frame_w, "frameH": frame_h},
                              frame)
        env = x.env()
        env["XDG_DATA_HOME"] = str(workdir / f"data{index}")
        env["VELVRA_SERVICE_URL"] = "http://127.0.0.1:9"
        return one_run(x, [args.program, "--session", str(folder)], args.probe, env)

    # The warm-up fills the page and font caches and tells the program's window size under this screen.
    _, _, seen = program_run()
    bare = [args.bare, "--width", str(seen["width"]), "--height", str(seen["height"])]
    one_run(x, bare, args.probe, x.env())

    figures = {"program": ([], []), "bare window": ([], [])}
    for _ in range(args.runs):
        for name, run in (("program", program_run), ("bare window", lambda: one_run(x, bare, args.probe, x.env()))):
            m, d, _ = run()
            figures[name][0].append(m)
            figures[name][1].append(d)

    print(f"frame {frame_w} x {frame_h}, window {seen['width']} x {seen['height']}, "
          f"{args.runs} interleaved pairs after one warm-up")
    medians = {}
    for name, (mapped, drawn) in figures.items():
        describe(name + " mapped", mapped)
        medians[name] = describe(name + " drawn", drawn)
    print(f"  drawn, program / bare window: {medians['program'] / medians['bare window']:.2f}x")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", default=str(ROOT / "build/linux/bin/velvra"))
    parser.add_argument("--bare", default=str(ROOT / "build/linux/bin/bare_window"))
    parser.add_argument("--probe", default=str(ROOT / "build/linux/bin/x11_probe"))
    parser.add_argument("--runs", type=int, default=30)
    parser.add_argument("--screen", default="1920x1080")
    parser.add_argument("--frames", default="1920x1080,640x360")
    args = parser.parse_args()
    width, height = (int(v) for v in args.screen.split("x"))

    print(f"start-up of {args.program} against {args.bare} under Xvfb {args.screen}")
    with Xvfb(width, height) as x, temp_dir("velvra-bench-") as tmp:
        for size in args.frames.split(","):
            frame_w, frame_h = (int(v) for v in size.split("x"))
            measure(x, args, pathlib.Path(tmp), frame_w, frame_h)


if __name__ == "__main__":
    main()
