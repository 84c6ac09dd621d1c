"""The start page hands over to the platform, on the X test bed, with test programs built for the build's
test platform (test_platform.py: a loopback platform on a fixed port and a throw-away CA compiled in):

- the window "main" ends on https://<host>/main?d=1, the page's history holds that page alone, and
  going back leaves it where it is; with two displays the customer page is asked for as well;
- when the shell refuses the name the start page asks for, the page's console shows one line
  "Failed to get platform URL: ..." and the window still arrives at the main page with "d=1";
- a server whose certificate the compiled-in CA did not sign is not trusted: the page is never asked for.

The platform's main page (start_page_platform.html) reports its address and history length to the test
server, and where it is a second after it called history.back().

    KAVET_TEST_PLATFORM=<build>/test-platform/platform.json python3 start_page_test.py [unittest options]
"""

import json
import os
import select
import subprocess
import sys
import tempfile
import time
import unittest
from urllib.parse import parse_qs, urlsplit

import test_platform
import testbed
from testbed import TestBed, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(testbed.ROOT, "tests", "servers", "https_server.py")
MAKE_CA = os.path.join(testbed.ROOT, "tests", "servers", "make-test-ca.sh")


class PlatformServer:
    """tests/servers/https_server.py with the test routes on the test build's port."""

    def __init__(self, port, ca_dir, log, routes="start_page_routes.json"):
        self.log = log
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", SERVER, "--routes", routes, "--port", str(port),
             "--cert", os.path.join(ca_dir, "server.pem"), "--key", os.path.join(ca_dir, "server.key"),
             "--log", log],
            cwd=HERE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
            preexec_fn=testbed._die_with_parent)
        ready, _, _ = select.select([self.proc.stdout], [], [], 10)
        line = self.proc.stdout.readline() if ready else ""
        if not line.startswith("PORT "):
            self.stop()
            raise AssertionError(f"the test platform could not listen on port {port} (is it taken?): "
                                 + self.proc.stderr.read())

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()

    def requests(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [json.loads(line)["path"] for line in f if line.strip()]

    def reports(self, event):
        found = []
        for path in self.requests():
            parts = urlsplit(path)
            fields = {k: v[0] for k, v in parse_qs(parts.query).items()}
            if parts.path == "/report" and fields.get("event") == event:
                found.append(fields)
        return found

    def wait_report(self, event, timeout=30):
        return wait_for(lambda: (self.reports(event) or [None])[0], timeout, f"the main page's {event!r} report")


class StartPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.platform = hold_platform(cls)
        cls.port = cls.platform.port
        cls.main_url = f"https://127.0.0.1:{cls.port}/main?d=1"

    def serve(self, ca_dir):
        server = PlatformServer(self.port, ca_dir, os.path.join(self.scratch(), "requests.jsonl"))
        self.addCleanup(server.stop)
        return server

    def scratch(self):
        folder = tempfile.mkdtemp(prefix="kavet-start-page-")
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", folder]))
        return folder

    def main_requests(self, server):
        return [p for p in server.requests() if urlsplit(p).path == "/main"]

    def test_hands_over_to_the_main_page_for_good(self):
        server = self.serve(self.platform.ca_dir)
        with TestBed(displays=2) as bed:
            prog = bed.spawn([self.platform.program("kavet_loopback")])
            loaded = server.wait_report("loaded")
            self.assertEqual(loaded["href"], self.main_url)
            self.assertEqual(loaded["history"], "1", "the start page left no entry in the history")
            after = server.wait_report("after-back", timeout=10)
            self.assertEqual(after["href"], self.main_url, "going back stays on the main page")
            self.assertEqual(self.main_requests(server), ["/main?d=1"])
            self.assertEqual(len(server.reports("loaded")), 1, "the main page was loaded once")
            # The customer window's page comes from the same platform, trusted the same way.
            wait_for(lambda: any(urlsplit(p).path == "/device/screen/customer/index" for p in server.requests()), 30,
                     "the customer page")
            self.assertNotIn("Failed to get platform URL", prog.stdout() + prog.stderr())

    def test_a_refused_call_logs_one_console_line_and_falls_back(self):
        server = self.serve(self.platform.ca_dir)
        with TestBed(displays=1) as bed:
            prog = bed.spawn([self.platform.program("kavet_refused_start")])
            loaded = server.wait_report("loaded")
            self.assertEqual(loaded["href"], self.main_url)
            self.assertEqual(loaded["history"], "1")
            self.assertEqual(self.main_requests(server), ["/main?d=1"])
            # WebKit writes the console's lines to one of the program's two output streams.
            output = lambda: prog.stdout() + "\n" + prog.stderr()
            failed = lambda: [line for line in output().splitlines() if "Failed to get platform URL:" in line]
            lines = wait_for(failed, 10, "the console line")
            self.assertEqual(len(lines), 1, output())
            # WebKit's form: "<script address>:<line>:<column>: CONSOLE ERROR <message>".
            self.assertRegex(lines[0], r"^kavet://localhost/assets/index-[\w-]+\.js:\d+:\d+: CONSOLE ERROR "
                                       r"Failed to get platform URL: ")
            self.assertIn("Command Get_Platform_Url not found", lines[0])

    def test_a_server_the_compiled_in_ca_did_not_sign_is_not_trusted(self):
        other_ca = os.path.join(self.scratch(), "ca")
        subprocess.run([MAKE_CA, other_ca], check=True)
        server = self.serve(other_ca)
        with TestBed(displays=1) as bed:
            prog = bed.spawn([self.platform.program("kavet_loopback")])
            bed.wait_window(prog.pid)
            # The trusted case asks for the page about a second after the window shows: give it five.
            time.sleep(5)
            self.assertEqual(server.requests(), [], "no request passes a handshake the program refused")


def hold_platform(test_class):
    """The build's test platform, held (its CA made afresh) until TEST_CLASS's clean-up."""
    platform = test_platform.from_environment()
    if platform is None:
        raise RuntimeError("KAVET_TEST_PLATFORM names no test platform (<build>/test-platform/platform.json)")
    holding = platform.hold()
    holding.__enter__()
    test_class.addClassCleanup(holding.__exit__, None, None, None)
    return platform


if __name__ == "__main__":
    if not os.environ.get("KAVET_TEST_PLATFORM"):
        sys.exit(__doc__)
    unittest.main(verbosity=2)
