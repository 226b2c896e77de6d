"""The window never waits on the network and holds out against a hostile service, on either
target: what the test cases see on the screen and ask of the texture service, shared by
network_hang_linux_test.py and network_hang_windows_test.py, which start the program, find its
window, type and close it.

Each case of HangCases makes the service hang (the silent listener as the service, or a stall,
stall_body or trickle fault) and then looks at the window's pixels: the grid's state (loading text,
error text, cards), the search field's typed text growing key by key, the footer's Apply button
and status line, and the exit after a close request that arrives while requests are still held,
or the result of an Apply after a stalled download was cancelled. HostileServiceCases has the
service answer badly: a catalog trickled past its deadline (the error and Try again, the window
answering its keys all along), a catalog with bytes after its document (damaged, and never kept
as the offline copy), thumbnails of 4096 x 4096 (drawn, the program's memory far below their
full size).

How long a hang lasts for the program is its transport's business, not the service's: it gives
up a connection that stays silent for 10 to 20 s, or a catalog that takes 60 s in all, whatever
the service does. The trickle fault (a byte every few seconds) and the stalled thumbnails (two
tries of each of 36 thumbnails, four at a time) outlast every wait of HangCases; the silent, stall
and stall_body cases need the first frame drawn before the transport gives up (it comes within a
few seconds on two busy cores)."""

import json
import os
import pathlib
import shutil
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools" / "demo"))
import demo_session  # noqa: E402
import desktop  # noqa: E402
from e2e_support import service_control, wait_for  # noqa: E402

CONTROL = os.environ.get("VELVRA_TEST_CONTROL_URL", "")
CA_FILE = os.environ.get("VELVRA_CA_FILE", "")
SILENT_URL = os.environ.get("VELVRA_TEST_SILENT_URL", "")
SCREENSHOTS = os.environ.get("VELVRA_SCREENSHOT_DIR") or os.environ.get("VELVRA_SCREENSHOTS", "")
CATALOG = pathlib.Path(os.environ.get("VELVRA_DEMO_CATALOG", ROOT / "build" / "linux" / "fixtures" / "demo"))

# Generous for a sanitizer build or Wine on two busy cores, and far shorter than the hangs that
# must outlast them.
WINDOW_TIMEOUT = 60
THUMBNAILS_TIMEOUT = 180
CHANGE_TIMEOUT = 20
EXIT_TIMEOUT = 20
UNTIL_RESET = 3600
CATALOG_DEADLINE = 60  # catalogLimits in explorer/service/http_limits.h
# Past the deadline, how long the window may take to show its end: only a hang takes longer.
DEADLINE_SLACK = 45

# Palette colours the checks tell apart (8-bit RGB).
HEADER_BAR = (25, 25, 28)
GRID_BACKGROUND = (29, 29, 32)
CARD_BACKGROUND = (44, 44, 49)
BUTTON = CARD_BACKGROUND  # a plain button, such as Try again
ACCENT = (224, 135, 58)  # an enabled Apply button; disabled, it is drawn see-through
FLAT = ACCENT  # the huge thumbnails' colour, which only a selected card's outline shares in the grid
# The program's resident memory with the huge thumbnails, far above its figures (about 210 MiB,
# 350 under Wine, 570 with the sanitizers) and far below the thumbnails' full size.
MEMORY_BOUND = 1 << 30


def service_ready():
    return bool(CONTROL and CA_FILE and SILENT_URL and (CATALOG / "catalog.json").is_file())


control = service_control


def held():
    """Connections the service holds open right now: stall faults plus the silent listener."""
    counts = control("/held")
    return counts["stalls"] + counts["silent"]


def process_memory(pid):
    """{"VmRSS": bytes, "VmHWM": bytes} of a running process, from the kernel; None once it is gone."""
    try:
        lines = pathlib.Path(f"/proc/{pid}/status").read_text().splitlines()
    except OSError:
        return None
    fields = dict(line.split(":", 1) for line in lines if ":" in line)
    return {name: int(fields[name].split()[0]) * 1024 for name in ("VmRSS", "VmHWM")}


# -- what the window shows, from a screenshot of its client area (display scale 1)

