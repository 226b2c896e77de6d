"""Shared pieces of the end-to-end tests: a private X server, session folders as the host
effect writes them, screenshots, watching a folder, and waiting with a deadline."""

import ctypes
import json
import os
import pathlib
import select
import ssl
import struct
import subprocess
import tempfile
import time
import urllib.request

ROOT = pathlib.Path(__file__).resolve().parents[2]


class Xvfb:
    """A private X server on a free display number, for as long as the `with` block lasts."""

    def __init__(self, width=1920, height=1080):
        self.size = (width, height)
        self.process = None
        self.display = None

    def __enter__(self):
        read_fd, write_fd = os.pipe()
        self.process = subprocess.Popen(
            # -noreset: by default the server resets when its last client leaves, and a client
            # connecting during that reset is refused (tests start one program after another).
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0",
             f"{self.size[0]}x{self.size[1]}x24", "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_fd,), stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            number = pipe.readline().strip()
        if not number:
            self.process.kill()
            raise RuntimeError("Xvfb did not start")
        self.display = f":{number}"
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()

    def env(self, base=None):
        env = dict(os.environ if base is None else base)
        env["DISPLAY"] = self.display
        return env

    def pixel(self, x, y):
        """The screen's colour at one point, as (r, g, b)."""
        done = subprocess.run(["import", "-display", self.display, "-window", "root", "-crop", f"1x1+{x}+{y}",
                               "-depth", "8", "rgb:-"], check=True, capture_output=True, timeout=30)
        return tuple(done.stdout[:3])

    def screenshot(self, path):
        """The whole screen as a PNG file."""
        subprocess.run(["import", "-display", self.display, "-window", "root", str(path)],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)


# The window's bars, side columns and grid in their own colours, at points given in points (the
# display scale multiplies them): x from the left or, negative, from the right, a float being a
# share of the width; y likewise.
PANELS = [
    ("header", 0.5, 3, (25, 25, 28)),
    ("sidebar", 90, 0.5, (36, 36, 40)),
    ("grid", 0.5, 0.5, (29, 29, 32)),
    ("preview column", -200, 0.5, (36, 36, 40)),
    ("footer", 0.5, -4, (25, 25, 28)),
]


def panel_points(left, top, width, height, scale):
    """(panel, (x, y), colour) on the screen for a client area at left, top of that size."""
    def at(value, origin, length):
        if isinstance(value, float):
            return origin + int(length * value)
        return origin + int(value * scale) if value >= 0 else origin + length + int(value * scale)
    return [(name, (at(px, left, width), at(py, top, height)), colour) for name, px, py, colour in PANELS]


def make_session(folder, request=None, frame=None):
    """Writes request.json (a dict, or raw text/bytes) and, when given, frame.rgb."""
    folder = pathlib.Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    if request is not None:
        if isinstance(request, dict):
            request = json.dumps(request)
        if isinstance(request, str):
            request = request.encode()
        (folder / "request.json").write_bytes(request)
    if frame is not None:
        (folder / "frame.rgb").write_bytes(frame)
    return folder


def gradient_frame(width, height):
    """A frame.rgb body: a colour gradient, bottom row first as the effect writes it."""
    rows = []
    for y in range(height):
        row = bytearray()
        for x in range(width):
            row += bytes((x * 255 // max(1, width - 1), y * 255 // max(1, height - 1), 128))
        rows.append(bytes(row))
    return b"".join(rows)


def wait_for(predicate, timeout, interval=0.05):
    """Polls until predicate() gives a true value, which is returned; None at the deadline."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    return None


def temp_dir(prefix="velvra-e2e-"):
    return tempfile.TemporaryDirectory(prefix=prefix)


class FolderWatch:
    """What the kernel reports about the names in one folder (inotify), as (mask, name) pairs. A
    file that lives for a millisecond is still seen, which polling the folder cannot promise."""

    MODIFY = 0x2
    CREATE = 0x100
    MOVED_FROM = 0x40
    MOVED_TO = 0x80
    DELETE = 0x200
    _NONBLOCK_CLOEXEC = os.O_NONBLOCK | os.O_CLOEXEC
    _HEADER = struct.Struct("iIII")

    def __init__(self, folder, mask=CREATE | MOVED_FROM | MOVED_TO | DELETE):
        self.folder = os.fsencode(folder)
        self.mask = mask
        self.fd = -1
        self.pending = []

    def __enter__(self):
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.inotify_init1(self._NONBLOCK_CLOEXEC)
        if self.fd < 0 or libc.inotify_add_watch(self.fd, self.folder, self.mask) < 0:
            error = ctypes.get_errno()
            if self.fd >= 0:
                os.close(self.fd)
            raise OSError(error, os.strerror(error), os.fsdecode(self.folder))
        return self

    def __exit__(self, *exc):
        os.close(self.fd)

    def next(self, timeout):
        """The next event, or None once timeout seconds have passed without one."""
        if not self.pending:
            ready, _, _ = select.select([self.fd], [], [], timeout)
            if not ready:
                return None
            data = os.read(self.fd, 65536)
            offset = 0
            while offset < len(data):
                _, mask, _, length = self._HEADER.unpack_from(data, offset)
                offset += self._HEADER.size
                name = data[offset:offset + length].rstrip(b"\0")
                offset += length
                self.pending.append((mask, os.fsdecode(name)))
        return self.pending.pop(0)


def service_control(path, body=None):
    """The control API of the texture service the test runs beside (with-service): GET without a
    body, POST with one; the answer's JSON."""
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(os.environ["VELVRA_TEST_CONTROL_URL"] + path, data=data,
                                     method="GET" if data is None else "POST",
                                     headers={"Content-Type": "application/json"})
    tls = ssl.create_default_context(cafile=os.environ["VELVRA_CA_FILE"])
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}), urllib.request.HTTPSHandler(context=tls))
    with opener.open(request, timeout=10) as answer:
        return json.load(answer)
