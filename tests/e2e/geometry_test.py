"""Window operations of the GTK backend on two real displays, driven from a worker thread of the
framework's test program (so every setter is queued and every query waits for the main thread):
the display list in physical pixels, a second window moved, sized and maximised on the second display,
the display holding it, focus, title and decorations, displays detached and attached at run time, and
closes. Also checks that the test bed stops exactly what it started."""

import json
import os
import unittest

import testbed
from testbed import TestBed, wait_for

DUMMY0 = {"name": "DUMMY0", "x": 0, "y": 0, "width": 1920, "height": 1080,
          "work_area": [0, 0, 1920, 1080], "scale_factor": 1.0}
DUMMY1 = {"name": "DUMMY1", "x": 1920, "y": 0, "width": 1280, "height": 1024,
          "work_area": [1920, 0, 1280, 1024], "scale_factor": 1.0}
MAXIMIZED = {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}


def running(pid):
    """True while the process exists and has not ended (an ended one may wait as a zombie to be reaped)."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


class Geometry(unittest.TestCase):
    def ask(self, line):
        self.prog.send(line)
        answer = self.prog.wait_line("ANSWER ", timeout=10).split(" ", 2)
        self.assertEqual(answer[1], "ok", f"{line}: {answer[2]}")
        return json.loads(answer[2])

    def test_two_displays(self):
        with TestBed(displays=2) as bed:
            self.prog = prog = bed.spawn([testbed.PROGRAM])
            prog.wait_line("READY")
            main = bed.wait_window(prog.pid, title="Kavet")
            self.assertEqual(self.ask("monitors"), [DUMMY0, DUMMY1])
            self.assertEqual(self.ask("display main"), DUMMY0)

            self.ask("open second kavet://localhost/frame.html Second window")
            second = bed.wait_window(prog.pid, title="Second window")
            # Queued in call order; the two queries are answered after the setters have run.
            for line in ["move second 1920 0", "resize second 1000 700"]:
                self.ask(line)
            wait_for(lambda: bed.geometry(second)[2:] == (1000, 700), 10, "the inner size 1000 x 700")
            left, _, top, _ = bed.frame_extents(second)
            wait_for(lambda: bed.geometry(second)[:2] == (1920 + left, top), 10, "the frame at 1920, 0")
            self.assertEqual(self.ask("outer second"), [1920, 0])
            self.assertEqual(self.ask("display second"), DUMMY1)

            self.ask("maximize second")
            wait_for(lambda: MAXIMIZED <= bed.net_wm_state(second), 10, "the second window maximised")
            self.assertEqual(self.ask("display second"), DUMMY1, "maximised on the display that holds it")

            # Focus moves to a window that is not in front; the main window takes it back.
            active = lambda: int(bed.run("xprop", "-root", "_NET_ACTIVE_WINDOW").split()[-1], 16)
            self.ask("focus main")
            wait_for(lambda: active() == main, 10, "the main window in front")
            self.ask("focus second")
            wait_for(lambda: active() == second, 10, "the second window in front")

            self.ask("title main Renamed ü")
            wait_for(lambda: bed.net_wm_name(main) == "Renamed ü", 10, "the new title")
            self.ask("decorations main off")
            wait_for(lambda: bed.frame_extents(main) == (0, 0, 0, 0), 10, "no frame")
            self.ask("decorations main on")
            wait_for(lambda: bed.frame_extents(main) != (0, 0, 0, 0), 10, "the frame back")

            bed.detach()
            wait_for(lambda: self.ask("monitors") == [DUMMY0], 10, "one display after the detach")
            bed.attach()
            wait_for(lambda: self.ask("monitors") == [DUMMY0, DUMMY1], 10, "two displays after the attach")

            # Closing one of two windows keeps the program; closing the last ends it with status 0.
            self.ask("close second")
            wait_for(lambda: bed.windows_of(prog.pid) == [main], 10, "the second window gone")
            self.prog.send("display second")
            self.assertEqual(prog.wait_line("ANSWER "), "ANSWER error no window second")
            prog.send("close main")  # the process may end before it answers
            self.assertEqual(prog.wait_exit(15), 0, prog.stderr())

            with open(os.path.join(bed.dir, "pids")) as started:
                pids = [int(line.split()[0]) for line in started]
        for pid in pids:
            self.assertFalse(running(pid), f"process {pid} of the test bed still runs")

    def test_physical_pixels_at_scale_two(self):
        with TestBed(displays=2) as bed:
            self.prog = prog = bed.spawn([testbed.PROGRAM], env=dict(bed.env(), GDK_SCALE="2"))
            prog.wait_line("READY")
            scaled = lambda d: dict(d, scale_factor=2.0)
            self.assertEqual(self.ask("monitors"), [scaled(DUMMY0), scaled(DUMMY1)])
            # (The main window, 2048 x 1536 physical pixels at this scale, is cut to the display by openbox.)
            self.ask("open second kavet://localhost/frame.html Second window")
            second = bed.wait_window(prog.pid, title="Second window")
            self.ask("move second 1920 0")
            self.ask("resize second 1000 700")
            wait_for(lambda: bed.geometry(second)[2:] == (1000, 700), 10, "the inner size 1000 x 700 physical")
            wait_for(lambda: self.ask("outer second") == [1920, 0], 10, "the frame at 1920, 0 physical")
            self.assertEqual(self.ask("display second"), scaled(DUMMY1))
            prog.send("exit 0")  # the process may end before it answers
            self.assertEqual(prog.wait_exit(15), 0, prog.stderr())


if __name__ == "__main__":
    testbed.run_tests()
