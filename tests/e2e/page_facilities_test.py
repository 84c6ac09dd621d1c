"""The framework's page facilities on the real program, driven by a start page of its own in the window
"main" (page_facilities_page/), which writes each outcome to its console as "PAGE {json}":

- an event the page emits comes back to its own listener with its payload;
- an image from the program's icon PNG is 32 x 32 with the icon's 4,096 RGBA bytes, and once its id is
  closed, rgba on it fails with a clear error;
- a window menu bar set by the page shows above the page (screenshot), and a click on its item (xdotool)
  reaches the page as a menu event; the web view's position and size then leave the bar out;
- against the loopback release server, updater.check() finds the newer release and download reports
  Started, Progress and Finished with byte counts that add up to the package; a package whose signature
  fails rejects the page's download with the verification error.

The program is kavet_page_facilities, a test program of the build's test platform (update_cycle_rig.py).
The page runs once, at start; each test checks one of its outcomes.
"""

import json
import os
import re
import signal
import sys
import unittest

import testbed
from testbed import TestBed, wait_for
from update_cycle_rig import MANIFEST_PATH, Rig, flip_byte, variant_lock, write_zip

# WebKit's console form: "<script address>:<line>:<column>: CONSOLE LOG PAGE {json}".
PAGE_LINE = re.compile(r": CONSOLE \w+ PAGE (\{.*\})$")
PAGE_COLOUR = (255, 0, 255)  # the page's background (index.html)
ICON = os.path.join(testbed.ROOT, "icons", "32x32.png")


def read_ppm(path):
    """(width, height, pixel bytes) of a binary PPM (P6, 8 bits a channel)."""
    with open(path, "rb") as f:
        data = f.read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    if fields[0] != b"P6" or fields[3] != b"255":
        raise ValueError(f"{path} is no 8-bit binary PPM")
    return int(fields[1]), int(fields[2]), data[pos + 1:]