class Shot:
    """RGB pixels of the screen rectangle (left, top, width, height) of display."""

    def __init__(self, display, rect):
        left, top, width, height = rect
        self.rect = rect
        self.pixels = subprocess.run(
            ["import", "-display", display, "-window", "root", "-crop", f"{width}x{height}+{left}+{top}",
             "-depth", "8", "rgb:-"], check=True, capture_output=True, timeout=30).stdout
        if len(self.pixels) != width * height * 3:
            raise RuntimeError(f"screenshot of {rect} has {len(self.pixels)} bytes")

    def crop(self, x0, y0, x1, y1):
        """The bytes of a part, as region takes it."""
        return b"".join(bytes((r, g, b)) for _, r, g, b in self.region(x0, y0, x1, y1))

    def region(self, x0, y0, x1, y1):
        """The pixels of a part, in client coordinates (negative: from the right or bottom)."""
        width, height = self.rect[2], self.rect[3]
        x0, x1 = (x0 % width if x0 < 0 else x0), (x1 % width if x1 < 0 else x1)
        y0, y1 = (y0 % height if y0 < 0 else y0), (y1 % height if y1 < 0 else y1)
        for y in range(y0, y1):
            row = (y * width) * 3
            for x in range(x0, x1):
                i = row + x * 3
                yield x, self.pixels[i], self.pixels[i + 1], self.pixels[i + 2]


# The layout at scale 1: header 40 high and a 6 gap, footer 52, sidebar 180 wide, preview 400;
# the grid column pads by 12 and 10, its search row is about 27 high.
SEARCH_FIELD = (192, 58, -420 - 80, 80)  # left of the "N of M" counter
GRID_BODY = (192, 92, -412, -60)


def search_ink(shot):
    """How far right typed text (and the caret after it) reaches in the search field, in pixels
    from its left; 0 when it shows only its hint, which is drawn much darker than typed text."""
    x0 = SEARCH_FIELD[0]
    right = None
    for x, r, g, b in shot.region(*SEARCH_FIELD):
        if min(r, g, b) >= 170 and (right is None or x > right):
            right = x
    return 0 if right is None else right - x0 + 1


FOOTER_HEIGHT = 52
CANCEL_BUTTON = (-290, -190)  # the footer's left button, x range from the right edge, beside Apply


def footer_state(shot):
    """(whether the Apply button is drawn enabled, whether the status line shows error text)."""
    width, height = shot.rect[2], shot.rect[3]
    accent = red = 0
    for _, r, g, b in shot.region(0, height - FOOTER_HEIGHT, width, height):
        if (r, g, b) == ACCENT:
            accent += 1
        elif r >= 150 and r - g >= 100:
            red += 1
    return accent >= 1000, red > 0


def grid_state(shot):
    """What the grid column below the search row shows: "cards", "error" (the catalog's error text,
    red), "text" (grey text only: the loading line) or "empty"."""
    cards = red = ink = 0
    for _, r, g, b in shot.region(*GRID_BODY):
        if (r, g, b) == CARD_BACKGROUND:
            cards += 1
        elif r >= 150 and r - g >= 100:
            red += 1  # error text; the accent orange of a selected card is far less red
        elif (r, g, b) != GRID_BACKGROUND:
            ink += 1
    if cards >= 5000:
        return "cards", cards
    if red:
        return "error", red
    return ("text", ink) if ink >= 20 else ("empty", ink)


def picture_share(shot):
    """Of the thumbnail boxes in the grid (black) and the flat pictures in them, the pictures'
    share of the pixels: 9/16 when every box in view shows its square picture, 0 when none does."""
    flat = black = 0
    for _, r, g, b in shot.region(*GRID_BODY):
        if (r, g, b) == (0, 0, 0):
            black += 1
        elif abs(r - FLAT[0]) <= 4 and abs(g - FLAT[1]) <= 4 and abs(b - FLAT[2]) <= 4:
            flat += 1
    return flat / max(1, flat + black)


RETRY_IN_FOOTER = (-380, -300)  # offline, Try again stands left of the footer's left button


def footer_retry(shot):
    """Whether the footer shows its Try again button, as it does offline."""
    height = shot.rect[3]
    button = sum((r, g, b) == BUTTON for _, r, g, b in
                 shot.region(RETRY_IN_FOOTER[0], height - FOOTER_HEIGHT, RETRY_IN_FOOTER[1], height))
    return button >= 1000


