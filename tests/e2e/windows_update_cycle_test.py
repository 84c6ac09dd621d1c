"""The update cycle of the Windows program under wine on the X test bed, against the loopback HTTPS
release server of the Linux test (same rig, key, CA and packages): a newer signed zip holding a stand-in
NSIS installer is downloaded with progress records, verified, unpacked into the user's temporary folder
and started through ShellExecuteW with the NSIS parameter text, after which kavet.exe ends with status 0;
a package whose signature fails ends the cycle with the Minisign record while the program runs on; an
MSI package is handed to msiexec (a stand-in in the prefix) with the MSI parameter text.

The program is the Windows build's kavet_loopback.exe, built for its test platform
(test_platform.cmake, update_cycle_rig.py). Runs with `--program kavet.exe --probe kavet_probe.exe
--installer kavet_record_start.exe` and KAVET_TEST_PLATFORM naming the platform's description."""

import glob
import os
import shutil
import sys
import unittest

import wine_bed
from testbed import holds_for, wait_for
from update_cycle_rig import (MANIFEST_PATH, PACKAGE_PATH, RigTestCase, check_downloaded, flip_byte,
                              shell_records, wait_shell_record)
from wine_bed import WineBed

PLATFORM_KEY = "windows-x86_64"
# One argument of the program, which the installer passes on to the program it starts afterwards.
PROGRAM_ARG = r"C:\My Files\report.txt"
RUNS_ON = 6.0  # seconds a program runs on after a failed update


def windows_path(unix_path, prefix):
    """The prefix's drive C: path of a file under PREFIX/drive_c."""
    relative = os.path.relpath(unix_path, os.path.join(prefix, "drive_c"))
    return "C:\\" + relative.replace("/", "\\")


def read_record(path):
    """(own path, whole command line, arguments) as the stand-in installer recorded them."""
    wait_for(lambda: os.path.exists(path), 15, f"the installer's record {path}")
    with open(path, encoding="utf-8") as f:
        own, command_line, *args = f.read().split("\n")[:-1]
    return own, command_line, args


class WindowsUpdateCycle(RigTestCase):
    # wine_bed.INSTALLER is the stand-in installer: it records its command line beside itself.
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.wine = cls.enter(WineBed(displays=1))
        cls.wine.set_runtime_version("120.0.2210.91")
        cls.prefix = os.path.realpath(cls.wine.env["WINEPREFIX"])
        cls.temp = cls.wine.temp_dir()
        with open(wine_bed.INSTALLER, "rb") as f:
            cls.installer = f.read()

    def updater_dirs(self):
        return set(glob.glob(os.path.join(self.temp, "Kavet-1.0.8-updater-*")))

    def start(self, routes):
        """Serves ROUTES and starts kavet.exe with one argument; (program, updater folders before)."""
        self.rig.serve(routes)
        before = self.updater_dirs()
        prog = self.wine.spawn([self.program, PROGRAM_ARG])
        self.addCleanup(prog.kill)
        return prog, before

    def new_updater_dir(self, before):
        new = self.updater_dirs() - before
        self.assertEqual(len(new), 1, new)
        folder = new.pop()
        self.assertRegex(os.path.basename(folder), r"^Kavet-1\.0\.8-updater-[A-Za-z0-9]{6}$")
        return folder

    def finish_update(self, prog, package):
        """kavet.exe ends with 0 after the download's progress records and asked for nothing else."""
        self.assertEqual(prog.wait_exit(90), 0, prog.stdout() + "\n" + prog.stderr())
        shell = shell_records(prog.stdout())
        check_downloaded(self, shell, os.path.getsize(package))
        self.assertEqual([text for level, text in shell if level == "ERROR"], [])
        self.assertEqual(self.rig.requests(), [MANIFEST_PATH, PACKAGE_PATH])

    def test_newer_signed_package_starts_its_installer_with_the_nsis_text_and_ends_with_status_0(self):
        package = self.rig.package("nsis", self.installer, "setup.exe")
        prog, before = self.start({
            MANIFEST_PATH: self.rig.manifest("1.0.8", {PLATFORM_KEY: (self.rig.url(PACKAGE_PATH), self.rig.sign(package)),
                                                      "linux-x86_64": (self.rig.url("/elsewhere.zip"), "x")}),
            PACKAGE_PATH: {"body_file": package, "headers": {"Content-Type": "application/zip"}},
        })
        self.finish_update(prog, package)
        folder = self.new_updater_dir(before)
        own, command_line, args = read_record(os.path.join(folder, "setup.exe.args"))
        self.assertEqual(own, windows_path(os.path.join(folder, "setup.exe"), self.prefix))
        parameters = r'/P /R /UPDATE /ARGS "C:\My Files\report.txt"'
        self.assertTrue(command_line.endswith(" " + parameters), command_line)
        self.assertEqual(args, ["/P", "/R", "/UPDATE", "/ARGS", PROGRAM_ARG])

    def test_msi_package_is_handed_to_msiexec_with_the_msi_text(self):
        # msiexec of the prefix is the stand-in installer, preferred to wine's own.
        system32 = os.path.join(self.prefix, "drive_c", "windows", "system32")
        shutil.copyfile(wine_bed.INSTALLER, os.path.join(system32, "msiexec.exe"))
        self.wine.env["WINEDLLOVERRIDES"] += ";msiexec.exe=n"
        self.addCleanup(lambda: self.wine.env.update(WINEDLLOVERRIDES=wine_bed.WINE_ENV["WINEDLLOVERRIDES"]))
        package = self.rig.package("msi", b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1 not a real database", "Kavet-1.0.8.msi")
        prog, before = self.start({
            MANIFEST_PATH: self.rig.manifest("1.0.8", {PLATFORM_KEY: (self.rig.url(PACKAGE_PATH), self.rig.sign(package))}),
            PACKAGE_PATH: {"body_file": package},
        })
        self.finish_update(prog, package)
        msi = windows_path(os.path.join(self.new_updater_dir(before), "Kavet-1.0.8.msi"), self.prefix)
        own, command_line, _ = read_record(os.path.join(system32, "msiexec.exe.args"))
        self.assertEqual(own.lower(), r"c:\windows\system32\msiexec.exe")
        parameters = (rf"/i {msi} /passive /promptrestart AUTOLAUNCHAPP=True "
                      r'LAUNCHAPPARGS="""C:\My Files\report.txt"""')
        self.assertTrue(command_line.endswith(" " + parameters), command_line)

    def test_package_whose_signature_fails_is_logged_and_the_program_runs_on(self):
        package = self.rig.package("tampered", self.installer, "setup.exe")
        signature = self.rig.sign(package)
        flip_byte(package)  # one byte of the payload flipped after signing
        prog, before = self.start({
            MANIFEST_PATH: self.rig.manifest("1.0.8", {PLATFORM_KEY: (self.rig.url(PACKAGE_PATH), signature)}),
            PACKAGE_PATH: {"body_file": package},
        })
        level, text = wait_shell_record(prog, "updater failed: ", 90)
        self.assertEqual((level, text), ("ERROR", "updater failed: Minisign(\n    InvalidSignature,\n)"))
        check_downloaded(self, shell_records(prog.stdout()), os.path.getsize(package))
        holds_for(lambda: prog.proc.poll() is None, RUNS_ON, "the program runs on after the failed update")
        self.assertEqual(self.updater_dirs(), before, "nothing was unpacked or started")


if __name__ == "__main__":
    wine_bed.wine_args()
    if not wine_bed.INSTALLER:
        sys.exit(f"{sys.argv[0]}: pass --installer EXE")
    unittest.main(verbosity=2)
