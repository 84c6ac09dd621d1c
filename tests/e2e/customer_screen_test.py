"""The customer window of the real program on two real displays: it opens on the second display and ends
maximised there, closes when that display is detached, comes back when it is attached again or when the
user closes it, and keeps the process alive when "main" is closed. Runs the program given with --program
(the shell).

The display watcher runs the check every 3 seconds, so each reaction is awaited for one period plus a
second: a close until the window is gone, an opening until its record is written (the web view of the
new window may then take longer to appear on a busy machine)."""

import re
import time
import unittest

import testbed
from testbed import TestBed, holds_for, wait_for

TITLE = "Kavet Customer Screen"
MAIN_TITLE_PREFIX = "Kavet v"
DUMMY1 = (1920, 0, 1280, 1024)  # x, y, width, height of the second display on the test bed
MAXIMIZED = {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}
POLL_PERIOD = 3.0
REACTION = POLL_PERIOD + 1.0
# The web engine frees a closed window's script runtime a few seconds after the close; a sanitizer build
# that finds a fault there ends the program. Each close is followed by this long a wait that it runs on.
LATE_REPORT = 6.0

OPENING = "[kavet][INFO] second display detected; opening customer screen on "
PLACED = "[kavet][INFO] customer screen placed at "
# The position and display in this record are the window's after maximising: the second display's corner.
PLACED_FORM = re.compile(r'customer screen placed at PhysicalPosition \{ x: 1920, y: 0 \} on monitor Some\("DUMMY1"\)$')


def records(prog, text):
    return [line for line in prog.lines() if text in line]


def inside(inner, outer):
    x, y, width, height = inner
    ox, oy, owidth, oheight = outer
    return ox <= x and oy <= y and x + width <= ox + owidth and y + height <= oy + oheight


class CustomerScreen(unittest.TestCase):
    def customer_windows(self):
        return [win for win in self.bed.windows_of(self.prog.pid) if self.bed.net_wm_name(win) == TITLE]

    def main_window(self):
        for win in self.bed.windows_of(self.prog.pid):
            if (self.bed.net_wm_name(win) or "").startswith(MAIN_TITLE_PREFIX):
                return win
        return None

    def running(self):
        return self.prog.proc.poll() is None

    def assert_runs_on(self):
        holds_for(self.running, LATE_REPORT, "the program runs on after a window closed")

    def start(self, bed):
        self.bed = bed
        self.prog = bed.spawn([testbed.PROGRAM])
        self.addCleanup(lambda: self.assertNotIn("panicked", self.prog.stderr()))
        return self.wait_placed(placements=1, timeout=30)

    def wait_opening(self, openings):
        wait_for(lambda: len(records(self.prog, OPENING)) >= openings, REACTION, f"opening record number {openings}")

    def wait_placed(self, placements, timeout):
        """The customer window after its `placements`-th placement: one window, maximised inside DUMMY1."""
        wait_for(lambda: len(records(self.prog, PLACED)) >= placements, timeout,
                 f"placement record number {placements}")
        win = wait_for(lambda: (wins := self.customer_windows()) and wins[0], 5, "the customer window")
        wait_for(lambda: MAXIMIZED <= self.bed.net_wm_state(win), 10, "the customer window maximised")
        wait_for(lambda: inside(self.bed.geometry(win), DUMMY1), 10, "the customer window inside DUMMY1")
        self.assertEqual(self.customer_windows(), [win])
        return win

    def assert_records(self, count):
        opening, placed = records(self.prog, OPENING), records(self.prog, PLACED)
        self.assertEqual(len(opening), count, "\n".join(opening))
        self.assertEqual(len(placed), count, "\n".join(placed))
        for line in opening:
            self.assertTrue(line.endswith(OPENING + 'Some("DUMMY1")'), line)
        for line in placed:
            self.assertRegex(line, PLACED_FORM)
        lines = self.prog.lines()
        for opened, placed_line in zip(opening, placed):
            self.assertLess(lines.index(opened), lines.index(placed_line), "opened before placed")

    def test_opens_once_on_the_second_display_and_ends_maximised_there(self):
        with TestBed(displays=2) as bed:
            win = self.start(bed)
            main = self.main_window()
            self.assertIsNotNone(main)
            self.assertFalse(inside(bed.geometry(main), DUMMY1), "the main window stays on the first display")
            # The setup hook's check and the watcher's first ticks find the window and leave it alone.
            holds_for(lambda: self.customer_windows() == [win], POLL_PERIOD + 0.5, "one customer window")
            self.assert_records(1)

    def test_closes_when_the_display_is_detached_and_opens_again_when_attached(self):
        with TestBed(displays=2) as bed:
            first = self.start(bed)
            bed.detach()
            wait_for(lambda: not self.customer_windows(), REACTION, "the customer window closed after detach")
            self.assert_runs_on()
            self.assertIsNotNone(self.main_window())

            bed.attach()
            self.wait_opening(2)
            second = self.wait_placed(placements=2, timeout=10)
            self.assertNotEqual(second, first)
            self.assert_records(2)

    def test_a_customer_window_closed_by_the_user_comes_back(self):
        with TestBed(displays=2) as bed:
            first = self.start(bed)
            bed.wmctrl("-c", TITLE)
            self.wait_opening(2)
            second = self.wait_placed(placements=2, timeout=10)
            self.assertNotEqual(second, first)
            self.assert_records(2)
            self.assert_runs_on()

    def test_closing_main_keeps_the_process_until_the_customer_window_closes(self):
        with TestBed(displays=2) as bed:
            customer = self.start(bed)
            bed.wmctrl("-i", "-c", hex(self.main_window()))
            wait_for(lambda: self.main_window() is None, 5, "the main window closed")
            # Without "main" every check returns at once: the customer window stays, whatever the displays.
            alive = lambda: self.running() and self.customer_windows() == [customer]
            holds_for(alive, POLL_PERIOD + 0.5, "the process and its customer window with two displays")
            bed.detach()
            holds_for(alive, POLL_PERIOD + 0.5, "the process and its customer window with one display")

            bed.wmctrl("-i", "-c", hex(customer))
            self.assertEqual(self.prog.wait_exit(15), 0, self.prog.stderr())
            self.assert_records(1)


if __name__ == "__main__":
    testbed.run_tests()
