"""Who may call what, on the real program. One run of kavet_acl_start (start_page.cmake), a test program
of the build's test platform (test_platform.py) whose start page first makes a list of page calls and
writes each answer to its console (acl_calls.js), then hands over to the loopback platform as usual.
Two displays, so that the customer window opens too. Both platform pages (acl_remote_page.html) make
calls of their own, hostile ones first, report the answers to the test server, then move on to the same
path on a host that only looks like the start page's own ("kavet.lookalike.localhost"), then to the https
form of the local asset host ("kavet.localhost"), where another process serves pages on loopback; both
names resolve to loopback and the test certificate names them.

- the start page in "main" is answered what the grants open (the window title is the real one);
  "plugin:log|log", "plugin:window|minimize", a second "|" and a missing "|" stop at the gate; the opener
  and tray calls pass the gate and find no such facility; a call with a wrong invoke key is dropped;
- a platform page, in either window, is refused every facility command, and so are the lookalike host
  and the https form of the local asset host (this backend serves the assets at its own scheme only);
  all are answered get_platform_url;
- a platform page that posts messages whose key, then whose arguments, are nested 100,000 deep, then
  calls with arguments nested 1,000 deep and with a lone surrogate, is dropped twice and refused twice
  with clear errors, and the program still runs and answers its next call;
- no refusal is logged.

    KAVET_TEST_PLATFORM=<build>/test-platform/platform.json python3 acl_test.py [unittest options]
"""

import json
import os
import subprocess
import sys
import tempfile
import unittest

import start_page_test
import testbed
from start_page_test import PlatformServer
from testbed import TestBed, wait_for

START_CALLS = 16  # the calls of acl_calls.js, the wrong key included
PAGE_CALLS = ["deep key", "deep args", "nested args", "lone surrogate", "plugin:window|title", "plugin:app|version",
              "get_platform_url"]
MAIN, CUSTOMER = "/main", "/device/screen/customer/index"
LOOPBACK, LOOKALIKE, OWN_HOST = "127.0.0.1", "kavet.lookalike.localhost", "kavet.localhost"


def refused(cmd):
    return f"Command {cmd} not allowed by ACL"


