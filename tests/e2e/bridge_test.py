"""The GTK backend's web view on a real X server, through the framework's test program: the start-up
scripts, the page-to-shell bridge with its answers and refusals, the embedded-asset scheme (a module
script with crossorigin), the window's title and icon, no menu bar, and zoom keys that do nothing."""

import json
import unittest

import testbed
from testbed import TestBed, wait_for


class Bridge(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.bed = TestBed(displays=1).__enter__()
        cls.addClassCleanup(cls.bed.__exit__, None, None, None)
        cls.prog = cls.bed.spawn([testbed.PROGRAM])
        cls.report = json.loads(cls.prog.wait_line("REPORT ", timeout=30)[len("REPORT "):])
        cls.win = cls.bed.wait_window(cls.prog.pid)

    def test_page_loads_from_the_asset_scheme_with_its_module_script(self):
        self.assertNotIn("crash", self.report)
        self.assertEqual(self.report["href"], "kavet://localhost/index.html")

    def test_start_up_scripts_run_in_order_in_the_top_frame_only(self):
        self.assertEqual(self.report["order"], ["api1", "api2"], "bridge first, then the page scripts in order")
        self.assertTrue(self.report["kept"], "the bridge object cannot be reassigned")
        self.assertFalse(self.report["frame_bridge"])
        self.assertIsNone(self.report["frame_order"])

    def test_answers_and_refusals(self):
        r = self.report
        page = "kavet://localhost/index.html"
        self.assertEqual(r["echo"], {"ok": True, "value": {"args": {"a": 1}, "window": "main", "url": page}})
        self.assertEqual(r["echo_default"]["value"]["args"], {}, "arguments default to an empty object")
        self.assertEqual(r["later"], {"ok": True, "value": {"b": 2}}, "an answer given on another thread")
        self.assertEqual(r["fail"], {"ok": False, "error": "nope"})
        self.assertEqual(r["unknown"], {"ok": False, "error": "Command nothing_here not found"})
        # The test program grants nothing: every facility command stops at the gate.
        self.assertEqual(r["plugin"], {"ok": False, "error": "Command plugin:nothing|x not allowed by ACL"})

    def test_a_wrong_key_is_dropped_with_one_line_naming_the_received_key(self):
        # The raw handler settles with no answer text at all (undefined drops out of the JSON).
        self.assertEqual(self.report["wrong_key"], {"ok": True})
        lines = [l for l in self.prog.stderr().splitlines() if "wrong invoke key" in l]
        self.assertEqual(lines, ['dropped a bridge call with a wrong invoke key: "wrong"'])

    def test_title_icon_and_no_menu_bar(self):
        self.assertEqual(self.bed.net_wm_name(self.win), "Kavet")
        icons = self.bed.net_wm_icon(self.win)
        self.assertTrue(icons, "the window has an icon")
        width, height, pixels = icons[0]
        self.assertEqual((width, height), (32, 32))
        # The test program's icon: red = 8 x column, green = 8 x row, blue 0x80, opaque.
        for x, y in [(0, 0), (31, 0), (0, 31), (5, 17)]:
            self.assertEqual(pixels[y * 32 + x], 0xff000000 | (x * 8) << 16 | (y * 8) << 8 | 0x80, (x, y))
        # The page fills the whole inner area: nothing (no menu bar) takes a part of it.
        self.assertEqual(self.report["inner"], [1024, 768])
        self.assertEqual(self.bed.geometry(self.win)[2:], (1024, 768))

    def test_zoom_keys_do_nothing(self):
        self.bed.xdotool("windowactivate", "--sync", self.win)
        for key in ["ctrl+plus", "ctrl+equal", "ctrl+KP_Add", "ctrl+minus", "ctrl+KP_Subtract", "ctrl+0", "x"]:
            self.bed.xdotool("key", "--clearmodifiers", key)
        report = json.loads(self.prog.wait_line("REPORT ", timeout=10)[len("REPORT "):])
        self.assertEqual(report, {"key": "x", "inner": [1024, 768], "ratio": 1})


if __name__ == "__main__":
    testbed.run_tests()
