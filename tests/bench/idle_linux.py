#!/usr/bin/env python3
"""What the Linux program costs when nothing happens: its CPU while the demo session is shown and
idle, against a bare GLFW window of the same size that clears and swaps at the refresh rate
(build/linux/bin/bare_window), both in one private X server (Xvfb, no window manager, Mesa's
software rasteriser) over the same seconds.

The program starts as the effect starts it, beside the local texture service (run this under
tools/texture_service/with-service with the demo catalog): the demo's session, its catalog, its
thumbnails and the two missing textures that download by themselves. It counts as settled once
its frame counter (the window's _VELVRA_FRAMES property) has not moved for two seconds; then the
bare window starts beside it, and after a second for its start-up both are measured for the same
seconds. CPU is utime + stime from /proc/PID/stat, every thread of the process; wake-ups are the
context switches of its threads (/proc/PID/task/*/status) per second, of the threads that live to
the end of the seconds measured.

  tools/texture_service/with-service --ca-dir build/linux/test-ca --catalog build/linux/fixtures/demo \\
      -- python3 tests/bench/idle_linux.py [--seconds 10] [--screen 1920x1080]
"""

import argparse
import json
import os
import pathlib
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
sys.path.insert(0, str(ROOT / "tools" / "demo"))
import demo_session  # noqa: E402
from e2e_support import Xvfb, temp_dir  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """utime + stime of the whole process (all its threads), in seconds."""
    fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def wake_ups(pid):
    """{thread id: its context switches so far} of every thread of the process."""
    counts = {}
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return counts
    for task in tasks:
        try:
            lines = pathlib.Path("/proc/%d/task/%s/status" % (pid, task)).read_text().splitlines()
        except OSError:
            continue
        counts[task] = sum(int(line.split()[1]) for line in lines
                           if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")))
    return counts


def woken(before, after):
    """Context switches between two wake_ups() readings: a thread that ended between them is not
    counted, one that started is counted from its start."""
    return sum(count - before.get(task, 0) for task, count in after.items())


def probe(probe_path, env, *args):
    out = subprocess.run([probe_path, *args], env=env, capture_output=True, text=True, timeout=30).stdout
    return json.loads(out.strip().splitlines()[-1])


def frames(probe_path, env):
    return probe(probe_path, env, "frames").get("frames")


def settle(probe_path, env, still=2.0, timeout=120):
    """Waits until the frame counter has stayed the same for `still` seconds; the wait in seconds."""
    start = time.monotonic()
    last, since = None, time.monotonic()
    while time.monotonic() - start < timeout:
        now = frames(probe_path, env)
        if now is not None and now == last:
            if time.monotonic() - since >= still:
                return time.monotonic() - start
        else:
            last, since = now, time.monotonic()
        time.sleep(0.1)
    raise RuntimeError(f"the program never stopped drawing within {timeout} s (frames: {last})")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", default=str(ROOT / "build/linux/bin/velvra"))
    parser.add_argument("--bare", default=str(ROOT / "build/linux/bin/bare_window"))
    parser.add_argument("--probe", default=str(ROOT / "build/linux/bin/x11_probe"))
    parser.add_argument("--catalog", default=str(ROOT / "build/linux/fixtures/demo"))
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--screen", default="1920x1080")
    args = parser.parse_args()
    if not os.environ.get("VELVRA_SERVICE_URL"):
        sys.exit("idle_linux.py: run it under tools/texture_service/with-service --catalog DEMO_CATALOG")
    width, height = (int(v) for v in args.screen.split("x"))

    with Xvfb(width, height) as x, temp_dir("velvra-idle-") as tmp:
        work = pathlib.Path(tmp)
        env = x.env()
        env["XDG_DATA_HOME"] = str(work / "data")
        demo_session.fill_store(work / "data" / "Velvra", args.catalog)
        session = demo_session.write_session(work / "session", args.catalog)
        velvra = subprocess.Popen([args.program, "--session", str(session)], env=env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        bare = None
        try:
            if not probe(args.probe, env, "wait", "--timeout", "60").get("mapped_at"):
                raise RuntimeError("the program's window never appeared")
            settled_after = settle(args.probe, env)
            window = probe(args.probe, env, "find")
            bare = subprocess.Popen([args.bare, "--width", str(window["width"]), "--height", str(window["height"]),
                                     "--seconds", str(args.seconds + 5)], env=env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(1.0)  # the bare window's start-up is not part of its loop's cost

            frames_before = frames(args.probe, env)
            program_before, bare_before, clock_before = cpu_seconds(velvra.pid), cpu_seconds(bare.pid), time.monotonic()
            program_woken, bare_woken = wake_ups(velvra.pid), wake_ups(bare.pid)
            time.sleep(args.seconds)
            program_after, bare_after, clock_after = cpu_seconds(velvra.pid), cpu_seconds(bare.pid), time.monotonic()
            program_woken, bare_woken = woken(program_woken, wake_ups(velvra.pid)), woken(bare_woken, wake_ups(bare.pid))
            frames_after = frames(args.probe, env)
        finally:
            subprocess.run([args.probe, "close"], env=env, stdout=subprocess.DEVNULL, timeout=30)
            for process in (velvra, bare):
                if process is None:
                    continue
                try:
                    process.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()

    elapsed = clock_after - clock_before
    program = (program_after - program_before) / elapsed * 100
    bare_cpu = (bare_after - bare_before) / elapsed * 100
    print(f"idle CPU under Xvfb {args.screen}, window {window['width']} x {window['height']}, "
          f"{elapsed:.1f} s after the program settled ({settled_after:.1f} s after its window appeared)")
    print(f"program      {program:6.1f} % of a core, {program_woken / elapsed:7.1f} wake-ups/s   "
          f"({frames_after - frames_before} frames drawn)")
    print(f"bare window  {bare_cpu:6.1f} % of a core, {bare_woken / elapsed:7.1f} wake-ups/s   "
          f"(clear and swap at the refresh rate)")
    ratio = program / bare_cpu if bare_cpu > 0 else float("inf")
    print(f"ratio        {ratio:6.3f}   (goal: at most 0.25)")


if __name__ == "__main__":
    main()
