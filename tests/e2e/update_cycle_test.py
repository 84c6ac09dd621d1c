"""The update cycle of the real program on the X test bed, against the loopback HTTPS release server:
a newer signed zip package is downloaded with progress records and its installer started with the
passive flags, after which the program ends with status 0; a package whose signature fails, a package
answered as a Brotli bomb and a manifest without this platform's key end the cycle with one ERROR
record while the program runs on.

The program is the one the rig has for its release server (update_cycle_rig.py)."""

import os
import signal
import stat
import sys
import time
import unittest

from testbed import TestBed, holds_for, wait_for
from update_cycle_rig import (MANIFEST_PATH, PACKAGE_PATH, PLATFORM_KEY, RigTestCase, brotli_bomb, check_downloaded,
                              flip_byte, installer_script, records, wait_shell_record)
import update_cycle_rig

LATE_REPORT = 6.0  # seconds a program runs on before it is closed
BOMB_SIZE = 1 << 30  # what the Brotli package body inflates to
# How far the program's resident memory may rise over its idle size meanwhile: an ordinary package of
# 300 kB whose signature fails raises it by about 18.5 MB here too (the download's and the failure's own
# memory), a body held decoded would by 1 GiB.
MEMORY_SLACK = 24 << 20
BODY_DELAY = 14  # seconds the package's body comes after its head: time for the idle size to settle
SETTLE_TRIES = 10


