#!/usr/bin/env python3
"""Resident memory and frame times of the Linux program with a catalog of 10,000 textures, in a
private X server (Xvfb, no window manager, Mesa's software rasteriser, which keeps GPU images in
the process), against the local texture service.

The program starts without a session and with an empty data folder, so every thumbnail comes from
the service. Reported:
  while the thumbnails land: resident memory (sampled every 0.2 s, and the kernel's high-water
    mark), and the frames: the period from one frame's start to the next one's (the loop paces
    itself to the refresh period, so a frame over budget shows as a longer period) and the UI
    thread's own work in App::frame, both as the longest and the 99th percentile, from the
    program's VELVRA_FRAME_TIMES file;
  after the mouse wheel has scrolled the grid from its top to its end: resident memory again;
  the program's CPU (all its threads) from its start until every thumbnail is in, and while scrolling;
  the bare window (build/linux/bin/bare_window) in the same X server for as long: its periods and
    its resident memory (the last sample before it ends, and its high-water mark).
It reports and never fails a run.

  tests/bench/memory_linux.py [--build build/linux] [--count 10000] [--notch-delay-ms 8]
                              [--thumbnail-side N] [--nginx] [--json FILE]

--json FILE: the figures also as JSON (resident memory in KiB), for memory_windows.py.

--nginx: the catalog comes from nginx on loopback (HTTP/2, TLS with the test CA), as
tests/bench/network_bench.py serves it, so the thumbnails arrive as fast as one HTTP/2 connection
brings them (32 in flight) instead of six at a time over HTTP/1.1.
--thumbnail-side N: every thumbnail the service sends is one flat N x N JPEG (ImageMagick's
convert makes it), as a mirror that serves full pictures as thumbnails would.
"""

import argparse
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
from e2e_support import Xvfb  # noqa: E402
from idle_linux import cpu_seconds  # noqa: E402

WITH_SERVICE = ROOT / "tools" / "texture_service" / "with-service"


def fixture(make_fixtures, folder, count, side=0):
    """A catalog with thumbnails from make_fixtures, made again only when the generator is newer;
    with a side, each thumbnail replaced by one flat side x side JPEG."""
    catalog = folder / "catalog.json"
    if catalog.exists() and catalog.stat().st_mtime >= make_fixtures.stat().st_mtime:
        return folder
    shutil.rmtree(folder, ignore_errors=True)
    print("generating %d textures in %s (once)" % (count, folder), flush=True)
    subprocess.run([str(make_fixtures), "--out", str(folder), "--count", str(count), "--payload", "random",
                    "--size-1080", "64", "--size-4k", "64"], check=True, stdout=subprocess.DEVNULL)
    if side:
        big = folder / "big.jpg"
        subprocess.run(["convert", "-size", "%dx%d" % (side, side), "xc:#e0873a", "-quality", "90", str(big)],
                       check=True)
        for thumbnail in (folder / "thumbs").glob("*.jpg"):
            shutil.copyfile(big, thumbnail)
        big.unlink()
        catalog.touch()
    return folder


