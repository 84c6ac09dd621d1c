"""scripts/testbed on display numbers that its caller chooses: two test beds side by side, each on the
number asked for with its own outputs, a number already in use and numbers that are none refused with a
clear message, and the first free number when none is asked for.
    python3 testbed_test.py"""

import os
import subprocess
import unittest

from testbed import TESTBED, TestBed


def free_numbers(count):
    """Display numbers that no X server holds now, from a range far above the ones picked by default."""
    start = 5000 + os.getpid() % 4000
    numbers = []
    for n in range(start, start + 1000):
        if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"):
            numbers.append(n)
            if len(numbers) == count:
                return numbers
    raise AssertionError("no free display numbers")


def monitors(bed):
    return bed.run("xrandr", "--listmonitors").splitlines()[0]


class ChosenDisplay(unittest.TestCase):
    def test_two_beds_side_by_side_on_the_numbers_asked_for(self):
        first, second = free_numbers(2)
        with TestBed(displays=2, display=first) as one, TestBed(displays=1, display=second) as two:
            self.assertEqual((one.display, two.display), (f":{first}", f":{second}"))
            self.assertEqual(monitors(one), "Monitors: 2")
            self.assertEqual(monitors(two), "Monitors: 1")
            # A third bed on a number in use is refused, and the bed that holds it runs on.
            with self.assertRaisesRegex(RuntimeError, rf"display :{first} is in use by another X server"):
                TestBed(display=first).__enter__()
            self.assertEqual(monitors(one), "Monitors: 2")

    def test_numbers_that_are_none_are_refused_before_any_server_starts(self):
        for bad in ("x1", ":7", "-1", "10000", "7 -config /etc/passwd"):
            with self.subTest(display=bad):
                result = subprocess.run([TESTBED, "start", "--display", bad], capture_output=True, text=True,
                                        timeout=30)
                self.assertEqual(result.returncode, 1)
                self.assertIn(f"--display takes a display number from 0 to 9999 (got '{bad}')", result.stderr)
                self.assertEqual(result.stdout, "")

    def test_without_a_number_the_first_free_one(self):
        with TestBed() as bed:
            self.assertRegex(bed.display, r"^:\d+$")
            self.assertEqual(monitors(bed), "Monitors: 1")


if __name__ == "__main__":
    unittest.main(verbosity=2)
