"""Minimising and restoring the Windows build's window under Wine, watched through the frame
loop's own account (window properties that window_probe reads): frames presented, presents the
system called occluded, swap-chain resizes and the buffers' size. Under Wine only a minimised
window's presents are occluded (not a covered one's), and a minimised window's client area is
0 x 0, so its size message could not cause a resize even if it were not skipped.

Environment: as startup_windows_test.py."""

import pathlib
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from e2e_support import wait_for  # noqa: E402
from startup_windows_test import PROBE, WineDesktop  # noqa: E402

# The loop sleeps 50 ms after each present the system calls occluded.
OCCLUDED_SLEEP_MS = 50
# About a second of them.
WATCH_FRAMES = 20


class MinimiseTest(WineDesktop):
    def loop(self, predicate, what, timeout=30):
        """The probe's view once predicate(view) holds."""
        seen = []

        def check():
            seen.append(self.window())
            return seen[-1] if predicate(seen[-1]) else None

        view = wait_for(check, timeout=timeout, interval=0.05)
        self.assertIsNotNone(view, f"{what}; last seen: {seen[-1] if seen else None}")
        return view

    def client_size(self, view):
        left, top, right, bottom = view["client"]
        return [right - left, bottom - top]

    def test_minimised_the_loop_idles_without_resizing_and_restored_it_resizes(self):
        program = self.launch()
        before = self.outer(self.visible_window())
        shown = self.loop(lambda v: v["frames"] > 0 and v["buffers"] == self.client_size(v),
                          "the buffers never matched the client area")

        self.assertIn('"minimised":true', self.wine_run(PROBE, "minimise"))
        first = self.loop(lambda v: v["iconic"] and v["occluded"] > 0, "minimised, and no present was occluded")
        last = self.loop(lambda v: v["frames"] >= first["frames"] + WATCH_FRAMES, "the loop stopped while minimised")
        self.assertTrue(last["iconic"])
        # Each occluded present is followed by its sleep, however loaded the machine: frames can
        # only be fewer than the clock allows, never more (a tenth off for a sleep ending early).
        frames = last["frames"] - first["frames"]
        elapsed_ms = last["ticks"][1] - first["ticks"][0]
        self.assertLessEqual(frames, elapsed_ms // (OCCLUDED_SLEEP_MS * 9 // 10) + 2,
                             f"{frames} frames in {elapsed_ms} ms: the loop did not idle while minimised")
        self.assertEqual(last["occluded"] - first["occluded"], frames, "a present while minimised was not occluded")
        self.assertEqual(last["resizes"], shown["resizes"], "the buffers were resized while minimised")
        self.assertEqual(last["buffers"], shown["buffers"], "the buffers lost the restored size")

        self.assertIn('"restored":true', self.wine_run(PROBE, "restore"))
        restored = self.loop(lambda v: not v["iconic"] and v["resizes"] > last["resizes"]
                             and v["buffers"] == self.client_size(v), "not resized to the restored client area")
        self.assertEqual(self.outer(restored), before)
        self.assert_painted("minimise_restored")
        self.close_and_expect_exit_0(program)


if __name__ == "__main__":
    unittest.main(verbosity=2)