def outer(args):
    build = pathlib.Path(args.build).resolve()
    make_fixtures = build / "bin" / "make_fixtures"
    for program in (build / "bin" / "velvra", build / "bin" / "bare_window", make_fixtures):
        if not program.exists():
            print("memory_linux: %s is missing (cmake --build --preset linux)" % program)
            return 0
    for tool in ("Xvfb", "xdotool") + (("convert",) if args.thumbnail_side else ()):
        if shutil.which(tool) is None:
            print("memory_linux: %s is not installed" % tool)
            return 0
    name = "thumbs%d" % args.count + ("-side%d" % args.thumbnail_side if args.thumbnail_side else "")
    catalog = fixture(make_fixtures, build / "bench-fixtures" / name, args.count, args.thumbnail_side)
    inner_command = [sys.executable, __file__, "--inner", "--build", str(build), "--count", str(args.count),
                     "--notch-delay-ms", str(args.notch_delay_ms)]
    if args.json:
        inner_command += ["--json", str(pathlib.Path(args.json).resolve())]
    if not args.nginx:
        subprocess.run([sys.executable, str(WITH_SERVICE), "--ca-dir", str(build / "test-ca"), "--catalog",
                        str(catalog), "--"] + inner_command)
        return 0
    if shutil.which("nginx") is None:
        print("memory_linux: nginx is not installed")
        return 0
    sys.path.insert(0, str(ROOT / "tests" / "bench"))
    from network_bench import Nginx, catalog_locations  # noqa: E402
    with tempfile.TemporaryDirectory(prefix="velvra-memory-nginx-") as folder, \
            Nginx(pathlib.Path(folder), build / "test-ca", catalog_locations(catalog.resolve())) as nginx:
        env = dict(os.environ, VELVRA_SERVICE_URL="https://127.0.0.1:%d" % nginx.port,
                   VELVRA_CA_FILE=str(build / "test-ca" / "ca.pem"))
        subprocess.run(inner_command, env=env)
    return 0


# ---- inside the service's environment


