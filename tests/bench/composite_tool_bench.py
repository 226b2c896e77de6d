#!/usr/bin/env python3
"""The whole velvra-composite process against the same process built on the compositor's reference
path (velvra-composite-reference) and against a plain single-threaded program doing the same work
with the same library (plain_composite: the compositor limited to one thread, a plain write), on a
1920 x 1080 session with a 640 x 360 thumbnail, writing --raw output. Each run is one process from
exec to exit: start-up, reading request.json and the 6 MB frame.rgb, decoding the thumbnail,
compositing, and the write of the 6 MB result (atomic for the tools). A fourth row, the tool
refused at the thumbnail (a file that is not a JPEG), gives the part of a run that comes before
compositing: start-up, the session read and, beside it, what the tool prepares for its output.

Every round runs each command once, in turn, so the slow spells of a shared machine spread over
all of them. The table gives the median over the rounds and the spread (min..max) of wall time,
the median CPU time (user + system, all threads) and the peak resident memory of one process.
Figures only: the exit code is 0 unless something could not run.

  tests/bench/composite_tool_bench.py [--build build/linux] [--rounds 11]
"""

import argparse
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time


def fail(message):
    sys.stderr.write("composite_tool_bench: %s\n" % message)
    sys.exit(1)


def measured(command, expect_code=0):
    """(wall s, CPU s, peak resident KiB) of one run of the command; wait4 gives that child's own."""
    with tempfile.TemporaryFile() as err:
        start = time.perf_counter()
        child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=err)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
        code = os.waitstatus_to_exitcode(status)
        if code != expect_code:
            err.seek(0)
            fail("%s ended with %d:\n%s" % (command[0], code, err.read().decode(errors="replace")))
        return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build/linux")
    parser.add_argument("--rounds", type=int, default=11)
    args = parser.parse_args()

    bin_folder = pathlib.Path(args.build).resolve() / "bin"
    tool = bin_folder / "velvra-composite"
    reference = bin_folder / "velvra-composite-reference"
    plain = bin_folder / "plain_composite"
    make_fixture = bin_folder / "composite_bench_fixture"
    for program in (tool, reference, plain, make_fixture):
        if not program.exists():
            fail("%s is missing: cmake --build %s --target %s" % (program, args.build, program.name))

    with tempfile.TemporaryDirectory(prefix="velvra-composite-bench-") as work:
        work = pathlib.Path(work)
        subprocess.run([str(make_fixture), str(work)], check=True)
        session, thumbnail = work / "session", work / "thumbnail.jpg"
        not_jpeg = work / "not-a-jpeg.jpg"
        not_jpeg.write_bytes(b"not a JPEG")
        runs = {
            "velvra-composite": ([str(tool), str(session), str(thumbnail), str(work / "tool.rgb"), "--raw"], 0),
            "velvra-composite-reference": (
                [str(reference), str(session), str(thumbnail), str(work / "reference.rgb"), "--raw"], 0),
            "plain single-threaded program": ([str(plain), str(session), str(thumbnail), str(work / "plain.rgb")], 0),
            "refused thumbnail (start-up and reading)": (
                [str(tool), str(session), str(not_jpeg), str(work / "none.rgb"), "--raw"], 2),
        }
        for command, code in runs.values():  # warm the page cache and the programs' pages
            measured(command, code)
        ours_bytes = (work / "tool.rgb").read_bytes()
        same = ours_bytes == (work / "reference.rgb").read_bytes() == (work / "plain.rgb").read_bytes()

        figures = {name: [] for name in runs}
        for _ in range(args.rounds):
            for name, (command, code) in runs.items():
                figures[name].append(measured(command, code))

    print("velvra-composite --raw, 1920 x 1080 frame, 640 x 360 thumbnail, %d rounds, %d CPUs"
          % (args.rounds, os.cpu_count() or 0))
    print("%-40s %10s %19s %10s %10s" % ("process", "wall ms", "min..max", "CPU ms", "peak MiB"))
    medians = {}
    for name, rows in figures.items():
        walls = [r[0] * 1000 for r in rows]
        medians[name] = statistics.median(walls)
        print("%-40s %10.1f %19s %10.1f %10.1f" % (
            name, medians[name], "%.1f..%.1f" % (min(walls), max(walls)),
            statistics.median(r[1] * 1000 for r in rows), max(r[2] for r in rows) / 1024))
    ours, ref, single, fixed = (medians[name] for name in runs)
    print("whole process: reference / velvra-composite = %.2fx" % (ref / ours))
    print("whole process: plain single-threaded program / velvra-composite = %.2fx" % (single / ours))
    if ours > fixed:
        print("less start-up and reading: reference / velvra-composite = %.2fx" % ((ref - fixed) / (ours - fixed)))
    print("outputs identical: %s" % ("yes" if same else "NO"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
