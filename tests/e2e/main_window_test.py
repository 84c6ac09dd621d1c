"""The window "main" on a real X server: its size and minimum size, the exit status when the user
closes it, and the start without a display. Runs the program given with --program (the shell, or the framework's test program)."""

import unittest

import testbed
from testbed import TestBed, wait_for

MAXIMIZED = {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}


class MainWindow(unittest.TestCase):
    def test_size_limits_and_close(self):
        with TestBed(displays=1) as bed:
            prog = bed.spawn([testbed.PROGRAM])
            win = bed.wait_window(prog.pid)
            self.assertEqual(len(bed.windows_of(prog.pid)), 1, "exactly one window opens")
            # The shell maximises "main" at start: its configured size is the restored one.
            if MAXIMIZED & bed.net_wm_state(win):
                bed.wmctrl("-i", "-r", hex(win), "-b", "remove,maximized_vert,maximized_horz")
            size = lambda: bed.geometry(win)[2:]
            wait_for(lambda: size() == (1024, 768), 10, "the inner size 1024 x 768")

            # Smaller than the minimum: the window stops at 800 x 600.
            bed.xdotool("windowsize", win, 400, 300)
            wait_for(lambda: size() != (1024, 768), 10, "the window to react to a smaller size")
            wait_for(lambda: size() == (800, 600), 10, "the minimum inner size 800 x 600")
            # It can still grow and shrink above the minimum.
            bed.xdotool("windowsize", win, 900, 700)
            wait_for(lambda: size() == (900, 700), 10, "the inner size 900 x 700")
            bed.xdotool("windowsize", win, 900, 100)
            wait_for(lambda: size() == (900, 600), 10, "the minimum height kept with a wider window")

            # A user's close of the last window ends the process with status 0.
            bed.wmctrl("-i", "-c", hex(win))
            self.assertEqual(prog.wait_exit(15), 0, prog.stderr())

    def test_without_a_display_the_start_fails_with_status_101_and_says_why(self):
        with TestBed(displays=1) as bed:
            env = bed.env()
            del env["DISPLAY"]
            prog = bed.spawn([testbed.PROGRAM], env=env)
            self.assertEqual(prog.wait_exit(30), 101)
            self.assertIn("cannot open a display (DISPLAY is not set)", prog.stderr())


if __name__ == "__main__":
    testbed.run_tests()
