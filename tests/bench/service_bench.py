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
  download  downloadTexture of a 64 MiB 4K file from the local HTTPS service (progress, digest check
            and durable store write included; timed after a first request has built the trust
            store, as the catalog fetch does in the program), and curl writing the same URL to a
            file: whole command, its own time_total, and the command followed by sync FILE (on the
            device, as the store file is before its rename); then the peak resident memory of one
            download in a fresh process beside its resident memory just before, and curl's peak
            for the same file and for one small file

Every round runs each measurement once, in turn, so the slow spells of a shared machine spread
over all of them. The tables give the median over the rounds and the spread (min..max). CPU
columns are user + system seconds of the client (all its threads) and of the service process
during the same interval. Figures only: the exit code is 0 unless something could not run.

  tests/bench/service_bench.py [--build build/linux] [--rounds 7] [--only SECTION[,SECTION...]]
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
DOWNLOAD_BYTES = 64 * 1024 * 1024
SECTIONS = ("catalog", "thumbs", "sha256", "download")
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


def served_folder(folder, thumbs, download):
    """What the service serves: the thumbnail catalog, with the download fixture's texture files
    (the thumbnail runs never ask for a texture file)."""
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    for name, source in (("catalog.json", thumbs), ("thumbs", thumbs), ("textures", download)):
        (folder / name).symlink_to(source / name)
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
    download = fixture(make_fixtures, fixtures / "download64m",
                       ["--count", "1", "--payload", "random", "--size-1080", "64", "--size-4k", str(DOWNLOAD_BYTES)])
    served = served_folder(fixtures / "served", thumbs, download)
    with tempfile.TemporaryDirectory(prefix="velvra-bench-") as work:
        hash_file = pathlib.Path(work) / "hash.bin"
        if "sha256" in args.only:
            hash_file.write_bytes(os.urandom(HASH_BYTES))
        command = [sys.executable, WITH_SERVICE, "--ca-dir", str(build / "test-ca"), "--catalog", str(served),
                   "--", sys.executable, __file__, "--inner", "--build", str(build), "--rounds", str(args.rounds),
                   "--only", ",".join(args.only), "--catalog", str(catalog / "catalog.json"),
                   "--hash-file", str(hash_file), "--download-catalog", str(download / "catalog.json"),
                   "--work", work]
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


def measured(command, service, env=None):
    """Like timed, for one command alone: (wall s, its CPU s, service CPU s, its peak resident KiB,
    its output). wait4 gives the rusage of that child only; RUSAGE_CHILDREN keeps the largest of all."""
    service_cpu = process_cpu(service)
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        start = time.perf_counter()
        child = subprocess.Popen(command, stdout=out, stderr=err, env=env)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
        child.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        if child.returncode != 0:
            fail("%s ended with %d:\n%s" % (command[0], child.returncode, err.read().decode(errors="replace")))
        return wall, usage.ru_utime + usage.ru_stime, process_cpu(service) - service_cpu, usage.ru_maxrss, out.read()