def catalog_error(shot):
    """The catalog's error text in the grid and the Try again button below it: (how far right the
    red text reaches from the grid's left, the button's (centre x, centre y, width) in client
    coordinates), or None without both."""
    x0, y0, x1, y1 = GRID_BODY
    text = None
    button = []
    for y in range(y0, shot.rect[3] + y1 if y1 < 0 else y1):
        for x, r, g, b in shot.region(x0, y, x1, y + 1):
            if r >= 150 and r - g >= 100:
                text = max(text or 0, x - x0 + 1)
            elif (r, g, b) == BUTTON:
                button.append((x, y))
    if text is None or not button:
        return None
    xs, ys = [x for x, _ in button], [y for _, y in button]
    return text, ((min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2, max(xs) - min(xs) + 1)


class WindowCases:
    """What the cases share, for a target class that provides:
        start(session, service_url=None)  the program on that session; a handle
        client_rect()                     (left, top, width, height) of the visible window, or None
        display, display_env()            the X display the window is on; an environment for it
        focus_window()                    keyboard focus on the window, waited for
        close_window()                    asks the window to close as its close box does
        exit_code(handle, timeout)        the exit code, or None while it still runs
        output(handle)                    what the program printed, for messages
        frames()                          frames the window has drawn so far (its loop's own count)
        x_window_id()                     the X window of the program (after focus_window)
        stop_all()                        ends what an earlier case left running
        data_folder                       the program's Velvra data folder (emptied per case)
        work                              a folder for the cases' session folders
        memory(handle)                    the program's {"VmRSS": bytes, "VmHWM": bytes} (resident
                                          memory now and at most so far), or None once it is gone
    """

    def fresh_case(self, name):
        self.stop_all()
        control("/reset", {})
        self.addCleanup(control, "/reset", {})
        shutil.rmtree(self.data_folder, ignore_errors=True)
        session = demo_session.write_session(self.work / f"session_{name}", CATALOG)
        return session, sorted(p.name for p in session.iterdir())

    def window_rect(self, handle):
        """The client area once the window is on the screen and its header bar is drawn."""
        def drawn():
            rect = self.client_rect()
            if not rect:
                return None
            header = Shot(self.display, (rect[0] + rect[2] // 2, rect[1] + 3, 1, 1)).pixels
            return rect if tuple(header) == HEADER_BAR else None
        rect = wait_for(drawn, WINDOW_TIMEOUT, interval=0.1)
        self.assertIsNotNone(rect, f"no drawn window within {WINDOW_TIMEOUT} s; output: {self.output(handle)!r}")
        return rect

    def shot(self, rect):
        return Shot(self.display, rect)

    def assert_grid_shows(self, rect, wanted):
        """Waits while the grid is still blank, then it must show wanted (an error is final)."""
        seen = []

        def settled():
            seen[:] = grid_state(self.shot(rect))
            return seen[0] in (wanted, "error")
        wait_for(settled, WINDOW_TIMEOUT, interval=0.2)
        if seen[0] != wanted:
            self.fail(f"the grid shows {seen}, not {wanted}; see {self.keep_screenshot(rect)}")

    def keep_screenshot(self, rect):
        """The window as a PNG beside the other tests' screenshots, for a failure's message."""
        folder = pathlib.Path(SCREENSHOTS or self.work)
        folder.mkdir(parents=True, exist_ok=True)
        path = folder / (self.id().rsplit(".", 1)[-1] + ".png")
        return desktop.screenshot(self.display_env(), path, rect)

    def type_keys(self, rect, text, done, what, again=False):
        """Types text and waits until the search field's ink satisfies done. Under Wine a key
        pressed while the focus is still on its way is lost: with again, keys that changed
        nothing are pressed once more (only a first key, which nothing else can have taken)."""
        for _ in range(3 if again else 1):
            self.focus_window()
            desktop.type_text(self.display_env(), text)
            if wait_for(lambda: done(search_ink(self.shot(rect))), CHANGE_TIMEOUT, interval=0.2):
                return
        self.fail(f"typing {text!r} never {what}; ink {search_ink(self.shot(rect))}")

    def assert_typing_is_drawn(self, rect):
        """Two rounds of typing, each seen in the search field: the window answers its input."""
        self.assertEqual(search_ink(self.shot(rect)), 0, "the search field is not empty before typing")
        self.type_keys(rect, "w", lambda ink: ink > 0, "showed in the search field", again=True)
        first = search_ink(self.shot(rect))
        self.type_keys(rect, "wwww", lambda ink: ink >= first + 30, "made the search text longer")

    def close_and_expect_prompt_exit(self, handle, session, files):
        """The close box while requests hang: exit code 0 soon after, and nothing written."""
        self.close_window()
        code = self.exit_code(handle, EXIT_TIMEOUT)
        self.assertIsNotNone(code, f"still running {EXIT_TIMEOUT} s after the close request")
        self.assertEqual(code, 0)
        self.assertEqual(sorted(p.name for p in session.iterdir()), files, "closing wrote into the session")

    def click(self, rect, x, y):
        """A left click at client coordinates (negative: from the right or bottom), the pointer
        resting there a moment first so that the button under it is hovered; then off again."""
        env = self.display_env()
        x, y = rect[0] + (x % rect[2]), rect[1] + (y % rect[3])
        desktop.xdotool(env, "mousemove", "--sync", x, y)
        time.sleep(0.3)
        desktop.xdotool(env, "mousedown", 1)
        time.sleep(0.15)
        desktop.xdotool(env, "mouseup", 1)
        time.sleep(0.15)
        desktop.xdotool(env, "mousemove", 0, 0)

    def quiet_frames(self, what, still=1.5, timeout=CHANGE_TIMEOUT):
        """Waits until the window stops drawing (its frame count holds for `still` seconds); that
        count. Fails when it keeps drawing for `timeout` seconds."""
        seen = {"count": None, "since": 0.0}

        def held_still():
            count, now = self.frames(), time.monotonic()
            if count != seen["count"]:
                seen.update(count=count, since=now)
            return count if now - seen["since"] >= still else None
        count = wait_for(held_still, timeout, interval=0.1)
        self.assertIsNotNone(count, f"{what}: the window never stopped drawing (frames {seen['count']})")
        return count

    def assert_drawn_soon(self, before, what):
        """A frame after `before` within the change timeout; the new count."""
        count = wait_for(lambda: (lambda c: c if c > before else None)(self.frames()), CHANGE_TIMEOUT, interval=0.05)
        self.assertIsNotNone(count, f"{what} drew no frame")
        return count


class HangCases(WindowCases):
    """Requests that hang."""

    def test_idle_window_draws_only_for_input_hand_backs_and_its_caret(self):
        # Thumbnails held by the service, so that one hand-back can be released while the window is
        # idle; the session's two downloads complete (a running one draws its progress).
        session, files = self.fresh_case("idle")
        control("/fault", {"path": "/v1/thumbs/*", "mode": "stall", "seconds": UNTIL_RESET})
        handle = self.start(session)
        rect = self.window_rect(handle)
        self.assert_grid_shows(rect, "cards")
        self.assertTrue(wait_for(lambda: held() >= 4, CHANGE_TIMEOUT), f"held: {control('/held')}")
        idle = self.quiet_frames("with the catalog shown")
        time.sleep(2)
        self.assertEqual(self.frames(), idle, "frames drawn while nothing happened")

        # Thumbnails handed back by the loader's threads end the wait and are drawn.
        before = self.shot(rect).pixels
        control("/reset", {})
        self.assert_drawn_soon(idle, "a thumbnail's hand-back")
        self.assertTrue(wait_for(lambda: self.shot(rect).pixels != before, CHANGE_TIMEOUT, interval=0.2),
                        "the thumbnails handed back were not drawn")
        idle = self.quiet_frames("with the thumbnails shown")

        # A key is drawn at once; while the search field is edited only its caret's blinks draw.
        self.focus_window()
        idle = self.quiet_frames("after the focus moved")
        self.type_keys(rect, "w", lambda ink: ink > 0, "showed in the search field", again=True)
        blinking = self.frames()
        time.sleep(3)
        blinks = self.frames() - blinking
        self.assertGreaterEqual(blinks, 2, "the caret did not blink")
        self.assertLessEqual(blinks, 30, "the window kept drawing while only its caret blinked")

        # Escape ends the edit and clears it: quiet again.
        desktop.press(self.display_env(), "Escape")
        self.assertTrue(wait_for(lambda: search_ink(self.shot(rect)) == 0, CHANGE_TIMEOUT, interval=0.2),
                        "Escape did not clear the search")
        idle = self.quiet_frames("after Escape")
        time.sleep(2)
        self.assertEqual(self.frames(), idle, "frames drawn after the edit ended")
        self.close_and_expect_prompt_exit(handle, session, files)

    def test_window_draws_and_answers_input_while_the_catalog_request_hangs(self):
        # (case, fault on /v1/catalog or None for the silent listener as the service, whether the
        # transport holds on past every wait of the case)
        cases = [
            ("silent_listener", None, False),
            ("stall", {"mode": "stall", "seconds": UNTIL_RESET}, False),
            ("stall_body", {"mode": "stall_body", "send": 64, "seconds": UNTIL_RESET}, False),
            # Headers, then a byte every 5 s: never silent long enough for the transport to give up,
            # and the catalog's 60 s in all outlast the case.
            ("trickle", {"mode": "trickle", "chunk": 1, "interval": 5}, True),
        ]
        for name, fault, unbounded in cases:
            with self.subTest(name):
                session, files = self.fresh_case(name)
                if fault:
                    control("/fault", dict(fault, path="/v1/catalog"))
                handle = self.start(session, None if fault else SILENT_URL)
                rect = self.window_rect(handle)
                # The first frame already shows the catalog loading: its request was not made
                # before the window.
                self.assert_grid_shows(rect, "text")
                self.assert_typing_is_drawn(rect)
                if unbounded:
                    self.assertEqual(grid_state(self.shot(rect))[0], "text", "the catalog request ended")
                else:
                    self.assertGreater(held(), 0, "the service holds no request")
                self.close_and_expect_prompt_exit(handle, session, files)

    def test_grid_is_drawn_and_filtered_while_every_thumbnail_and_download_hangs(self):
        session, files = self.fresh_case("thumbnails")
        for path in ("/v1/thumbs/*", "/v1/textures/*"):
            control("/fault", {"path": path, "mode": "stall", "seconds": UNTIL_RESET})
        handle = self.start(session)
        rect = self.window_rect(handle)
        self.assert_grid_shows(rect, "cards")
        # Four thumbnail workers and the session's first missing texture, all waiting.
        self.assertTrue(wait_for(lambda: held() >= 5, CHANGE_TIMEOUT), f"held: {control('/held')}")
        _, before = grid_state(self.shot(rect))
        shown = demo_session.visible(demo_session.read_catalog(CATALOG), demo_session.SEARCH)
        self.assertTrue(0 < len(shown) <= 2, shown)

        def filtered():
            state, cards = grid_state(self.shot(rect))
            return state == "cards" and cards < before / 2
        self.type_keys(rect, demo_session.SEARCH[0], lambda ink: ink > 0, "started a search", again=True)
        self.type_keys(rect, demo_session.SEARCH[1:], lambda ink: filtered(), "filtered the cards")
        self.close_and_expect_prompt_exit(handle, session, files)

    def test_cancel_ends_a_stalled_download_silently_and_the_next_apply_downloads(self):
        # The current texture's body stops after its first 4 KiB until the service is reset: only
        # the cancel can end it before the transport's 20 s silence limit, whose "network" error
        # would show in red and drop the queue.
        session, _ = self.fresh_case("cancel")
        catalog = demo_session.read_catalog(CATALOG)
        stalled = demo_session.find(catalog, demo_session.CURRENT)
        target = demo_session.tour_target(catalog)
        self.assertNotEqual(target, stalled["id"])
        stalled_path = f"/v1/textures/{stalled['id']}/1080"
        control("/fault", {"path": stalled_path, "mode": "stall_body", "send": 4096, "seconds": UNTIL_RESET})
        handle = self.start(session)
        rect = self.window_rect(handle)
        self.assert_grid_shows(rect, "cards")
        # The session's missing textures first, so that Apply's download runs at once.
        self.assertTrue(wait_for(lambda: all(demo_session.is_stored(self.data_folder, demo_session.find(catalog, i), q)
                                             for i, q in demo_session.MISSING), WINDOW_TIMEOUT),
                        "the session's missing textures were never stored")

        # Enter applies the current texture, which is not stored: its download starts and stalls.
        # Under Wine a key can be lost while the focus arrives; a second Enter only joins the first.
        for _ in range(3):
            self.focus_window()
            desktop.press(self.display_env(), "Return")
            if wait_for(lambda: held() == 1 and not footer_state(self.shot(rect))[0], CHANGE_TIMEOUT, interval=0.2):
                break
        self.assertEqual(held(), 1, "the download never stalled")
        self.assertFalse(footer_state(self.shot(rect))[0], "Apply is enabled while its download runs")

        self.click(rect, sum(CANCEL_BUTTON) // 2, -FOOTER_HEIGHT // 2)
        self.assertTrue(wait_for(lambda: footer_state(self.shot(rect))[0], CHANGE_TIMEOUT, interval=0.2),
                        f"Cancel download did not end the download; see {self.keep_screenshot(rect)}")
        self.assertFalse(footer_state(self.shot(rect))[1], f"the cancel showed an error; see {self.keep_screenshot(rect)}")
        self.assertEqual(held(), 1, "the stall had ended before the download did")
        self.assertFalse((session / "result.json").exists())

        # The next Apply downloads its texture and ends the session with its result.
        self.focus_window()
        desktop.tour(self.display_env(), self.x_window_id())
        code = self.exit_code(handle, WINDOW_TIMEOUT)
        self.assertEqual(code, 0, f"exit code {code}; output: {self.output(handle)!r}")
        self.assertEqual((session / "result.json").read_bytes(), demo_session.expected_result(catalog, target))
        self.assertTrue(demo_session.is_stored(self.data_folder, demo_session.find(catalog, target), 0))
        self.assertFalse(demo_session.is_stored(self.data_folder, stalled, 0))
        paths = [r["path"] for r in control("/requests")["requests"]]
        self.assertEqual(paths.count(stalled_path), 1)
        self.assertEqual(paths.count(f"/v1/textures/{target}/1080"), 1)


class HostileServiceCases(WindowCases):
    """Answers that come, but not as a service's should: too slow in all, damaged, too large. The
    trickled catalog waits out its whole minute, so these are apart from HangCases, and a target
    can run the two side by side."""

    def test_catalog_with_bytes_after_its_document_is_damaged_and_never_saved(self):
        text = (CATALOG / "catalog.json").read_text(encoding="utf-8")
        # The first answer is damaged as a cut transfer is: its window is the one the others
        # must show. None of them may become the offline copy.
        cases = [
            ("cut", text[:len(text) // 2]),
            ("nul_and_garbage", text + "\0garbage]}"),
            ("trailing_text", text + "\nnot a catalog"),
        ]
        damaged = None
        for name, body in cases:
            with self.subTest(name):
                session, files = self.fresh_case(name)
                control("/fault", {"path": "/v1/catalog", "body": body, "content_type": "application/json"})
                handle = self.start(session)
                rect = self.window_rect(handle)
                self.assert_grid_shows(rect, "error")
                grid = self.shot(rect).crop(*GRID_BODY)
                damaged = damaged or grid
                self.assertTrue(grid == damaged, f"not the damaged catalog's window; see {self.keep_screenshot(rect)}")
                self.assertEqual(sorted(p.name for p in self.data_folder.glob("catalog*")), [])
                self.close_and_expect_prompt_exit(handle, session, files)

        # Beside an offline copy (four of the textures), the copy comes up offline and stays as
        # it was.
        session, files = self.fresh_case("saved_copy")
        copy = json.loads(text)
        copy["textures"] = copy["textures"][:4]
        saved = self.data_folder / "catalog.json"
        saved.parent.mkdir(parents=True)
        saved.write_text(json.dumps(copy), encoding="utf-8")
        before = saved.read_bytes()
        control("/fault", {"path": "/v1/catalog", "body": cases[1][1], "content_type": "application/json"})
        handle = self.start(session)
        rect = self.window_rect(handle)
        self.assert_grid_shows(rect, "cards")
        self.assertTrue(footer_retry(self.shot(rect)), f"not offline; see {self.keep_screenshot(rect)}")
        self.assertEqual(saved.read_bytes(), before, "the damaged answer replaced the offline copy")
        self.close_and_expect_prompt_exit(handle, session, files)

    def test_huge_thumbnails_are_drawn_and_memory_stays_far_below_their_size(self):
        # Every thumbnail a flat 4096 x 4096 JPEG, as from a mirror that serves whole pictures:
        # 64 MiB each decoded whole, 2.3 GiB for the catalog's 36.
        big = self.work / "big.jpg"
        if not big.exists():
            subprocess.run(["convert", "-size", "4096x4096", "xc:#%02x%02x%02x" % FLAT, "-quality", "90", str(big)],
                           check=True, timeout=120)
        session, files = self.fresh_case("huge_thumbnails")
        control("/fault", {"path": "/v1/thumbs/*", "file": str(big), "content_type": "image/jpeg"})
        handle = self.start(session)
        rect = self.window_rect(handle)
        self.assert_grid_shows(rect, "cards")
        # The pictures are scaled down one at a time: far slower under a sanitizer or Wine.
        self.quiet_frames("while the thumbnails came", still=3, timeout=THUMBNAILS_TIMEOUT)
        share = picture_share(self.shot(rect))
        self.assertGreater(share, 0.53, f"thumbnails not drawn; see {self.keep_screenshot(rect)}")
        memory = self.memory(handle)
        self.assertIsNotNone(memory, "the program's memory could not be read")
        self.assertLess(memory["VmHWM"], MEMORY_BOUND, f"resident memory {memory}")
        self.close_and_expect_prompt_exit(handle, session, files)

    def test_trickled_catalog_ends_at_its_deadline_and_try_again_loads_it(self):
        # Headers, then a byte every 5 s: never silent long enough for the transport's silence
        # time-out, so only the catalog's 60 s in all can end it.
        session, files = self.fresh_case("deadline")
        control("/fault", {"path": "/v1/catalog", "mode": "trickle", "chunk": 1, "interval": 5})
        handle = self.start(session)
        rect = self.window_rect(handle)
        shown = time.monotonic()
        self.assert_grid_shows(rect, "text")

        # The window answers input all along: a key typed, then cleared with Escape, every few
        # seconds until the grid shows something else than the loading line.
        def moved_on():
            seen = grid_state(self.shot(rect))[0]
            return None if seen == "text" else seen
        state, first = "text", True
        while state == "text" and time.monotonic() - shown < CATALOG_DEADLINE + DEADLINE_SLACK:
            self.type_keys(rect, "w", lambda ink: ink > 0, "showed in the search field", again=first)
            first = False
            desktop.press(self.display_env(), "Escape")
            self.assertTrue(wait_for(lambda: search_ink(self.shot(rect)) == 0, CHANGE_TIMEOUT, interval=0.2),
                            "Escape did not clear the search")
            state = wait_for(moved_on, 3, interval=0.25) or "text"
        ended = time.monotonic() - shown
        self.assertEqual(state, "error", f"{ended:.0f} s in; see {self.keep_screenshot(rect)}")
        # The request starts with the window's first frame, a moment before it was seen drawn.
        self.assertGreater(ended, CATALOG_DEADLINE - 15, "the catalog request ended before its deadline")

        # A time-out, as the transport reports it: the connection's sentence (about 3.7 times as
        # wide as the Try again button below it), not the damaged data's (2.4 times).
        error = catalog_error(self.shot(rect))
        self.assertIsNotNone(error, f"no error text with Try again; see {self.keep_screenshot(rect)}")
        text, (x, y, width) = error
        self.assertGreater(text, 3.1 * width, f"not the connection's error; see {self.keep_screenshot(rect)}")
        self.assertEqual(sorted(p.name for p in self.data_folder.glob("catalog*")), [])

        # Try again with the service well again: the catalog comes up.
        control("/reset", {})
        self.click(rect, x, y)
        self.assertTrue(wait_for(lambda: grid_state(self.shot(rect))[0] == "cards", WINDOW_TIMEOUT, interval=0.2),
                        f"Try again did not bring up the catalog; see {self.keep_screenshot(rect)}")
        self.close_and_expect_prompt_exit(handle, session, files)
