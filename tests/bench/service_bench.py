#!/usr/bin/env python3
"""Figures for the service client beside reference tools, measured in one run on this machine:
  catalog   parseCatalog and App::installCatalog on a catalog of 10,000 entries (about 3.9 MB),
            the install with no store files and with 470 of them
  thumbs    500 thumbnails from the local HTTPS service through the App's four workers, from an
            empty cache (cold) and from a full one (warm); the same requests from four threads
            with nothing else done (transport only); curl fetching the same 500 URLs in one process,
            one after the other on a reused connection, four at a time, and four at a time with a
            new connection per request as the workers make them
  sha256    sha256Hex on 64 MiB in memory; openssl dgst -sha256 on the same bytes in a file in the
            page cache, whole command and less its start-up (the same command on an empty file)

Every round runs each measurement once, in turn, so the slow spells of a shared machine spread
over all of them. The tables give the median over the rounds and the spread (min..max). CPU
columns are user + system seconds of the client (all its threads) and of the service process
during the same interval. Figures only: the exit code is 0 unless something could not run.

  tests/bench/service_bench.py [--build build/linux] [--rounds 7]
"""

import argparse
import json
import os
import pathlib
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
WITH_SERVICE = ROOT / "tools" / "texture_service" / "with-service"
HASH_BYTES = 64 * 1024 * 1024
CURL_KINDS = {
    "curl_sequential": [],
    "curl_parallel4": ["--parallel", "--parallel-max", "4"],
    "curl_parallel4_new_conn": ["--parallel", "--parallel-max", "4", "-H", "Connection: close"],
}


def fail(message):
    sys.stderr.write("service_bench: %s\n" % message)
    sys.exit(1)


def fixture(make_fixtures, folder, args):
    """A catalog folder from make_fixtures, made again only when the generator is newer."""
    catalog = folder / "catalog.json"
    if catalog.exists() and catalog.stat().st_mtime >= make_fixtures.stat().st_mtime:
        return folder
    shutil.rmtree(folder, ignore_errors=True)
    subprocess.run([str(make_fixtures), "--out", str(folder)] + args, check=True, stdout=subprocess.DEVNULL)
    return folder


def outer(args):
    build = pathlib.Path(args.build).resolve()
    make_fixtures = build / "bin" / "make_fixtures"
    for program in (build / "bin" / "service_bench", make_fixtures):
        if not program.exists():
            fail("%s is missing: cmake --build %s --target service_bench make_fixtures" % (program, build))
    for tool in ("curl", "openssl"):
        if shutil.which(tool) is None:
            fail("%s is not installed (Debian package %s)" % (tool, tool))
    fixtures = build / "bench-fixtures"
    thumbs = fixture(make_fixtures, fixtures / "thumbs500",
                     ["--count", "500", "--payload", "random", "--size-1080", "64", "--size-4k", "64"])
    catalog = fixture(make_fixtures, fixtures / "catalog10k",
                      ["--count", "10000", "--payload", "random", "--size-1080", "64", "--size-4k", "64",
                       "--catalog-only"])
    with tempfile.TemporaryDirectory(prefix="velvra-bench-") as work:
        hash_file = pathlib.Path(work) / "hash.bin"
        hash_file.write_bytes(os.urandom(HASH_BYTES))
        command = [sys.executable, WITH_SERVICE, "--ca-dir", str(build / "test-ca"), "--catalog", str(thumbs),
                   "--", sys.executable, __file__, "--inner", "--build", str(build), "--rounds", str(args.rounds),
                   "--catalog", str(catalog / "catalog.json"), "--hash-file", str(hash_file), "--work", work]
        return subprocess.run(command).returncode


# ---- inside the service's environment


def service_pid():
    """The texture service that with-service (our parent) started, or 0."""
    parent = os.getppid()
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
            cmdline = (entry / "cmdline").read_bytes()
        except OSError:
            continue
        if int(stat[stat.rindex(")") + 2:].split()[1]) == parent and b"texture_service.py" in cmdline:
            return int(entry.name)
    return 0


def process_cpu(pid):
    try:
        stat = pathlib.Path("/proc/%d/stat" % pid).read_text()
    except OSError:
        return float("nan")
    fields = stat[stat.rindex(")") + 2:].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def bench_name(run_name):
    return "/".join(p for p in run_name.split("/") if not p.startswith("iterations:") and p != "manual_time")


