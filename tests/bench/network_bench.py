#!/usr/bin/env python3
"""How fast a new user gets the thumbnails across a long link, the program beside curl.

nginx serves a generated catalog at the service's paths over TLS with HTTP/2 and HTTP/1.1 on
loopback, behind delay_proxy.py, which adds a round trip (RTT) to every exchange and one to every
new connection. Each client starts from nothing (a fresh data folder, no session) and is ended once
nginx has served every thumbnail:
  velvra linux     build/linux/bin/velvra in a private Xvfb
  velvra windows   build/windows/bin/Velvra.exe under Wine, in a prefix of its own (wineprefix-bench)
  curl h2          the catalog, then every thumbnail in one curl --http2 --parallel (one connection)
  curl h1 x6       the catalog, then six curl --http1.1 at once, each asking for its share of the
                   thumbnails in turn over one connection of its own
Times come from nginx's access log ($msec, when each answer was handed to the link): from the
catalog's answer to the 12th and to the last thumbnail's. Reported beside them: the connections
that carried the thumbnails, their protocol, and each figure over curl h2's. The curl clients need
a new connection for the thumbnails (a curl process cannot keep the catalog's), so a client that
reuses the catalog's connection can beat them by about two round trips.

Before the clients, one curl request for the catalog shows what the link costs: its connect (about
0 on loopback), TLS handshake (about 2 RTT) and whole answer (about 3 RTT).

  tests/bench/network_bench.py [--rtt 20,100,200] [--count 60]
                               [--clients linux,windows,curl-h2,curl-h1] [--timeout 180]
                               [--build build/linux] [--windows-build build/windows]

It reports and never fails a run: a client that cannot run is reported as such.
"""

import argparse
import contextlib
import json
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(ROOT / "tools" / "texture_service"))
from e2e_support import Xvfb  # noqa: E402
from memory_linux import fixture  # noqa: E402
from nginx_server import Nginx, stop  # noqa: E402
from wine_bench import WineBench  # noqa: E402

MAKE_TEST_CA = ROOT / "tools" / "texture_service" / "make_test_ca.sh"
CLIENTS = ("linux", "windows", "curl-h2", "curl-h1")
LABELS = {"linux": "velvra linux", "windows": "velvra windows", "curl-h2": "curl h2", "curl-h1": "curl h1 x6"}
EARLY = 12  # when the grid has begun to fill, beside when the last one came
TEXTURE_ID = "[a-z0-9][a-z0-9_]{1,62}"

# A proxy from the environment must never see the loopback traffic.
for name in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
    os.environ.pop(name, None)
os.environ["NO_PROXY"] = os.environ["no_proxy"] = "localhost,127.0.0.1,::1"


def catalog_locations(root):
    """nginx locations serving the catalog folder root at the service's paths."""
    return f"""    error_page 404 = @missing;
    location = /v1/catalog {{ default_type application/json; alias {root / 'catalog.json'}; }}
    location ~ "^/v1/thumbs/({TEXTURE_ID})$" {{ default_type image/jpeg; alias {root / 'thumbs'}/$1.jpg; }}
    location ~ "^/v1/textures/({TEXTURE_ID})/1080$" {{
      default_type application/octet-stream; alias {root / 'textures'}/$1_1080;
    }}
    location ~ "^/v1/textures/({TEXTURE_ID})/4k$" {{
      default_type application/octet-stream; alias {root / 'textures'}/$1_4k;
    }}
    location / {{ return 404; }}
    location @missing {{ default_type application/json; return 404 '{{"error": "not_found"}}'; }}"""