def status_kib(pid, field):
    try:
        for line in pathlib.Path("/proc/%d/status" % pid).read_text().splitlines():
            if line.startswith(field + ":"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def mib(kib):
    return kib / 1024.0


def sample_until_exit(process, every=0.2):
    """(last VmRSS, VmHWM) in KiB of a running process, sampled until it ends."""
    last = high_water = 0
    while process.poll() is None:
        rss, hwm = status_kib(process.pid, "VmRSS"), status_kib(process.pid, "VmHWM")
        if rss:
            last, high_water = rss, max(high_water, hwm)
        time.sleep(every)
    return last, high_water


def frame_lines(path):
    """(period, work) in microseconds per frame, from a VELVRA_FRAME_TIMES file."""
    rows = []
    try:
        text = path.read_text()
    except OSError:
        return rows
    for line in text.splitlines():
        parts = line.split()
        if len(parts) == 2:
            rows.append((int(parts[0]), int(parts[1])))
    return rows


def spread(values):
    """(longest, 99th percentile) in milliseconds."""
    if not values:
        return float("nan"), float("nan")
    ordered = sorted(values)
    p99 = ordered[min(len(ordered) - 1, int(0.99 * len(ordered)))]
    return ordered[-1] / 1000.0, p99 / 1000.0


def cached_thumbnails(data):
    folder = data / "Velvra" / "thumbs"
    try:
        return sum(1 for entry in os.scandir(folder) if entry.name.endswith(".jpg"))
    except OSError:
        return 0


def inner(args):
    build = pathlib.Path(args.build)
    with tempfile.TemporaryDirectory(prefix="velvra-memory-") as work_name, Xvfb(1920, 1080) as x:
        work = pathlib.Path(work_name)
        env = x.env()
        env["XDG_DATA_HOME"] = str(work / "data")
        env["VELVRA_FRAME_TIMES"] = str(work / "frames.txt")
        start = time.monotonic()
        velvra = subprocess.Popen([str(build / "bin" / "velvra")], env=env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        try:
            peak = 0
            landed_at = None
            while time.monotonic() - start < 900 and velvra.poll() is None:
                peak = max(peak, status_kib(velvra.pid, "VmRSS"))
                if landed_at is None and cached_thumbnails(work / "data") >= args.count:
                    landed_at = time.monotonic()
                    load_cpu = cpu_seconds(velvra.pid)
                # A moment more for the last hand-backs and uploads.
                if landed_at is not None and time.monotonic() - landed_at > 2:
                    break
                time.sleep(0.2)
            if landed_at is None:
                print("memory_linux: only %d of %d thumbnails arrived" % (cached_thumbnails(work / "data"), args.count))
                return 0
            load_seconds = landed_at - start
            landing = frame_lines(work / "frames.txt")[1:]
            after_load = status_kib(velvra.pid, "VmRSS")

            # The wheel over the grid, top to end, at a steady pace.
            subprocess.run(["xdotool", "mousemove", "960", "540"], env=env, check=False)
            rows = (args.count + 2) // 3
            notches = rows * 200 // 60 + 200
            # The window drew nothing while it was idle; the first frame of the scroll ends that gap.
            idle_until = len(frame_lines(work / "frames.txt")) + 1
            scroll_start, scroll_cpu = time.monotonic(), cpu_seconds(velvra.pid)
            subprocess.run(["xdotool", "click", "--repeat", str(notches), "--delay", str(args.notch_delay_ms), "5"],
                           env=env, check=False)
            scroll_seconds = time.monotonic() - scroll_start
            scroll_cpu = cpu_seconds(velvra.pid) - scroll_cpu
            time.sleep(2)
            after_scroll = status_kib(velvra.pid, "VmRSS")
            high_water = status_kib(velvra.pid, "VmHWM")
            shots = build / "bench-memory"
            shots.mkdir(exist_ok=True)
            x.screenshot(shots / "after-scroll.png")
            all_frames = frame_lines(work / "frames.txt")
        finally:
            velvra.terminate()
            try:
                velvra.wait(timeout=10)
            except subprocess.TimeoutExpired:
                velvra.kill()
                velvra.wait()

        bare_file = work / "bare.txt"
        seconds = min(max(load_seconds, 5.0), 60.0)
        bare_window = subprocess.Popen([str(build / "bin" / "bare_window"), "--seconds", "%.1f" % seconds,
                                        "--frame-times", str(bare_file)], env=env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        bare_rss, bare_high_water = sample_until_exit(bare_window)
        bare = frame_lines(bare_file)[1:]

    scrolling = all_frames[idle_until:]
    print("memory_linux: %d textures, every thumbnail from the service in %.1f s" % (args.count, load_seconds))
    print("  resident memory: peak while loading %.0f MiB, after loading %.0f MiB, after scrolling to the end "
          "(%d wheel notches in %.1f s) %.0f MiB, high-water mark %.0f MiB"
          % (mib(peak), mib(after_load), notches, scroll_seconds, mib(after_scroll), mib(high_water)))
    for name, rows in (("while the thumbnails land", landing), ("while scrolling", scrolling)):
        longest, p99 = spread([period for period, _ in rows])
        work_longest, work_p99 = spread([w for _, w in rows])
        print("  frames %s: %d, period longest %.1f ms, 99th percentile %.1f ms; App::frame work longest %.1f ms, "
              "99th percentile %.1f ms" % (name, len(rows), longest, p99, work_longest, work_p99))
    print("  CPU: %.0f %% of a core from the start until every thumbnail was in, %.0f %% while scrolling"
          % (load_cpu / load_seconds * 100, scroll_cpu / scroll_seconds * 100))
    longest, p99 = spread([period for period, _ in bare])
    print("  bare window, %d frames: period longest %.1f ms, 99th percentile %.1f ms; resident memory %.0f MiB, "
          "high-water mark %.0f MiB" % (len(bare), longest, p99, mib(bare_rss), mib(bare_high_water)))
    print("  screenshot after scrolling: %s" % (build / "bench-memory" / "after-scroll.png"))
    if args.json:
        pathlib.Path(args.json).write_text(json.dumps({
            "count": args.count, "load_seconds": load_seconds, "peak_kib": peak, "after_load_kib": after_load,
            "after_scroll_kib": after_scroll, "high_water_kib": high_water, "bare_kib": bare_rss,
            "bare_high_water_kib": bare_high_water}))
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=str(ROOT / "build" / "linux"))
    parser.add_argument("--count", type=int, default=10000)
    parser.add_argument("--notch-delay-ms", type=int, default=8)
    parser.add_argument("--thumbnail-side", type=int, default=0)
    parser.add_argument("--nginx", action="store_true",
                        help="serve the catalog from nginx over HTTP/2 instead of the local service")
    parser.add_argument("--json")
    parser.add_argument("--inner", action="store_true")
    args = parser.parse_args()
    return inner(args) if args.inner else outer(args)


if __name__ == "__main__":
    sys.exit(main())
