"""Driving the program's window on an X display with xdotool, as a user at the keyboard would, and
taking screenshots of it. Shared by the demo's tour and the interface tests; the display (a
private Xvfb, or the user's own) is given by the environment passed in."""

import pathlib
import subprocess
import tempfile
import time

import demo_session

KEY_DELAY_MS = 150  # a few frames between keys, so every key lands in its own frame


def xdotool(env, *args, timeout=30):
    done = subprocess.run(["xdotool", *map(str, args)], env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=timeout)
    if done.returncode != 0:
        raise RuntimeError(f"xdotool {' '.join(map(str, args))}: {done.stderr.strip() or done.returncode}")
    return done.stdout


def find_window(env, timeout=60, title="Velvra", alive=lambda: True):
    """The X window of the program once it is mapped; None at the deadline or once alive() is
    false."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and alive():
        done = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"], env=env,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=30)
        ids = done.stdout.split()
        if ids:
            return ids[-1]
        time.sleep(0.1)
    return None


def geometry(env, window):
    """(x, y, width, height) of a window on the screen."""
    values = dict(line.split("=", 1) for line in xdotool(env, "getwindowgeometry", "--shell", window).split())
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def focus(env, window):
    """Keyboard focus on the window, with the pointer off it so that no card is hovered."""
    xdotool(env, "mousemove", 0, 0)
    xdotool(env, "windowfocus", "--sync", window)


def unfocus(env):
    """Keyboard focus on the root window, as when the user turns to another program."""
    done = subprocess.run(["xwininfo", "-root"], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, timeout=30, check=True)
    root = done.stdout.split("Window id:", 1)[1].split()[0]
    xdotool(env, "windowfocus", root)


def type_text(env, text):
    xdotool(env, "type", "--delay", KEY_DELAY_MS, text)


def search(env, text, window=None):
    """Types a search with no field focused: the first character starts it and moves the focus to
    the search field, which takes the rest. A busy program that sees two characters in the frame
    that starts the search keeps one, so the rest waits until the first has changed the screen
    (with a window to watch) or for half a second."""
    if window is None:
        type_text(env, text[:1])
        time.sleep(0.5)
    else:
        if not changes_screen(env, window, lambda: type_text(env, text[:1])):
            raise RuntimeError(f"typing {text[:1]!r} changed nothing in the window")
    type_text(env, text[1:])


def press(env, *keys):
    for key in keys:
        xdotool(env, "key", "--delay", KEY_DELAY_MS, key)
        time.sleep(KEY_DELAY_MS / 1000)


def screenshot(env, path, rect=None):
    """The screen, or the rectangle (x, y, width, height) of it, as a PNG."""
    path = pathlib.Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    crop = ["-crop", "%dx%d+%d+%d" % (rect[2], rect[3], rect[0], rect[1]), "+repage"] if rect else []
    subprocess.run(["import", "-display", env["DISPLAY"], "-window", "root", *crop, "-strip", str(path)],
                   env=env, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=60)
    return path


def grab(env, window):
    """The window below its header and search row as image bytes: what a key that filters or
    moves the selection changes, without the search field's blinking caret."""
    x, y, width, height = geometry(env, window)
    top = height * 14 // 100
    with tempfile.TemporaryDirectory() as folder:
        return screenshot(env, pathlib.Path(folder) / "grab.png", (x, y + top, width, height - top)).read_bytes()


def settle(env, window, timeout=20):
    """Waits until two grabs half a second apart are alike (the last thumbnails drawn)."""
    deadline = time.monotonic() + timeout
    before = grab(env, window)
    while time.monotonic() < deadline:
        time.sleep(0.5)
        now = grab(env, window)
        if now == before:
            return now
        before = now
    return before


def changes_screen(env, window, act, timeout=20):
    """Does act() change the window's grab within the timeout? Keys sent to a slow program are not
    lost, but two of them can land in one frame; waiting for each one's effect keeps them apart."""
    before = settle(env, window)
    act()
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if grab(env, window) != before:
            return True
        time.sleep(0.1)
    return False


def tour(env, window, shoot=lambda name: None, last=("Return",)):
    """The demo's keys: a search typed straight away, the arrows, a screenshot, then Enter (or the
    keys given). Each arrow waits for the selection to move before the next key."""
    focus(env, window)
    search(env, demo_session.SEARCH, window)
    for key in demo_session.ARROWS:
        if not changes_screen(env, window, lambda: press(env, key)):
            raise RuntimeError(f"{key} did not move the selection")
    time.sleep(0.3)
    shoot("search")
    press(env, *last)