def status_kib(pid, field):
    """A "VmRSS:"-like line of /proc/PID/status, in KiB."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise AssertionError(f"no {field} in /proc/{pid}/status")


def settled_resident_bytes(pid):
    """The resident size of PID once it has stopped growing after the start (its page still loads)."""
    last = status_kib(pid, "VmRSS")
    for _ in range(SETTLE_TRIES):
        time.sleep(1)
        now = status_kib(pid, "VmRSS")
        if abs(now - last) < 256:
            return now * 1024
        last = now
    raise AssertionError(f"the resident size of {pid} did not settle")


def shell_records(prog):
    return update_cycle_rig.shell_records(prog.stdout())


class UpdateCycle(RigTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.bed = cls.enter(TestBed(displays=1))

    def start(self, routes):
        """Serves ROUTES and starts the program with a temporary folder of its own."""
        self.rig.serve(routes)
        env = self.bed.env()
        env["TMPDIR"] = os.path.join(env["HOME"], "tmp")
        os.makedirs(env["TMPDIR"], mode=0o700)
        return self.bed.spawn([self.program], env=env), env["TMPDIR"]

    def package(self, name):
        """A zip package whose installer setup.exe records how it was started; (zip path, record path)."""
        record = self.rig.path(name + ".args")
        return self.rig.package(name, installer_script(record)), record

    def assert_runs_on(self, prog):
        """The program runs on with its main window (long enough for a sanitizer build to report a fault
        found late, as when the engine frees a script runtime), and a close of that window ends it with 0."""
        win = self.bed.wait_window(prog.pid)
        holds_for(lambda: prog.proc.poll() is None, LATE_REPORT, "the program runs on after the failed update")
        self.bed.wmctrl("-i", "-c", hex(win))
        self.assertEqual(prog.wait_exit(15), 0, prog.stderr())

    def test_newer_signed_package_hands_over_to_its_installer_and_ends_with_status_0(self):
        package, record = self.package("good")
        rig = self.rig
        prog, tmpdir = self.start({
            MANIFEST_PATH: rig.manifest("v1.0.8", {PLATFORM_KEY: (rig.url(PACKAGE_PATH), rig.sign(package)),
                                                   "windows-x86_64": (rig.url("/elsewhere.zip"), "x")}),
            PACKAGE_PATH: {"body_file": package, "headers": {"Content-Type": "application/zip"}},
        })
        self.assertEqual(prog.wait_exit(60), 0, prog.stdout() + "\n" + prog.stderr())

        shell = shell_records(prog)
        check_downloaded(self, shell, os.path.getsize(package))
        self.assertEqual(len(shell), len([t for _, t in shell if t.startswith("downloaded ")]) + 2, shell)
        self.assertNotIn("update installed", [text for _, text in shell])
        self.assertEqual([r for r in records(prog.stdout()) if r[1] == "ERROR"], [])
        self.assertEqual(rig.requests(), [MANIFEST_PATH, PACKAGE_PATH])

        # The installer, unpacked into a new private folder of the temporary folder, got the passive flags.
        wait_for(lambda: os.path.exists(record), 10, "the installer's record")
        with open(record) as f:
            started, *args = f.read().splitlines()
        self.assertEqual(args, ["/P", "/R", "/UPDATE", "/ARGS"])
        folder, name = os.path.split(started)
        self.assertEqual(name, "setup.exe")
        self.assertEqual(os.path.dirname(folder), tmpdir)
        self.assertRegex(os.path.basename(folder), r"^Kavet-1\.0\.8-updater-[A-Za-z0-9]{6}$")
        self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o700)

    def test_package_whose_signature_fails_is_logged_and_the_program_runs_on(self):
        package, record = self.package("tampered")
        signature = self.rig.sign(package)
        flip_byte(package)  # one byte of the payload flipped after signing
        prog, tmpdir = self.start({
            MANIFEST_PATH: self.rig.manifest("1.0.8", {PLATFORM_KEY: (self.rig.url(PACKAGE_PATH), signature)}),
            PACKAGE_PATH: {"body_file": package},
        })
        level, text = wait_shell_record(prog, "updater failed: ")
        self.assertEqual((level, text), ("ERROR", "updater failed: Minisign(\n    InvalidSignature,\n)"))
        shell = shell_records(prog)
        check_downloaded(self, shell, os.path.getsize(package))
        self.assertEqual(shell[-1], (level, text))
        self.assert_runs_on(prog)
        # Nothing was unpacked or started.
        self.assertEqual([name for name in os.listdir(tmpdir) if name.startswith("Kavet-")], [])
        self.assertFalse(os.path.exists(record))

    def test_package_answered_as_a_brotli_bomb_ends_with_an_error_in_the_memory_of_an_idle_program(self):
        package, record = self.package("real")
        bomb = brotli_bomb(BOMB_SIZE)
        # The body comes seconds after its head, so that the program's idle size can be read first.
        prog, tmpdir = self.start({
            MANIFEST_PATH: self.rig.manifest("1.0.8", {PLATFORM_KEY: (self.rig.url(PACKAGE_PATH), self.rig.sign(package))}),
            PACKAGE_PATH: {"body_file": bomb, "headers": {"Content-Encoding": "br"}, "chunked": True,
                           "chunk_size": 1 << 20, "chunk_delay": BODY_DELAY},
        })
        self.bed.wait_window(prog.pid)
        wait_for(lambda: PACKAGE_PATH in self.rig.requests(), 30, "the package request")
        idle = settled_resident_bytes(prog.pid)
        with open(f"/proc/{prog.pid}/clear_refs", "w") as f:
            f.write("5")  # the peak resident size starts again from the idle size
        level, text = wait_shell_record(prog, "updater failed: ")
        peak = status_kib(prog.pid, "VmHWM") * 1024
        # The body is taken as sent (a package is never decoded), so its signature fails on it.
        self.assertEqual((level, text), ("ERROR", "updater failed: Minisign(\n    InvalidSignature,\n)"))
        self.assertLess(peak - idle, MEMORY_SLACK, f"idle {idle} bytes, peak {peak} bytes")
        progress = [t for _, t in shell_records(prog) if t.startswith("downloaded ")]
        self.assertLessEqual(len(progress), 2, progress)
        self.assertEqual(progress[-1], f"downloaded {os.path.getsize(bomb)} from None")
        self.assert_runs_on(prog)
        self.assertEqual([name for name in os.listdir(tmpdir) if name.startswith("Kavet-")], [])
        self.assertFalse(os.path.exists(record))

    def test_manifest_without_this_platform_fails_with_target_not_found_and_downloads_nothing(self):
        package, record = self.package("elsewhere")
        signature = self.rig.sign(package)
        prog, _ = self.start({
            MANIFEST_PATH: self.rig.manifest("1.0.8", {"windows-x86_64": (self.rig.url(PACKAGE_PATH), signature),
                                                      "linux-aarch64": (self.rig.url(PACKAGE_PATH), signature)}),
            PACKAGE_PATH: {"body_file": package},
        })
        level, text = wait_shell_record(prog, "updater failed: ")
        self.assertEqual((level, text), ("ERROR", 'updater failed: TargetNotFound(\n    "linux-x86_64",\n)'))
        self.assertEqual(shell_records(prog), [("INFO", "checking for updates..."), (level, text)])
        self.assert_runs_on(prog)
        self.assertEqual(self.rig.requests(), [MANIFEST_PATH])
        self.assertFalse(os.path.exists(record))


if __name__ == "__main__":
    # A test stopped from outside still stops its test bed and server on the way out.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(f"{sys.argv[0]}: stopped by SIGTERM"))
    unittest.main(verbosity=2)