def run_service_bench(program, extra, env):
    """service_bench's runs as {name: benchmark record}."""
    done = subprocess.run([str(program), "--benchmark_format=json"] + extra, env=env, capture_output=True,
                          text=True, timeout=600)
    if done.returncode != 0:
        fail("service_bench ended with %d:\n%s" % (done.returncode, done.stderr))
    records = {}
    for record in json.loads(done.stdout)["benchmarks"]:
        if record.get("error_occurred"):
            fail("%s: %s" % (record["name"], record.get("error_message")))
        records[bench_name(record["run_name"])] = record
    return records


def timed(command, service, **kwargs):
    """(wall s, CPU s of the command, CPU s of the service, its output) for one run of the command."""
    cpu, service_cpu = children_cpu(), process_cpu(service)
    start = time.perf_counter()
    done = subprocess.run(command, capture_output=True, timeout=300, **kwargs)
    wall = time.perf_counter() - start
    if done.returncode != 0:
        fail("%s ended with %d:\n%s" % (command[0], done.returncode, done.stderr.decode(errors="replace")))
    return wall, children_cpu() - cpu, process_cpu(service) - service_cpu, done.stdout


def inner(args):
    program = pathlib.Path(args.build) / "bin" / "service_bench"
    base = os.environ["VELVRA_SERVICE_URL"]
    ca = os.environ["VELVRA_CA_FILE"]
    service = service_pid()
    ids = served_ids(base, ca)
    config = pathlib.Path(args.work, "curl.cfg")
    config.write_text("".join('url = "%s/v1/thumbs/%s"\noutput = "/dev/null"\n' % (base, i) for i in ids))
    curl = ["curl", "--silent", "--show-error", "--fail", "--http1.1", "--cacert", ca, "--config", str(config)]
    empty = pathlib.Path(args.work, "empty.bin")
    empty.write_bytes(b"")

    offline_env = {k: v for k, v in os.environ.items() if not k.startswith("VELVRA_TEST_")}
    offline_env["VELVRA_SERVICE_URL"] = "https://127.0.0.1:1"  # install runs leave workers that retry
    service_env = dict(os.environ, VELVRA_BENCH_SERVICE_PID=str(service))

    rows = {}  # name -> list of per-round dicts

    def add(name, **values):
        rows.setdefault(name, []).append(values)

    subprocess.run(["openssl", "dgst", "-sha256", args.hash_file], capture_output=True, check=True)  # page cache
    started = time.monotonic()
    for round_index in range(args.rounds):
        offline = run_service_bench(program, ["--catalog", args.catalog, "--hash-file", args.hash_file], offline_env)
        for name, record in offline.items():
            add(name, ms=record["real_time"], mb_s=record.get("bytes_per_second", 0) / 1e6, label=record.get("label"),
                files=int(record.get("store_files", 0)))
        wall, _, _, out = timed(["openssl", "dgst", "-sha256", args.hash_file], service)
        add("openssl_dgst", ms=wall * 1000, mb_s=HASH_BYTES / wall / 1e6, label=out.decode().split()[-1])
        wall, _, _, _ = timed(["openssl", "dgst", "-sha256", str(empty)], service)
        add("openssl_startup", ms=wall * 1000)

        online = run_service_bench(program, [], service_env)
        for name, record in online.items():
            values = dict(ms=record["real_time"], per_s=record["thumbs_per_s"], cpu=record["client_cpu_s"],
                          service_cpu=record.get("service_cpu_s", float("nan")))
            if "ui_thread_s" in record:
                values["ui_ms"] = record["ui_thread_s"] * 1000
            add(name, **values)
        for kind, flags in CURL_KINDS.items():
            wall, cpu, service_cpu, _ = timed(curl + flags, service)
            add(kind, ms=wall * 1000, per_s=len(ids) / wall, cpu=cpu, service_cpu=service_cpu)
        print("round %d of %d done (%.0f s)" % (round_index + 1, args.rounds, time.monotonic() - started), flush=True)

    report(rows, len(ids), args.rounds, openssl_speed())
    return 0


def openssl_speed():
    """The library's own SHA-256 rate on 64 MiB blocks for one second, in MB/s, or None."""
    done = subprocess.run(["openssl", "speed", "-seconds", "1", "-bytes", str(HASH_BYTES), "-evp", "sha256"],
                          capture_output=True, text=True, timeout=60)
    try:
        return float(done.stdout.strip().splitlines()[-1].split()[-1].rstrip("k")) / 1000
    except (IndexError, ValueError):
        return None


def served_ids(base, ca):
    done = subprocess.run(["curl", "--silent", "--fail", "--cacert", ca, base + "/v1/catalog"], capture_output=True,
                          check=True, timeout=60)
    return [t["id"] for t in json.loads(done.stdout)["textures"]]


def stats(rows, name, key):
    values = [r[key] for r in rows[name]]
    return statistics.median(values), min(values), max(values)


