"""Pointer and focus input sent in one batch, as tablets, remote desktops and scripted input send
it, on either target: the cases, shared by pointer_linux_test.py and pointer_windows_test.py,
which start the program on the demo's session, find its window and tell its exit code.

Every case sends its input as one xdotool command, so that the X server delivers the move, the
button and the key together and the program meets them in one batch. What the input did is read
where its effect shows: favourites.json after a Ctrl+D (which marks the selected texture), or the
exit code and result.json after a double-click."""

import json
import math
import os
import pathlib
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools" / "demo"))
import demo_session  # noqa: E402
import desktop  # noqa: E402
from e2e_support import wait_for  # noqa: E402

CATALOG = pathlib.Path(os.environ.get("VELVRA_DEMO_CATALOG", ROOT / "build" / "linux" / "fixtures" / "demo"))
# Generous: the sanitizer build and Wine on two busy cores start and draw several times slower.
READY_TIMEOUT = 60
CHANGE_TIMEOUT = 15
EXIT_TIMEOUT = 60

CLICK_ROUNDS = 20
FOCUS_ROUNDS = 20
# From the second start on, the pointer comes back to the spot where it left the window (the last
# start's card), which a window that only follows moves takes for no move at all.
DOUBLE_CLICK_STARTS = 2
# Cards in the grid's first two rows, visited in turn; each click goes to one that is neither the
# selection nor the card the pointer is on, so a lost click always shows and the pointer always
# moves onto the card in the same batch.
CLICKED_CARDS = [1, 5, 3, 7]
# A stored texture, so that its double-click applies without a download.
DOUBLE_CLICKED_CARD = 4
# Ctrl+D as a hand presses it, D let go before Ctrl (xdotool's own "key ctrl+d" lets Ctrl go first).
MARK = ("keydown", "ctrl", "key", "d", "keyup", "ctrl")


def grid_layout(width, s):
    """(columns, card width, card height) for a grid of that width, as the grid lays its cards out."""
    gap, minimum = 10 * s, 178 * s
    columns = max(1, int((width + gap) / (minimum + gap)))
    card_width = math.floor((width - (columns - 1) * gap) / columns)
    return columns, card_width, 62 * s + math.floor((card_width - 12 * s) * 9 / 16)