def download_round(args, program, curl_base, service, service_env, add):
    """Our download, curl's, then the peak memory runs; the two timed ones back to back."""
    texture = json.loads(pathlib.Path(args.download_catalog).read_text())["textures"][0]
    url = "%s/v1/textures/%s/4k" % (os.environ["VELVRA_SERVICE_URL"], texture["id"])
    size = texture["qualities"]["4k"]["size"]
    target = pathlib.Path(args.work, "download.bin")
    ours = run_service_bench(program, ["--download-catalog", args.download_catalog,
                                       "--benchmark_filter=^download/"], service_env)["download/texture_4k"]
    add("download/ours", ms=ours["real_time"], mb_s=ours["mb_s"], cpu=ours["client_cpu_s"],
        service_cpu=ours.get("service_cpu_s", float("nan")))

    wall, cpu, service_cpu, _, out = measured(curl_base + ["--output", str(target), "--write-out", "%{time_total}",
                                                           url], service)
    if target.stat().st_size != size:
        fail("curl wrote %d bytes of %d" % (target.stat().st_size, size))
    transfer = float(out.decode())
    add("download/curl", ms=wall * 1000, mb_s=size / wall / 1e6, cpu=cpu, service_cpu=service_cpu)
    add("download/curl_transfer", ms=transfer * 1000, mb_s=size / transfer / 1e6)
    # Ours ends with the file on the device; this is curl's file brought that far.
    synced = wall + measured(["sync", str(target)], service)[0]
    add("download/curl_synced", ms=synced * 1000, mb_s=size / synced / 1e6)
    target.unlink()

    _, _, _, peak, out = measured([str(program), "--download-catalog", args.download_catalog, "--download-peak"],
                                  service, env=service_env)
    figures = json.loads(out)
    add("memory/ours", peak=figures["peak_kib"], baseline=figures["baseline_rss_kib"], rusage=peak)
    _, _, _, peak, _ = measured(curl_base + ["--output", str(target), url], service)
    add("memory/curl", peak=peak)
    small = pathlib.Path(args.work, "small.bin")
    _, _, _, peak, _ = measured(curl_base + ["--output", str(small), "%s/v1/catalog" % os.environ["VELVRA_SERVICE_URL"]],
                                service)
    add("memory/curl_small", peak=peak, bytes=small.stat().st_size)
    target.unlink()
    small.unlink()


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

    offline_args = (["--catalog", args.catalog] if "catalog" in args.only else []) + \
        (["--hash-file", args.hash_file] if "sha256" in args.only else [])
    if "sha256" in args.only:
        subprocess.run(["openssl", "dgst", "-sha256", args.hash_file], capture_output=True, check=True)  # page cache
    started = time.monotonic()
    for round_index in range(args.rounds):
        offline = run_service_bench(program, offline_args, offline_env) if offline_args else {}
        for name, record in offline.items():
            add(name, ms=record["real_time"], mb_s=record.get("bytes_per_second", 0) / 1e6, label=record.get("label"),
                files=int(record.get("store_files", 0)))
        if "sha256" in args.only:
            wall, _, _, out = timed(["openssl", "dgst", "-sha256", args.hash_file], service)
            add("openssl_dgst", ms=wall * 1000, mb_s=HASH_BYTES / wall / 1e6, label=out.decode().split()[-1])
            wall, _, _, _ = timed(["openssl", "dgst", "-sha256", str(empty)], service)
            add("openssl_startup", ms=wall * 1000)

        if "download" in args.only:
            download_round(args, program, curl[:curl.index("--config")], service, service_env, add)
        if "thumbs" not in args.only:
            print("round %d of %d done (%.0f s)" % (round_index + 1, args.rounds, time.monotonic() - started),
                  flush=True)
            continue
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

    report(rows, len(ids), args.rounds, openssl_speed() if "sha256" in args.only else None)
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
    ratios = []
    if "catalog/parse" in rows:
        report_catalog(rows)
    if "thumbnails/cold_app" in rows:
        ratios += report_thumbnails(rows, thumbnails)
    if "sha256/hex" in rows:
        ratios += report_sha256(rows, speed)
    if "download/ours" in rows:
        ratios += report_download(rows)
    print("\nratios of medians (our time / reference time)")
    for title, value in ratios:
        print("  %-44s %.2f" % (title, value))


def median_ms(rows, name):
    return stats(rows, name, "ms")[0]


def report_catalog(rows):
    print("\n%-34s %-26s %s" % ("catalog, 10,000 entries", "time ms", "MB/s"))
    print("%-34s %-26s %s" % ("parseCatalog", cell(rows, "catalog/parse", "ms", "%.1f"),
                              cell(rows, "catalog/parse", "mb_s", "%.1f")))
    for name in ("catalog/install/with_store_files:0", "catalog/install/with_store_files:1"):
        title = "installCatalog, %d store files" % rows[name][0]["files"]
        print("%-34s %s" % (title, cell(rows, name, "ms", "%.1f")))