class Permissions(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        platform = start_page_test.hold_platform(cls)
        port = platform.port
        cls.main_url = f"https://127.0.0.1:{port}/main?d=1"
        scratch = tempfile.mkdtemp(prefix="kavet-acl-")
        cls.addClassCleanup(lambda: subprocess.run(["rm", "-rf", scratch]))
        cls.server = PlatformServer(port, platform.ca_dir, os.path.join(scratch, "requests.jsonl"),
                                    routes="acl_routes.json")
        cls.addClassCleanup(cls.server.stop)
        cls.bed = TestBed(displays=2).__enter__()
        cls.addClassCleanup(cls.bed.__exit__, None, None, None)
        cls.env = cls.bed.env()
        cls.prog = cls.bed.spawn([platform.program("kavet_acl_start")], cls.env)

        def start_answers():
            found = {}
            # WebKit writes the console's lines to one of the program's two output streams.
            for line in (cls.prog.stdout() + "\n" + cls.prog.stderr()).splitlines():
                at = line.find(" ACL {")
                if at >= 0:
                    record = json.loads(line[at + len(" ACL "):])
                    found[record["cmd"]] = record
            return found if len(found) == START_CALLS else None
        cls.start = wait_for(start_answers, testbed.PROGRAM_START_TIMEOUT, "the start page's answers")

        def page_answers():
            found = {}
            for r in cls.server.reports("acl"):
                found.setdefault((r["page"], r["host"]), {})[r["cmd"]] = r
            done = all(len(found.get((page, host), {})) == len(PAGE_CALLS)
                       for page in [MAIN, CUSTOMER] for host in [LOOPBACK, LOOKALIKE, OWN_HOST])
            return found if done else None
        cls.pages = wait_for(page_answers, 60, "the platform pages' answers on all three hosts")

    def start_answer(self, cmd):
        r = self.start[cmd]
        return (True, r["value"]) if r["ok"] else (False, r["error"])

    def page_answer(self, page, host, cmd):
        r = self.pages[(page, host)][cmd]
        return (r["ok"] == "true", json.loads(r["value"]) if r["ok"] == "true" else r["value"])

    def test_the_start_page_is_answered_what_the_grants_open(self):
        ok, title = self.start_answer("plugin:window|title")
        self.assertEqual((ok, title), (True, "Kavet v1.0.7"))
        self.bed.wait_window(self.prog.pid, title=title, timeout=5)  # the title the window really has
        ok, size = self.start_answer("plugin:window|inner_size")
        self.assertTrue(ok, size)
        self.assertEqual((size["type"], size["scaleFactor"]), ("Physical", 1))
        self.assertGreater(size["width"], 0)
        ok, labels = self.start_answer("plugin:window|get_all_windows")
        self.assertTrue(ok, labels)
        self.assertIn("main", labels)
        ok, webviews = self.start_answer("plugin:webview|get_all_webviews")
        self.assertTrue(ok, webviews)
        self.assertIn({"label": "main", "windowLabel": "main"}, webviews)
        for cmd, value in [("plugin:app|version", "1.0.7"), ("plugin:app|name", "Kavet"),
                           ("plugin:app|bundle_type", None),  # a Linux build names no installer kind
                           ("plugin:path|join", "a/b"), ("get_platform_url", self.main_url)]:
            self.assertEqual(self.start_answer(cmd), (True, value), cmd)

    def test_the_start_page_is_refused_what_no_grant_opens(self):
        for cmd in ["plugin:log|log", "plugin:window|minimize", "plugin:window|title|more", "plugin:window"]:
            self.assertEqual(self.start_answer(cmd), (False, refused(cmd)), cmd)
        # Granted, so past the gate; no such facility is registered.
        self.assertEqual(self.start_answer("plugin:opener|open_url"), (False, "plugin opener not found"))
        self.assertEqual(self.start_answer("plugin:tray|new"), (False, "plugin tray not found"))

    def test_a_call_with_a_wrong_invoke_key_is_dropped(self):
        self.assertEqual(self.start_answer("wrong key"), (True, "no answer"))
        lines = [line for line in self.prog.stderr().splitlines() if "wrong invoke key" in line]
        self.assertEqual(lines, ['dropped a bridge call with a wrong invoke key: "wrong"'])

    def test_remote_pages_in_either_window_get_no_facility_command_but_the_platform_address(self):
        for page in [MAIN, CUSTOMER]:
            for host in [LOOPBACK, LOOKALIKE, OWN_HOST]:
                with self.subTest(page=page, host=host):
                    for cmd in ["plugin:window|title", "plugin:app|version"]:
                        self.assertEqual(self.page_answer(page, host, cmd), (False, refused(cmd)))
                    self.assertEqual(self.page_answer(page, host, "get_platform_url"), (True, self.main_url))

    def test_hostile_calls_leave_the_program_running_and_answering(self):
        for page in [MAIN, CUSTOMER]:
            for host in [LOOPBACK, LOOKALIKE, OWN_HOST]:
                with self.subTest(page=page, host=host):
                    self.assertEqual(self.page_answer(page, host, "deep key"), (True, "no answer"))
                    self.assertEqual(self.page_answer(page, host, "deep args"), (True, "no answer"))
                    self.assertEqual(self.page_answer(page, host, "nested args"),
                                     (False, "the call's arguments are nested more than 64 levels deep"))
                    ok, error = self.page_answer(page, host, "lone surrogate")
                    self.assertFalse(ok)
                    self.assertRegex(error, r"^the call holds a lone surrogate escape at byte \d+$")
                    self.assertEqual(self.page_answer(page, host, "get_platform_url"), (True, self.main_url))
        self.assertIsNone(self.prog.proc.poll(), "the program still runs")
        lines = [line for line in self.prog.stderr().splitlines() if "dropped a bridge call" in line]
        self.assertTrue(lines)
        self.assertTrue(all(len(line) < 200 for line in lines), lines)

    def test_refusals_are_not_logged(self):
        # The page's own console lines aside (they carry the answers), the program says nothing of them.
        output = self.prog.stdout() + "\n" + self.prog.stderr()
        self.assertNotIn("not allowed", "\n".join(l for l in output.splitlines() if " CONSOLE " not in l))
        log = testbed.read_log(self.env)
        self.assertIn("INFO", log, "the log is written")
        self.assertNotIn("not allowed", log)


if __name__ == "__main__":
    if not os.environ.get("KAVET_TEST_PLATFORM"):
        sys.exit(__doc__)
    unittest.main(verbosity=2)