class DelayProxy:
    """delay_proxy.py in front of UPSTREAM's port, for as long as the `with` block lasts."""

    def __init__(self, rtt_ms, upstream_port, folder):
        self.rtt_ms = rtt_ms
        self.upstream_port = upstream_port
        self.port_file = pathlib.Path(folder) / ("proxy-%d.port" % rtt_ms)
        self.process = None
        self.port = None

    def __enter__(self):
        self.process = subprocess.Popen(
            [sys.executable, str(HERE / "delay_proxy.py"), "--rtt-ms", str(self.rtt_ms),
             "--upstream", "127.0.0.1:%d" % self.upstream_port, "--port-file", str(self.port_file),
             "--watch-pid", str(os.getpid())], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not self.port_file.exists():
            if self.process.poll() is not None or time.monotonic() > deadline:
                stop(self.process)
                raise RuntimeError("the delaying proxy did not start")
            time.sleep(0.02)
        self.port = int(self.port_file.read_text())
        return self

    def __exit__(self, *exc):
        stop(self.process)

    @property
    def url(self):
        return "https://127.0.0.1:%d" % self.port


def measure(nginx, since):
    """From the log past since: the catalog's answer, then when each distinct thumbnail was served
    (in order) and over which connections and protocols. None while the catalog was not served."""
    rows = nginx.requests(since)
    catalog = next((r for r in rows if r["path"] == "/v1/catalog" and r["status"] == 200), None)
    if catalog is None:
        return None
    seen = {}
    for r in rows:
        if r["path"].startswith("/v1/thumbs/") and r["status"] == 200 and r["path"] not in seen:
            seen[r["path"]] = r
    thumbs = sorted(seen.values(), key=lambda r: r["at"])
    return {"catalog": catalog, "times": [r["at"] - catalog["at"] for r in thumbs],
            "connections": len({r["connection"] for r in thumbs}),
            "protocols": sorted({r["server_protocol"] + " " + r["ssl_protocol"] for r in thumbs})}


def wait_for_thumbnails(nginx, since, count, timeout, alive):
    """The measure once count thumbnails were served; else a reason."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        result = measure(nginx, since)
        if result and len(result["times"]) >= count:
            return result
        if not alive():
            break
        time.sleep(0.05)
    result = measure(nginx, since)
    served = len(result["times"]) if result else 0
    why = "ended" if not alive() else "timed out after %d s" % timeout
    return "%s with %d of %d thumbnails served%s" % (why, served, count, "" if result else ", no catalog")


# ---- the clients: each runs against url and returns a measure or a reason


def run_linux(args, url, ca, nginx, x):
    velvra = pathlib.Path(args.build) / "bin" / "velvra"
    if not velvra.exists():
        return "%s is missing (./run build)" % velvra
    with tempfile.TemporaryDirectory(prefix="velvra-netbench-") as data:
        env = x.env()
        env.update({"VELVRA_SERVICE_URL": url, "VELVRA_CA_FILE": str(ca), "XDG_DATA_HOME": data})
        since = nginx.offset()
        process = subprocess.Popen([str(velvra)], env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            return wait_for_thumbnails(nginx, since, args.count, args.timeout, lambda: process.poll() is None)
        finally:
            stop(process)


class WindowsClient:
    """Velvra.exe under Wine on a desktop of its own (wine_bench.py: the window tests' WineDesktop
    in the benchmarks' prefix), which trusts the test CA."""

    def __init__(self, args, ca):
        os.environ["VELVRA_CA_FILE"] = str(ca)
        self.wine = WineBench(args.windows_build, trust=True)
        self.desktop = None
        self.reason = None

    def __enter__(self):
        self.wine.__enter__()
        self.desktop, self.reason = self.wine.desktop, self.wine.reason
        return self

    def __exit__(self, *exc):
        self.wine.__exit__(*exc)

    def run(self, args, url, ca, nginx, x):
        if self.desktop is None:
            return self.reason
        shutil.rmtree(self.desktop.velvra, ignore_errors=True)
        self.desktop.env["VELVRA_SERVICE_URL"] = url
        since = nginx.offset()
        program = self.desktop.start(self.desktop.exe_path)
        try:
            return wait_for_thumbnails(nginx, since, args.count, args.timeout,
                                       lambda: program.process.poll() is None)
        finally:
            try:
                self.desktop.stop_all()
            except AssertionError as e:
                print("  windows: %s" % e, flush=True)


def curl(ca, *args):
    return ["curl", "--silent", "--show-error", "--no-progress-meter", "--noproxy", "*", "--cacert", str(ca), *args]


def thumbnail_ids(catalog_folder, count):
    document = json.loads((pathlib.Path(catalog_folder) / "catalog.json").read_text())
    return [entry["id"] for entry in document["textures"]][:count]


def run_curl(args, url, ca, nginx, ids, version, processes):
    since = nginx.offset()
    try:
        subprocess.run(curl(ca, version, "-o", "/dev/null", url + "/v1/catalog"), timeout=args.timeout,
                       stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired:
        return "the catalog timed out after %d s" % args.timeout
    shares = [ids[i::processes] for i in range(processes)]
    commands = []
    for share in shares:
        command = curl(ca, version)
        if version == "--http2":
            command += ["--parallel", "--parallel-max", "100"]
        for texture in share:
            command += ["-o", "/dev/null", "%s/v1/thumbs/%s" % (url, texture)]
        commands.append(command)
    running = [subprocess.Popen(c, stdin=subprocess.DEVNULL) for c in commands]
    try:
        return wait_for_thumbnails(nginx, since, args.count, args.timeout,
                                   lambda: any(p.poll() is None for p in running))
    finally:
        for p in running:
            stop(p)


def link_check(ca, url):
    """One request for the catalog through the proxy: connect, TLS done and total, in seconds."""
    try:
        done = subprocess.run(curl(ca, "--http2", "-o", "/dev/null", "-w",
                                   "%{time_connect} %{time_appconnect} %{time_total}", url + "/v1/catalog"),
                              capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL)
        return tuple(float(v) for v in done.stdout.split())
    except (subprocess.TimeoutExpired, ValueError):
        return None


# ---- the report


def figure(result, index):
    return result["times"][index - 1] if len(result["times"]) >= index else None


def table(rows, count):
    """rows: (rtt, client, measure or reason); one line each, grouped by round trip."""
    early = min(EARLY, count)
    head = "  %-6s %-15s %9s %9s %6s  %-17s %s" % ("rtt", "client", "#%d s" % early, "#%d s" % count,
                                                  "conns", "protocol", "x curl h2 (#%d / #%d)" % (early, count))
    lines = [head]
    for rtt in sorted({r for r, _, _ in rows}):
        here = {client: result for r, client, result in rows if r == rtt}
        base = here.get("curl-h2")
        base = base if isinstance(base, dict) else None
        for client, result in here.items():
            name = LABELS[client]
            if not isinstance(result, dict):
                lines.append("  %-6s %-15s %s" % ("%d ms" % rtt, name, "not run: %s" % result))
                continue
            a, b = figure(result, early), figure(result, count)
            ratio = ""
            if base:
                ratio = " / ".join("%.1f" % (mine / theirs) if theirs else "-"
                                   for mine, theirs in ((a, figure(base, early)), (b, figure(base, count))))
            lines.append("  %-6s %-15s %9.3f %9.3f %6d  %-17s %s" % (
                "%d ms" % rtt, name, a, b, result["connections"], ",".join(result["protocols"]), ratio))
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rtt", default="20,100,200", help="round trips in milliseconds, comma-separated")
    parser.add_argument("--count", type=int, default=60)
    parser.add_argument("--clients", default=",".join(CLIENTS))
    parser.add_argument("--timeout", type=int, default=180, help="seconds a client may take")
    parser.add_argument("--build", default=str(ROOT / "build" / "linux"))
    parser.add_argument("--windows-build", default=str(ROOT / "build" / "windows"))
    args = parser.parse_args()
    rtts = [int(v) for v in args.rtt.split(",") if v.strip()]
    clients = [c for c in args.clients.split(",") if c]
    unknown = [c for c in clients if c not in CLIENTS]
    if unknown:
        parser.error("unknown client %s (of %s)" % (", ".join(unknown), ", ".join(CLIENTS)))

    build = pathlib.Path(args.build).resolve()
    make_fixtures = build / "bin" / "make_fixtures"
    for tool, why in (("nginx", "apt-get install nginx"), ("curl", "apt-get install curl"),
                      ("Xvfb", "apt-get install xvfb")):
        if shutil.which(tool) is None:
            print("network_bench: %s is not installed (%s)" % (tool, why))
            return 0
    if not make_fixtures.exists():
        print("network_bench: %s is missing (./run build)" % make_fixtures)
        return 0
    ca_dir = build / "test-ca"
    if subprocess.run([str(MAKE_TEST_CA), str(ca_dir)], stdin=subprocess.DEVNULL).returncode != 0:
        print("network_bench: the test CA could not be made")
        return 0
    ca = ca_dir / "ca.pem"
    catalog = fixture(make_fixtures, build / "bench-fixtures" / ("net%d" % args.count), args.count)
    ids = thumbnail_ids(catalog, args.count)
    version = subprocess.run(["nginx", "-v"], capture_output=True, text=True).stderr.strip().partition("/")[2]

    started = time.monotonic()
    rows = []
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    with contextlib.ExitStack() as stack:
        work = pathlib.Path(stack.enter_context(tempfile.TemporaryDirectory(prefix="velvra-netbench-")))
        try:
            nginx = stack.enter_context(Nginx(work, ca_dir, catalog_locations(pathlib.Path(catalog).resolve())))
        except RuntimeError as e:
            print("network_bench: %s" % e)
            return 0
        x = stack.enter_context(Xvfb(1920, 1080)) if "linux" in clients else None
        windows = stack.enter_context(WindowsClient(args, ca)) if "windows" in clients else None
        print("network_bench: %d thumbnails from nginx %s (TLS, HTTP/2 and HTTP/1.1) through a delaying "
              "proxy; times from the catalog's answer, as nginx served them" % (args.count, version), flush=True)
        for rtt in rtts:
            with DelayProxy(rtt, nginx.port, work) as proxy:
                check = link_check(ca, proxy.url)
                if check:
                    print("  %d ms: one catalog request through the proxy: connect %.3f s, TLS done %.3f s, "
                          "total %.3f s" % ((rtt,) + check), flush=True)
                else:
                    print("  %d ms: one catalog request through the proxy failed" % rtt, flush=True)
                for client in clients:
                    t0 = time.monotonic()
                    if client == "linux":
                        result = run_linux(args, proxy.url, ca, nginx, x)
                    elif client == "windows":
                        result = windows.run(args, proxy.url, ca, nginx, x)
                    elif client == "curl-h2":
                        result = run_curl(args, proxy.url, ca, nginx, ids, "--http2", 1)
                    else:
                        result = run_curl(args, proxy.url, ca, nginx, ids, "--http1.1", 6)
                    rows.append((rtt, client, result))
                    what = ("%.3f s to the last thumbnail" % result["times"][-1]) if isinstance(result, dict) \
                        else "not run: %s" % result
                    print("  %d ms %s: %s (%.0f s in all)" % (rtt, LABELS[client], what, time.monotonic() - t0),
                          flush=True)
    print(table(rows, args.count))
    print("network_bench: %.0f s in all" % (time.monotonic() - started))
    return 0


if __name__ == "__main__":
    sys.exit(main())
