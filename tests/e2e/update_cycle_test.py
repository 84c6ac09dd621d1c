"""The update cycle of the real program on the X test bed, against the loopback HTTPS release server:
a newer signed zip package is downloaded with progress records and its installer started with the
passive flags, after which the program ends with status 0; a package whose signature fails and a
manifest without this platform's key end the cycle with one ERROR record while the program runs on.

The program is the update-cycle variant that update_cycle_rig.py builds (<build>/update-cycle)."""

import os
import re
import signal
import stat
import sys
import unittest

from testbed import TestBed, holds_for, wait_for
from update_cycle_rig import MANIFEST_PATH, PLATFORM_KEY, Rig, flip_byte, installer_script, variant_lock, write_zip

# [2026-01-31][10:00:00][kavet][INFO] text; the lines after it without that prefix continue the record.
RECORD_LINE = re.compile(r"^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[([^\]]*)\]\[([A-Z]+)\] (.*)$")
PACKAGE_PATH = "/download/Kavet-1.0.8.zip"
FILLER = os.urandom(300 * 1024)  # makes the package arrive in several chunks
LATE_REPORT = 6.0  # seconds a program runs on before it is closed


def records(stdout):
    """The log records on standard output as (target, level, text), a multi-line text joined by newlines."""
    found = []
    for line in stdout.splitlines():
        match = RECORD_LINE.match(line)
        if match:
            found.append(list(match.groups()))
        elif found:
            found[-1][2] += "\n" + line
    return [tuple(record) for record in found]


def shell_records(prog):
    return [(level, text) for target, level, text in records(prog.stdout()) if target == "kavet"]


class UpdateCycle(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Class clean-ups run in reverse order, also when a step here fails.
        cls._enter(variant_lock())
        cls.rig = cls._enter(Rig())
        cls.rig.serve({})  # settles the port that the build compiles in
        cls.program = cls.rig.build()
        cls.bed = cls._enter(TestBed(displays=1))

    @classmethod
    def _enter(cls, context):
        value = context.__enter__()
        cls.addClassCleanup(context.__exit__, None, None, None)
        return value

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
        path = write_zip(self.rig.path(name + ".zip"),
                         [("setup.exe", installer_script(record)), ("payload.bin", FILLER)])
        return path, record

    def wait_record(self, prog, prefix, timeout=60):
        def find():
            for level, text in shell_records(prog):
                if text.startswith(prefix):
                    return level, text
            if prog.proc.poll() is not None:
                raise AssertionError(f"the program ended ({prog.proc.returncode}) before the record {prefix!r}:\n"
                                     + prog.stdout() + "\n" + prog.stderr())
            return None
        return wait_for(find, timeout, f"the record {prefix!r}")

    def assert_runs_on(self, prog):
        """The program runs on with its main window (long enough for a sanitizer build to report a fault
        found late, as when the engine frees a script runtime), and a close of that window ends it with 0."""
        win = self.bed.wait_window(prog.pid)
        holds_for(lambda: prog.proc.poll() is None, LATE_REPORT, "the program runs on after the failed update")
        self.bed.wmctrl("-i", "-c", hex(win))
        self.assertEqual(prog.wait_exit(15), 0, prog.stderr())

    def assert_downloaded(self, shell, size):
        """The progress records: running totals that grow to SIZE, each from Some(SIZE), then the end."""
        texts = [text for _, text in shell]
        progress = [text for text in texts if text.startswith("downloaded ")]
        self.assertGreaterEqual(len(progress), 2, texts)
        counters = [int(re.fullmatch(rf"downloaded (\d+) from Some\({size}\)", text).group(1)) for text in progress]
        self.assertEqual(counters, sorted(set(counters)), "the counter grows with every chunk")
        self.assertEqual(counters[-1], size)
        self.assertEqual(texts[0], "checking for updates...")
        self.assertEqual(texts[1:1 + len(progress)], progress, "the progress follows the check")
        self.assertEqual(texts[1 + len(progress)], "download finished")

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
        self.assert_downloaded(shell, os.path.getsize(package))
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
        level, text = self.wait_record(prog, "updater failed: ")
        self.assertEqual((level, text), ("ERROR", "updater failed: Minisign(\n    InvalidSignature,\n)"))
        shell = shell_records(prog)
        self.assert_downloaded(shell, os.path.getsize(package))
        self.assertEqual(shell[-1], (level, text))
        self.assert_runs_on(prog)
        # Nothing was unpacked or started.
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
        level, text = self.wait_record(prog, "updater failed: ")
        self.assertEqual((level, text), ("ERROR", 'updater failed: TargetNotFound(\n    "linux-x86_64",\n)'))
        self.assertEqual(shell_records(prog), [("INFO", "checking for updates..."), (level, text)])
        self.assert_runs_on(prog)
        self.assertEqual(self.rig.requests(), [MANIFEST_PATH])
        self.assertFalse(os.path.exists(record))


if __name__ == "__main__":
    # A test stopped from outside still stops its test bed and server on the way out.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(f"{sys.argv[0]}: stopped by SIGTERM"))
    unittest.main(verbosity=2)
