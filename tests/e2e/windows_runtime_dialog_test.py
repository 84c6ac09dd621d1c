"""kavet.exe in a fresh wine prefix, where the web-view runtime is not installed: the error dialog is
shown, found by its title, its text read, and dismissed once with OK and once with the close box; each
time the program then ends with status 101 after the start-up panic, and no other window has opened.
Runs with `--program kavet.exe --probe kavet_probe.exe`."""

import unittest

import wine_bed
from testbed import wait_for
from wine_bed import WineBed

HAND_OVER_CLASS = "com.kavet-sic"
DOWNLOAD_URL = "https://developer.microsoft.com/en-us/microsoft-edge/webview2/"
TEXT = ("Could not find the WebView2 Runtime.\n\n"
        f'Make sure it is installed or download it from <A href="{DOWNLOAD_URL}">{DOWNLOAD_URL}</A>\n\n'
        "You may have it installed on another user account, but it is not available for this one.")


class MissingRuntime(unittest.TestCase):
    def dismissed_with(self, how):
        with WineBed(displays=1) as wine:
            prog = wine.spawn([wine_bed.PROGRAM])
            wait_for(lambda: wine.window("Error"), 60, "the dialog titled Error", interval=0.2)
            dialog = wine.probe("dialog", "Error")
            self.assertEqual(dialog["text"], TEXT)
            self.assertEqual(dialog["buttons"], 1)
            # The hand-over window of the single-instance facility exists from the facilities'
            # start on; it has the visible style but no size and is never seen, so it is not counted.
            visible = [w for w in wine.probe("windows") if w["class"] != HAND_OVER_CLASS]
            self.assertEqual([w["title"] for w in visible], ["Error"], visible)
            self.assertIsNone(prog.proc.poll(), "the program waits for the dialog")

            wine.probe("dismiss", "Error", how)
            self.assertEqual(prog.wait_exit(30), 101, prog.stderr())
            self.assertIn("Failed to setup app: ", prog.stderr())
            self.assertIn("WebView2 Runtime", prog.stderr())
            self.assertEqual(prog.stdout(), "", "nothing is logged about a failed start")
            self.assertEqual(wine.probe("windows"), [])

    def test_ok_button_ends_the_start_with_101(self):
        self.dismissed_with("ok")

    def test_close_box_ends_the_start_with_101(self):
        self.dismissed_with("close")


if __name__ == "__main__":
    wine_bed.wine_args()
    unittest.main(verbosity=2)
