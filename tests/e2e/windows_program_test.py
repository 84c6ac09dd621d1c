"""kavet.exe under wine on two displays, with the web-view runtime's registry value set in the prefix:
"main" opens maximised on the first display with the program's icon; "customer-screen" opens on the
second display, at its corner, maximised; it closes after the second display is detached and comes
back after it is attached; a second kavet.exe hands over, ends with status 0 and brings "main" to the
front; the log file under the prefix's local application-data folder holds the same lines as standard
output. Runs with `--program kavet.exe --probe kavet_probe.exe`."""

import os
import re
import unittest

import testbed
import wine_bed
from testbed import wait_for
from wine_bed import WineBed

MAIN_TITLE = "Kavet v1.0.7"
CUSTOMER_TITLE = "Kavet Customer Screen"
FIRST, SECOND = r"\\.\DISPLAY1", r"\\.\DISPLAY2"
# The display watcher looks every 3 seconds; a reaction is awaited one period plus the probe's own lag.
REACTION = 3.0 + 2.0
OPENING = '[kavet][INFO] second display detected; opening customer screen on Some("\\\\\\\\.\\\\DISPLAY2")'
PLACED = re.compile(r'\[kavet\]\[INFO\] customer screen placed at PhysicalPosition \{ x: (-?\d+), y: (-?\d+) \} '
                    r'on monitor Some\("\\\\\\\\.\\\\DISPLAY2"\)$')
ICON_PNG = os.path.join(testbed.ROOT, "icons", "32x32.png")


class WindowsProgram(unittest.TestCase):
    def test_windows_displays_hand_over_and_log(self):
        with WineBed(displays=2) as wine:
            self.wine = wine
            wine.set_runtime_version("120.0.2210.91")
            monitors = wine.probe("monitors")
            self.assertEqual([m["name"] for m in monitors], [FIRST, SECOND], monitors)
            second_corner = monitors[1]["rect"][:2]

            prog = wine.spawn([wine_bed.PROGRAM])
            self.addCleanup(lambda: self.assertNotIn("panicked", prog.stderr()))
            self.check_main(wine)
            self.check_customer_screen(wine, prog, second_corner, placements=1)

            wine.bed.detach()
            wait_for(lambda: wine.window(CUSTOMER_TITLE) is None, REACTION, "the customer window to close")
            wine.bed.attach()
            self.check_customer_screen(wine, prog, second_corner, placements=2)

            self.check_second_start(wine, prog)
            self.check_log(wine, prog)

    def check_main(self, wine):
        main = wine.wait_window(MAIN_TITLE, 60, "the main window, maximised",
                                check=lambda w: w["maximized"])
        self.assertEqual(main["monitor"], FIRST, main)
        # The window's icon is the default window icon, which is the 32 × 32 image of the icon group 32512.
        # wine hands the icon to the X server, where it is read back.
        listing = wine.bed.wmctrl("-l").splitlines()
        win = int([line for line in listing if line.endswith(" " + MAIN_TITLE)][0].split()[0], 16)
        icons = {(w, h): testbed.argb_to_rgba(c) for w, h, c in wine.bed.net_wm_icon(win)}
        group = wine.probe("resource-icon", "Z:" + wine_bed.PROGRAM.replace("/", "\\"))
        width, height, pixels = testbed.png_rgba(ICON_PNG)
        self.assertEqual(icons.get((width, height)), pixels)
        self.assertEqual(bytes.fromhex(group["rgba"]), pixels)

    def check_customer_screen(self, wine, prog, corner, placements):
        wait_for(lambda: len(prog.lines()) and len([l for l in prog.lines() if PLACED.search(l)]) >= placements,
                 REACTION + 5, f"placement record number {placements}", interval=0.2)
        customer = wine.wait_window(CUSTOMER_TITLE, 10, "the customer window, maximised",
                                    check=lambda w: w["maximized"])
        self.assertEqual(customer["monitor"], SECOND, customer)
        self.assertEqual(len([l for l in prog.lines() if l.endswith(OPENING)]), placements, prog.stdout())
        placed = [PLACED.search(l) for l in prog.lines() if PLACED.search(l)][-1]
        # The maximised window's outer corner is the display's corner, less the frame that lies outside it.
        x, y = int(placed.group(1)), int(placed.group(2))
        self.assertEqual((x, y), tuple(customer["rect"][:2]))
        self.assertTrue(0 <= corner[0] - x <= 16 and 0 <= corner[1] - y <= 16, (x, y, corner))

    def check_second_start(self, wine, prog):
        # The customer window took the focus after its placement: "main" is behind it.
        wait_for(lambda: not wine.window(MAIN_TITLE)["front"], 10, "the main window behind the customer window")
        second = wine.spawn([wine_bed.PROGRAM, "--from-second-start"])
        self.assertEqual(second.wait_exit(60), 0, second.stderr())
        self.assertEqual(second.stdout(), "")
        wait_for(lambda: wine.window(MAIN_TITLE)["front"], 10, "the main window in front")
        self.assertIsNone(prog.proc.poll(), "the first instance runs on")

    def check_log(self, wine, prog):
        path = os.path.join(wine.local_app_data(), "com.kavet", "logs", "Kavet.log")
        def read():
            with open(path, "rb") as f:
                return f.read()
        # Each record reaches standard output first and the file right after it.
        wait_for(lambda: read().decode().splitlines() == prog.lines(), 5, "the same lines in the file as on stdout")
        self.assertNotIn(b"\r", read())
        self.assertTrue(prog.lines(), "the program has logged")


if __name__ == "__main__":
    wine_bed.wine_args()
    unittest.main(verbosity=2)
