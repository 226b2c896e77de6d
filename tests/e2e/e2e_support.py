"""Shared pieces of the end-to-end tests: a private X server, session folders as the host
effect writes them, screenshots, and waiting with a deadline."""

import json
import os
import pathlib
import subprocess
import tempfile
import time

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
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0",
             f"{self.size[0]}x{self.size[1]}x24", "-nolisten", "tcp"],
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

    def screenshot(self, path):
        """The whole screen as a PNG file."""
        subprocess.run(["import", "-display", self.display, "-window", "root", str(path)],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)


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
