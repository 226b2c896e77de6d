"""nginx on a free loopback port, with a configuration of its own in a folder: TLS with the test
CA's server certificate, HTTP/2 and HTTP/1.1 on one listener (ALPN chooses), and an access log
that tells which connection carried each answer. What it serves is the caller's: the locations
of one server block. Used by with-service (in front of the texture service) and by the round-trip
benchmark (a static catalog).

    with Nginx(folder, ca_dir, locations) as nginx:
        ... nginx.port, nginx.log, nginx.requests(since=nginx.offset())

The master process gets SIGTERM when the process that started it ends, however that ended, so a
killed test run leaves no nginx behind.
"""

import contextlib
import ctypes
import grp
import os
import pathlib
import pwd
import signal
import socket
import subprocess
import time

# One line per answer, written when nginx is done with it: $connection is the serial of the
# client's connection (every HTTP/2 stream of one connection has the same), $connection_requests
# how many requests that connection had carried by then.
LOG_FORMAT = ("$msec $connection $connection_requests $server_protocol $ssl_protocol $status "
              "$body_bytes_sent $request_method $request_uri")
LOG_FIELDS = ("at", "connection", "requests", "server_protocol", "ssl_protocol", "status", "bytes", "method", "path")
READY_SECONDS = 10
ATTEMPTS = 5
PR_SET_PDEATHSIG = 1


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def stop(process, timeout=10):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def end_with_parent():
    # Runs in the child before nginx starts.
    with contextlib.suppress(OSError, AttributeError):
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


class Nginx:
    def __init__(self, folder, ca_dir, locations):
        self.folder = pathlib.Path(folder).resolve()
        self.ca_dir = pathlib.Path(ca_dir).resolve()
        self.locations = locations
        self.port = free_port()
        self.log = self.folder / "access.log"
        self.process = None

    def configuration(self):
        # Workers run as whoever starts nginx, so they read the same files it can.
        user = ""
        if os.geteuid() == 0:
            user = "user %s %s;" % (pwd.getpwuid(os.geteuid()).pw_name, grp.getgrgid(os.getegid()).gr_name)
        temp = "\n".join("  %s_temp_path %s;" % (kind, self.folder / kind)
                         for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
        return f"""{user}
worker_processes 1;
pid {self.folder / 'nginx.pid'};
error_log {self.folder / 'error.log'} warn;
events {{ worker_connections 1024; }}
http {{
{temp}
  log_format connections '{LOG_FORMAT}';
  access_log {self.log} connections;
  types {{ }}
  server {{
    listen 127.0.0.1:{self.port} ssl http2;
    ssl_certificate {self.ca_dir / 'server.pem'};
    ssl_certificate_key {self.ca_dir / 'server.key'};
    ssl_protocols TLSv1.2 TLSv1.3;
{self.locations}
  }}
}}
"""

    def __enter__(self):
        self.folder.mkdir(parents=True, exist_ok=True)
        conf = self.folder / "nginx.conf"
        error_log = self.folder / "error.log"
        pid_file = self.folder / "nginx.pid"
        # The port is free when chosen but not held: another program may take it before nginx
        # binds it, and nginx then ends; another port is tried.
        for _ in range(ATTEMPTS):
            conf.write_text(self.configuration())
            with contextlib.suppress(OSError):
                pid_file.unlink()
            self.process = subprocess.Popen(
                ["nginx", "-p", str(self.folder), "-c", str(conf), "-e", str(error_log), "-g", "daemon off;"],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                preexec_fn=end_with_parent)
            # The master writes its pid file once its listener is bound.
            deadline = time.monotonic() + READY_SECONDS
            while time.monotonic() < deadline and self.process.poll() is None:
                with contextlib.suppress(OSError, ValueError):
                    if int(pid_file.read_text()) == self.process.pid:
                        return self
                time.sleep(0.05)
            if self.process.poll() is None:
                break  # neither up nor ended: not a matter of the port
            self.port = free_port()
        error = error_log.read_text(errors="replace") if error_log.exists() else ""
        stop(self.process)
        raise RuntimeError("nginx did not start: " + error.strip())

    def __exit__(self, *exc):
        stop(self.process)  # TERM: the master ends its workers and leaves

    def offset(self):
        try:
            return self.log.stat().st_size
        except OSError:
            return 0

    def requests(self, since=0):
        """The log's lines from byte offset since, as dicts of LOG_FIELDS (at a float, status and
        bytes numbers)."""
        try:
            with open(self.log, "rb") as f:
                f.seek(since)
                text = f.read().decode(errors="replace")
        except OSError:
            return []
        rows = []
        for line in text.splitlines():
            parts = line.split()
            if len(parts) != len(LOG_FIELDS):
                continue
            row = dict(zip(LOG_FIELDS, parts))
            row["at"] = float(row["at"])
            row["status"] = int(row["status"])
            row["bytes"] = int(row["bytes"])
            rows.append(row)
        return rows
