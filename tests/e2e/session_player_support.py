"""What the two real-session tests of velvra-session share: the picture they hand the player, the
arguments of the demo's session, and what the player's report must say."""

import json
import pathlib
import re
import struct
import sys
import zlib

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools" / "demo"))
import demo_session  # noqa: E402

FITS = ["Fill", "Fit", "Stretch"]


def png(path, width=640, height=360):
    """A gradient picture as an 8-bit RGB PNG."""
    rows = b"".join(b"\x00" + b"".join(bytes((x * 255 // (width - 1), y * 255 // (height - 1), 96))
                                       for x in range(width)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                     + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
    return path


def demo_arguments(picture, params=None):
    """velvra-session run's arguments for the demo's session, with the picture as its frame."""
    args = ["run", "--frame", str(picture), "--layer", str(demo_session.LAYER), "--current", demo_session.CURRENT,
            "--quality", str(demo_session.QUALITY), "--params", json.dumps(params or demo_session.PARAMS)]
    for texture_id, quality in demo_session.MISSING:
        args += ["--missing", f"{texture_id}:{quality}"]
    return args


def verdict(result_bytes):
    """The player's last word on a result.json the program wrote with the opacity left alone."""
    result = json.loads(result_bytes)
    return (f"apply {result['id']} at {'4K' if result['quality'] else '1080'} with blend "
            f"{demo_session.BLEND_MODES[result['blend']]}, fit {FITS[result['fit']]}, the effect's own opacity")


def kept_folder(output):
    found = re.search(r"^kept: (.*)$", output, re.M)
    return pathlib.Path(found.group(1)) if found else None


def session_folder(output):
    found = re.search(r"^session folder: (.*) \(frame \d+ x \d+\)$", output, re.M)
    return pathlib.Path(found.group(1)) if found else None
