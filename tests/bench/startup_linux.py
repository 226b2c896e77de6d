#!/usr/bin/env python3
"""How long the Linux program takes from exec to its first presented frame, in a private X server
(Xvfb, no window manager, Mesa's software rasteriser), started the way the host effect starts it.

Each run starts the program with a fresh session folder (a 640 x 360 frame, which the App turns
into two GPU images) and an empty data folder, and reports two moments, both measured from just
before the exec:
  mapped  the window is mapped on the screen (the App exists and the window was shown);
  drawn   the centre of the window on screen shows the window background (29, 29, 32): the first
          frame was rendered, swapped and copied to the X server's screen.
The times include process start-up and dynamic linking, GLFW and the X connection, the OpenGL
context, fontconfig, the font atlas's first page, the App's constructor and the first frame. They
are observed by polling the screen every 2 ms, so they can be up to about 2 ms late.

  tests/bench/startup_linux.py [--program build/linux/bin/velvra] [--probe build/linux/bin/x11_probe]
                               [--runs 20] [--screen 1920x1080]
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


def one_run(x, program, probe, workdir, index):
    folder = make_session(workdir / f"session{index}", {"layer": 1, "frameW": 640, "frameH": 360},
                          gradient_frame(640, 360))
    env = x.env()
    env["XDG_DATA_HOME"] = str(workdir / f"data{index}")
    env["VELVRA_SERVICE_URL"] = "http://127.0.0.1:9"
    waiter = subprocess.Popen([probe, "wait", "--colour", "29,29,32", "--timeout", "60"], env=env,
                              stdout=subprocess.PIPE, text=True)
    time.sleep(0.05)  # the probe is connected and polling before the program starts
    start = time.monotonic()
    velvra = subprocess.Popen([program, "--session", str(folder)], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        out, _ = waiter.communicate(timeout=90)
        seen = json.loads(out.strip().splitlines()[-1])
        if seen.get("timeout"):
            raise RuntimeError("the window was not drawn within 60 s")
        return seen["mapped_at"] - start, seen["drawn_at"] - start
    finally:
        subprocess.run([probe, "close"], env=env, stdout=subprocess.DEVNULL, timeout=30)
        try:
            velvra.wait(timeout=30)
        except subprocess.TimeoutExpired:
            velvra.kill()
            velvra.wait()
        if waiter.poll() is None:
            waiter.kill()
            waiter.wait()


def describe(name, values):
    ms = sorted(v * 1000 for v in values)
    q = statistics.quantiles(ms, n=10, method="inclusive") if len(ms) > 1 else ms
    print(f"{name:7s} median {statistics.median(ms):7.1f} ms   min {ms[0]:7.1f}   "
          f"p10 {q[0]:7.1f}   p90 {q[-1]:7.1f}   max {ms[-1]:7.1f}   (n={len(ms)})")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", default=str(ROOT / "build/linux/bin/velvra"))
    parser.add_argument("--probe", default=str(ROOT / "build/linux/bin/x11_probe"))
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--screen", default="1920x1080")
    args = parser.parse_args()
    width, height = (int(v) for v in args.screen.split("x"))

    mapped, drawn = [], []
    with Xvfb(width, height) as x, temp_dir("velvra-bench-") as tmp:
        one_run(x, args.program, args.probe, pathlib.Path(tmp), "warm-up")  # page cache, font cache
        for i in range(args.runs):
            m, d = one_run(x, args.program, args.probe, pathlib.Path(tmp), i)
            mapped.append(m)
            drawn.append(d)
    print(f"start-up of {args.program} under Xvfb {args.screen}, {args.runs} runs after one warm-up")
    describe("mapped", mapped)
    describe("drawn", drawn)


if __name__ == "__main__":
    main()
