#!/usr/bin/env python3
"""Runs a command with DISPLAY set to a private X server of its own: in_xvfb.py COMMAND [ARGS...].
The command's exit code is the result."""

import pathlib
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from e2e_support import Xvfb  # noqa: E402

if __name__ == "__main__":
    with Xvfb() as x:
        sys.exit(subprocess.run(sys.argv[1:], env=x.env(), timeout=240).returncode)