def report_thumbnails(rows, thumbnails):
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
    ratios = [("App cold / " + kind, median_ms(rows, "thumbnails/cold_app") / median_ms(rows, kind))
              for kind in CURL_KINDS]
    ratios.append(("httpRequest only / curl_parallel4_new_conn",
                   median_ms(rows, "thumbnails/cold_transport_only") / median_ms(rows, "curl_parallel4_new_conn")))
    return ratios


def report_sha256(rows, speed):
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
    return [("sha256Hex / openssl dgst whole run", median_ms(rows, "sha256/hex") / median_ms(rows, "openssl_dgst")),
            ("sha256Hex / openssl dgst less start-up",
             median_ms(rows, "sha256/hex") / (median_ms(rows, "openssl_dgst") - median_ms(rows, "openssl_startup")))]


def report_download(rows):
    print("\ndownload, 64 MiB over loopback TLS")
    columns = ("time ms", "MB/s", "client CPU s", "service CPU s")
    print(("%-34s" % "" + "".join("%-20s" % c for c in columns)).rstrip())
    order = (("download/ours", "downloadTexture, stored"), ("download/curl", "curl -o FILE, whole command"),
             ("download/curl_transfer", "curl -o FILE, its time_total"),
             ("download/curl_synced", "curl -o FILE, then sync FILE"))
    for name, title in order:
        cells = [cell(rows, name, "ms", "%.0f"), cell(rows, name, "mb_s", "%.0f")]
        if "cpu" in rows[name][0]:
            cells += [cell(rows, name, "cpu", "%.2f"), cell(rows, name, "service_cpu", "%.2f")]
        print(("%-34s" % title + "".join("%-20s" % c for c in cells)).rstrip())

    for values in rows["memory/ours"]:
        values["increase"] = values["peak"] - values["baseline"]
    print("\npeak resident memory, MiB, one process each")
    print("%-34s %-20s %-20s %s" % ("", "peak", "before download", "increase"))
    mib = {name: [dict((k, v / 1024) for k, v in r.items()) for r in rows[name]]
           for name in ("memory/ours", "memory/curl", "memory/curl_small")}
    print("%-34s %-20s %-20s %s" % ("downloadTexture, 64 MiB", cell(mib, "memory/ours", "peak", "%.1f"),
                                    cell(mib, "memory/ours", "baseline", "%.1f"),
                                    cell(mib, "memory/ours", "increase", "%.1f")))
    print("%-34s %s" % ("curl -o FILE, 64 MiB", cell(mib, "memory/curl", "peak", "%.1f")))
    print("%-34s %s" % ("curl -o FILE, %d KB (catalog)" % (rows["memory/curl_small"][0]["bytes"] // 1000),
                        cell(mib, "memory/curl_small", "peak", "%.1f")))

    ours = median_ms(rows, "download/ours")
    print("\nthroughput, downloadTexture / curl (medians; goal >= 0.90): %.2f against its time_total, "
          "%.2f against the whole command, %.2f against the command and sync" %
          tuple(median_ms(rows, name) / ours for name in ("download/curl_transfer", "download/curl",
                                                          "download/curl_synced")))
    return [("downloadTexture / curl " + what, ours / median_ms(rows, name)) for name, what in
            (("download/curl", "whole command"), ("download/curl_transfer", "time_total"),
             ("download/curl_synced", "and sync FILE"))]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=str(ROOT / "build" / "linux"))
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--only", default=",".join(SECTIONS),
                        help="comma-separated sections to run: %s (default: all)" % ", ".join(SECTIONS))
    parser.add_argument("--inner", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--catalog", help=argparse.SUPPRESS)
    parser.add_argument("--hash-file", help=argparse.SUPPRESS)
    parser.add_argument("--download-catalog", help=argparse.SUPPRESS)
    parser.add_argument("--work", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if not 1 <= args.rounds <= 50:
        parser.error("--rounds is 1 to 50")
    args.only = [name for name in args.only.split(",") if name]
    if not args.only or any(name not in SECTIONS for name in args.only):
        parser.error("--only takes sections among %s" % ", ".join(SECTIONS))
    return inner(args) if args.inner else outer(args)


if __name__ == "__main__":
    sys.exit(main())