def card_centre(client, index, count, s=1.0):
    """The screen point in the middle of card index's picture, in a client area (left, top,
    width, height) whose grid of count cards is scrolled to its top: the sidebar (180) and the
    preview column (400) beside the grid, its panel's padding (12 by 10), under the header (40 and
    a gap of 6) and the search row (a 15-point font with 5 of padding, and 6 below)."""
    left, top, width, height = client
    grid_left = left + (180 + 12) * s
    grid_top = top + (40 + 6 + 10 + 25 + 6) * s
    grid_width = width - (180 + 400 + 2 * 12) * s
    view_height = height - (40 + 6 + 52) * s - (10 + 25 + 6 + 10) * s
    columns, card_width, card_height = grid_layout(grid_width, s)
    rows = -(-count // columns)
    if rows * (card_height + 10 * s) - 10 * s > view_height:
        # The grid's scroll bar takes its width.
        columns, card_width, card_height = grid_layout(grid_width - 12 * s, s)
    x = grid_left + (index % columns) * (card_width + 10 * s) + card_width / 2
    y = grid_top + (index // columns) * (card_height + 10 * s) + 6 * s + (card_height - 62 * s) / 2
    return round(x), round(y)


def read_favourites(path):
    """The ids in favourites.json; empty without the file, None while it cannot be read whole."""
    try:
        return frozenset(json.loads(pathlib.Path(path).read_bytes())["ids"])
    except FileNotFoundError:
        return frozenset()
    except (OSError, ValueError, KeyError, TypeError):
        return None


def toggled_by(path, act, timeout=CHANGE_TIMEOUT):
    """The ids act() marked or unmarked in favourites.json: the first change of the file after it;
    an empty set when the file did not change within the timeout."""
    def read(wanted):
        ids = read_favourites(path)
        return (ids,) if ids is not None and wanted(ids) else None
    before = wait_for(lambda: read(lambda ids: True), timeout)[0]
    act()
    after = wait_for(lambda: read(lambda ids: ids != before), timeout, interval=0.02)
    return set() if after is None else set(before ^ after[0])


class PointerCases:
    """The cases, for a target class that provides:
        open(name)        the program on a fresh demo session with a data folder of its own, its
                          catalog in and its thumbnails drawn, with the keyboard focus; a handle
                          with env, window (the X window), client (left, top, width, height),
                          velvra (the data folder) and session
        close(handle)     ends it unless it has ended, its window gone
        alive(handle)     whether it still runs
        exit_code(handle) its exit code once it ends by itself (a failure if it does not)
    The batched clicks and the focus share one program, started by whichever case comes first."""

    shared = None

    def shared_program(self):
        cls = type(self)
        if cls.shared is None or not self.alive(cls.shared):
            cls.shared = self.open("shared")
            cls.addClassCleanup(self.close, cls.shared)
        return cls.shared

    def end_shared_program(self):
        cls = type(self)
        if cls.shared is not None:
            self.close(cls.shared)
            cls.shared = None

    def catalog(self):
        return demo_session.read_catalog(CATALOG)

    def select_first_card(self, program):
        """Home: the first card is selected and the grid is at its top, where card_centre points."""
        for _ in range(3):
            # A key that arrives while the focus is still on its way can be lost; Home is sent
            # again until it shows.
            if desktop.changes_screen(program.env, program.window, lambda: desktop.press(program.env, "Home")):
                return
            desktop.focus(program.env, program.window)
        self.fail("Home changed nothing in the window")

    def test_move_and_click_in_one_batch_select_the_card_under_the_pointer(self):
        program = self.shared_program()
        catalog = self.catalog()
        self.select_first_card(program)
        favourites = program.velvra / "favourites.json"
        selected, under_pointer = catalog[0]["id"], None
        outcomes = []
        for round_ in range(CLICK_ROUNDS):
            turn = [CLICKED_CARDS[(round_ + k) % len(CLICKED_CARDS)] for k in range(len(CLICKED_CARDS))]
            card = next(c for c in turn if catalog[c]["id"] != selected and c != under_pointer)
            x, y = card_centre(program.client, card, len(catalog))
            toggled = toggled_by(favourites,
                                 lambda: desktop.xdotool(program.env, "mousemove", x, y, "click", 1, *MARK))
            outcomes.append((catalog[card]["id"], toggled))
            under_pointer = card
            # Ctrl+D marks the selection, whichever card it is on.
            if len(toggled) == 1:
                selected = next(iter(toggled))
        hits = sum(toggled == {wanted} for wanted, toggled in outcomes)
        self.assertEqual(hits, CLICK_ROUNDS,
                         f"{hits} of {CLICK_ROUNDS} clicks selected their card; (clicked, marked): {outcomes}")

    def test_key_sent_at_once_after_the_focus_acts(self):
        program = self.shared_program()
        favourites = program.velvra / "favourites.json"
        outcomes = []
        for _ in range(FOCUS_ROUNDS):
            desktop.unfocus(program.env)
            # Long enough for the window to have taken the loss of the focus in.
            time.sleep(0.3)
            outcomes.append(toggled_by(favourites, lambda: (desktop.focus(program.env, program.window),
                                                            desktop.xdotool(program.env, *MARK))))
        acted = sum(len(toggled) == 1 for toggled in outcomes)
        self.assertEqual(acted, FOCUS_ROUNDS, f"{acted} of {FOCUS_ROUNDS} keys acted; marked: {outcomes}")

    def test_move_and_double_click_in_one_batch_apply_the_card(self):
        # Its own starts: applying ends the program.
        self.end_shared_program()
        catalog = self.catalog()
        wanted = catalog[DOUBLE_CLICKED_CARD]["id"]
        self.assertIn(wanted, demo_session.STORED)
        for start in range(DOUBLE_CLICK_STARTS):
            with self.subTest(start=start):
                program = self.open(f"double_click_{start}")
                self.addCleanup(self.close, program)
                self.select_first_card(program)
                x, y = card_centre(program.client, DOUBLE_CLICKED_CARD, len(catalog))
                desktop.xdotool(program.env, "mousemove", x, y, "click", "--repeat", 2, "--delay", 40, 1)
                self.assertEqual(self.exit_code(program), 0)
                result = program.session / "result.json"
                self.assertTrue(result.is_file(), "no result.json")
                self.assertEqual(result.read_bytes(), demo_session.expected_result(catalog, wanted))
                self.close(program)