class PageFacilities(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Class clean-ups run in reverse order, also when a step here fails.
        cls._enter(variant_lock())
        cls.rig = rig = cls._enter(Rig())
        program = rig.build("kavet_page_facilities")

        payload = os.urandom(300 * 1024)  # arrives in several chunks
        good = write_zip(rig.path("good.zip"), [("payload.bin", payload)])
        bad = write_zip(rig.path("bad.zip"), [("payload.bin", payload)])
        bad_signature = rig.sign(bad)
        flip_byte(bad)
        cls.package_size = os.path.getsize(good)
        # Only the page's own targets: the shell's update cycle at start finds no package for itself.
        rig.serve({
            MANIFEST_PATH: rig.manifest("1.0.8", {"page-test": (rig.url("/good.zip"), rig.sign(good)),
                                                  "page-bad": (rig.url("/bad.zip"), bad_signature)}),
            "/good.zip": {"body_file": good, "headers": {"Content-Type": "application/zip"}},
            "/bad.zip": {"body_file": bad, "headers": {"Content-Type": "application/zip"}},
        })
        cls.bed = cls._enter(TestBed(displays=1))
        cls.prog = cls.bed.spawn([program])
        cls.win = cls.bed.wait_window(cls.prog.pid)

    @classmethod
    def _enter(cls, context):
        value = context.__enter__()
        cls.addClassCleanup(context.__exit__, None, None, None)
        return value

    def page_steps(self):
        # WebKit writes the console's lines to one of the program's two output streams.
        found = []
        for line in (self.prog.stdout() + "\n" + self.prog.stderr()).splitlines():
            match = PAGE_LINE.search(line)
            if match:
                found.append(json.loads(match.group(1)))
        return found

    def wait_step(self, name, timeout=60):
        def find():
            steps = [step for step in self.page_steps() if step["step"] == name]
            if steps:
                return steps[0]
            if self.prog.proc.poll() is not None:
                raise AssertionError(f"the program ended ({self.prog.proc.returncode}) before the page's {name!r}:\n"
                                     + self.prog.stdout() + "\n" + self.prog.stderr())
            return None
        return wait_for(find, timeout, f"the page's {name!r} outcome")

    def test_an_emitted_event_comes_back_to_the_pages_listener(self):
        self.assertEqual(self.wait_step("event"),
                         {"step": "event", "name": "page-test/echo", "payload": {"number": 7, "text": "ping"}})

    def test_the_icon_png_makes_a_32_by_32_image_that_fails_clearly_once_closed(self):
        step = self.wait_step("image")
        self.assertNotIn("error", step)
        width, height, pixels = testbed.png_rgba(ICON)
        self.assertEqual((width, height, len(pixels)), (32, 32, 4096))
        self.assertEqual(step["size"], {"width": 32, "height": 32})
        self.assertEqual(step["length"], 4096)
        self.assertEqual(bytes.fromhex(step["hex"]), pixels, "the image holds the icon's pixels")
        self.assertEqual(step["afterClose"],
                         {"error": f"resource id {step['rid']} is invalid: it was never made or has been closed"})

    def test_a_window_menu_set_by_the_page_shows_and_its_click_reaches_the_page(self):
        self.assertNotIn("error", self.wait_step("menu"))
        x, y, width, height = self.bed.geometry(self.win)
        middle = width // 2

        def bar_height():
            # The rows from the top of the window's client area down to the page's colour, in its middle.
            shot = os.path.join(self.bed.dir, "menu.ppm")
            self.bed.run("import", "-window", "root", "-depth", "8", shot)
            root_width, _, pixels = read_ppm(shot)
            rows = 0
            while rows < height:
                at = ((y + rows) * root_width + x + middle) * 3
                if tuple(pixels[at:at + 3]) == PAGE_COLOUR:
                    break
                rows += 1
            return rows if 10 <= rows <= 80 else None
        # A first run on a cold shader cache can take a while to paint the page.
        bar = wait_for(bar_height, 60, "a menu bar above the page in a screenshot")

        def click():
            self.bed.xdotool("windowactivate", "--sync", self.win)
            self.bed.xdotool("mousemove", "--sync", x + 30, y + bar // 2)
            # A menu bar takes a quick press and release as opening it for a choice to come, and a release a
            # moment after the press as the choice of the item under the pointer: hold the button a moment.
            self.bed.xdotool("mousedown", "1", "sleep", "0.6", "mouseup", "1")

        # On a busy machine a click that comes while the window is still settling can be lost, or leave the
        # bar open for a choice: close whatever it opened and click once more.
        for attempt in range(3):
            click()
            try:
                step = self.wait_step("menu-click", timeout=10)
                break
            except AssertionError:
                if attempt == 2:
                    raise
                self.bed.xdotool("key", "Escape")
        self.assertEqual(step, {"step": "menu-click", "payload": "page-test-ping"})

    def test_the_web_view_below_a_menu_bar_leaves_the_bar_out_of_its_position_and_size(self):
        step = self.wait_step("webview-geometry")
        self.assertNotIn("error", step)
        inner, position, size = step["inner"], step["position"], step["size"]
        self.assertEqual(position["x"], 0)
        self.assertTrue(10 <= position["y"] <= 80, position)  # the bar's height
        self.assertEqual((size["width"], size["height"]), (inner["width"], inner["height"] - position["y"]))

    def test_check_finds_the_newer_release_and_download_reports_every_byte(self):
        step = self.wait_step("update")
        self.assertNotIn("error", step)
        self.assertEqual((step["version"], step["currentVersion"]), ("1.0.8", "1.0.7"))
        events = step["events"]
        self.assertEqual(events[0], {"event": "Started", "data": {"contentLength": self.package_size}})
        self.assertEqual(events[-1], {"event": "Finished"})
        progress = events[1:-1]
        self.assertGreaterEqual(len(progress), 2, "the package arrives in several chunks")
        self.assertEqual({event["event"] for event in progress}, {"Progress"})
        self.assertEqual(sum(event["data"]["chunkLength"] for event in progress), self.package_size)

    def test_a_package_whose_signature_fails_rejects_the_download_with_the_verification_error(self):
        step = self.wait_step("bad-update")
        self.assertNotIn("downloaded", step)
        self.assertIn("The signature verification failed", step.get("error", ""), step)


if __name__ == "__main__":
    # A test stopped from outside still stops its test bed and server on the way out.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(f"{sys.argv[0]}: stopped by SIGTERM"))
    unittest.main(verbosity=2)