def cell(rows, name, key, fmt):
    median, low, high = stats(rows, name, key)
    return ("%s (%s..%s)" % (fmt, fmt, fmt)) % (median, low, high)


def report(rows, thumbnails, rounds, speed):
    print("\nmedian over %d rounds (min..max)" % rounds)
    print("\n%-34s %-26s %s" % ("catalog, 10,000 entries", "time ms", "MB/s"))
    print("%-34s %-26s %s" % ("parseCatalog", cell(rows, "catalog/parse", "ms", "%.1f"),
                              cell(rows, "catalog/parse", "mb_s", "%.1f")))
    for name in ("catalog/install/with_store_files:0", "catalog/install/with_store_files:1"):
        title = "installCatalog, %d store files" % rows[name][0]["files"]
        print("%-34s %s" % (title, cell(rows, name, "ms", "%.1f")))

    for values in rows["thumbnails/cold_app"] + rows["thumbnails/cold_transport_only"] + \
            rows["thumbnails/warm_app"] + [r for kind in CURL_KINDS for r in rows[kind]]:
        values["cores"] = values["service_cpu"] / (values["ms"] / 1000)
    print("\nthumbnails, %d; service cores: service CPU / wall time" % thumbnails)
    columns = ("time ms", "thumbnails/s", "client CPU s", "service CPU s", "service cores", "UI thread ms")
    print(("%-34s" % "" + "".join("%-20s" % c for c in columns)).rstrip())
    order = (("thumbnails/cold_app", "App, cold cache"), ("thumbnails/warm_app", "App, warm cache (no requests)"),
             ("thumbnails/cold_transport_only", "httpRequest only, 4 threads"),
             ("curl_sequential", "curl, sequential, reused conn."), ("curl_parallel4", "curl --parallel-max 4"),
             ("curl_parallel4_new_conn", "curl --parallel-max 4, new conn."))
    for name, title in order:
        ui = cell(rows, name, "ui_ms", "%.0f") if "ui_ms" in rows[name][0] else "-"
        cells = (cell(rows, name, "ms", "%.0f"), cell(rows, name, "per_s", "%.0f"), cell(rows, name, "cpu", "%.2f"),
                 cell(rows, name, "service_cpu", "%.2f"), cell(rows, name, "cores", "%.2f"), ui)
        print(("%-34s" % title + "".join("%-20s" % c for c in cells)).rstrip())

    print("\n%-34s %-26s %s" % ("SHA-256, 64 MiB", "time ms", "MB/s"))
    print("%-34s %-26s %s" % ("sha256Hex, in memory", cell(rows, "sha256/hex", "ms", "%.1f"),
                              cell(rows, "sha256/hex", "mb_s", "%.0f")))
    print("%-34s %-26s %s" % ("openssl dgst -sha256, whole run", cell(rows, "openssl_dgst", "ms", "%.1f"),
                              cell(rows, "openssl_dgst", "mb_s", "%.0f")))
    print("%-34s %s" % ("openssl dgst on an empty file", cell(rows, "openssl_startup", "ms", "%.1f")))
    if speed is not None:
        print("%-34s %-26s %.0f (one run)" % ("openssl speed -evp sha256", "", speed))
    ours = {r["label"] for r in rows["sha256/hex"]}
    theirs = {r["label"] for r in rows["openssl_dgst"]}
    print("digests agree" if ours == theirs and len(ours) == 1 else "DIGESTS DIFFER: %s / %s" % (ours, theirs))

    def median(name):
        return stats(rows, name, "ms")[0]

    print("\nratios of medians (our time / reference time)")
    ratios = [("App cold / " + kind, median("thumbnails/cold_app") / median(kind)) for kind in CURL_KINDS]
    ratios.append(("httpRequest only / curl_parallel4_new_conn",
                   median("thumbnails/cold_transport_only") / median("curl_parallel4_new_conn")))
    ratios.append(("sha256Hex / openssl dgst whole run", median("sha256/hex") / median("openssl_dgst")))
    ratios.append(("sha256Hex / openssl dgst less start-up",
                   median("sha256/hex") / (median("openssl_dgst") - median("openssl_startup"))))
    for title, value in ratios:
        print("  %-44s %.2f" % (title, value))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=str(ROOT / "build" / "linux"))
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--inner", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--catalog", help=argparse.SUPPRESS)
    parser.add_argument("--hash-file", help=argparse.SUPPRESS)
    parser.add_argument("--work", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if not 1 <= args.rounds <= 50:
        parser.error("--rounds is 1 to 50")
    return inner(args) if args.inner else outer(args)


if __name__ == "__main__":
    sys.exit(main())
