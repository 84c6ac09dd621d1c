"""The real program's window "main" after start-up: titled with the version, decorated by the window
manager, maximised, and carrying the compiled-in icon, the same image as icons/32x32.png."""

import os
import re

import testbed
from testbed import PROGRAM_START_TIMEOUT, ROOT, argb_to_rgba, png_rgba, wait_for

TITLE = "Kavet v1.0.7"
MAXIMIZED = {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}


class SetupHookTest(testbed.OneBedPerClass):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        try:
            cls.program = cls.bed.spawn([testbed.PROGRAM])
            cls.win = cls.bed.wait_window(cls.program.pid, timeout=PROGRAM_START_TIMEOUT)
        except BaseException:
            super().tearDownClass()
            raise

    def test_main_is_titled_decorated_and_maximised(self):
        self.assertEqual(self.bed.windows_of(self.program.pid), [self.win], "one window opens")
        wait_for(lambda: self.bed.net_wm_name(self.win) == TITLE, 10, f"the title {TITLE!r}")
        wait_for(lambda: MAXIMIZED <= self.bed.net_wm_state(self.win), 10, "the window maximised")

        # Decorated: the window manager draws a title bar, and the program asks for no undecorated frame.
        left, right, top, bottom = self.bed.frame_extents(self.win)
        self.assertGreater(top, 0, "a title bar from the window manager")
        hints = re.findall(r"0x[0-9a-fA-F]+", self.bed.xprop(self.win, "_MOTIF_WM_HINTS"))
        if hints:
            flags, decorations = int(hints[0], 16), int(hints[2], 16)
            self.assertFalse(flags & 2 and decorations == 0, f"_MOTIF_WM_HINTS asks for no decorations: {hints}")

    def test_main_carries_the_compiled_in_icon(self):
        width, height, expected = png_rgba(os.path.join(ROOT, "icons", "32x32.png"))
        self.assertEqual((width, height, len(expected)), (32, 32, 4096))
        icons = wait_for(lambda: self.bed.net_wm_icon(self.win), 10, "_NET_WM_ICON on the window")
        sizes = [(w, h) for w, h, _ in icons]
        self.assertIn((32, 32), sizes)
        pixels = next(p for w, h, p in icons if (w, h) == (32, 32))
        got = argb_to_rgba(pixels)
        if got != expected:
            differ = [i // 4 for i in range(0, 4096, 4) if got[i:i + 4] != expected[i:i + 4]]
            self.fail(f"{len(differ)} of 1024 pixels differ, first at (x, y) = "
                      f"({differ[0] % 32}, {differ[0] // 32}): {got[differ[0] * 4:differ[0] * 4 + 4].hex()} "
                      f"instead of {expected[differ[0] * 4:differ[0] * 4 + 4].hex()}")


if __name__ == "__main__":
    testbed.run_tests()
