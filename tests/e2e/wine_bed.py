"""The Windows program under wine on the X test bed: one fresh wine prefix and one wine server per test,
the server started after the X server is up (a server started without a display keeps wine's null
graphics driver for every later program).

    with WineBed(displays=2) as wine:         # X test bed + own prefix (copied from a template made once);
                                              # display=N puts the bed on display :N
        wine.set_runtime_version("120.0.1.2") # the web-view runtime's registry value in the prefix
        prog = wine.spawn([exe, ...])         # a Windows program, stdout and stderr collected (Program)
        wine.probe("windows")                 # the probe's JSON answer (tests/win32/probe)
        wine.window("Kavet v1.0.7")           # the probe's record of the visible window so titled, or None
        wine.local_app_data()                 # C:\\users\\<user>\\AppData\\Local as a Unix path
        wine.temp_dir()                       # the user's temporary folder (%TEMP%) as a Unix path
        wine.bed                              # the X test bed (attach, detach, ...)

Arguments: `--program EXE --probe EXE [--installer EXE]` (wine_args() takes them off sys.argv); the
installer is the stand-in installer of the update tests (tests/win32/installer).
"""

import fcntl
import json
import os
import shutil
import subprocess
import sys
import tempfile

from testbed import Program, TestBed, wait_for

PROGRAM = None
PROBE = None
INSTALLER = None

WINE_ENV = {
    "WINEDEBUG": "-all,err+module",
    # No Mono or Gecko installers, no desktop menu entries, and a crash ends the program instead of
    # waiting in the debugger.
    "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d",
    "WINEARCH": "win64",
}


def wine_args():
    """Takes --program, --probe and --installer off the command line; the rest is for unittest."""
    global PROGRAM, PROBE, INSTALLER
    args = sys.argv[1:]
    for name in ("--program", "--probe", "--installer"):
        if name in args:
            i = args.index(name)
            value = os.path.abspath(args[i + 1])
            del args[i:i + 2]
            if name == "--program":
                PROGRAM = value
            elif name == "--probe":
                PROBE = value
            else:
                INSTALLER = value
    if not PROGRAM or not PROBE:
        sys.exit(f"{sys.argv[0]}: pass --program EXE and --probe EXE")
    sys.argv[1:] = args


def _template(scratch_root):
    """A wine prefix made once per build folder and copied for each test (making one takes ~20 s)."""
    template = os.path.join(scratch_root, "prefix-template")
    os.makedirs(scratch_root, exist_ok=True)
    with open(os.path.join(scratch_root, "template.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.exists(os.path.join(template, ".kavet-ready")):
            shutil.rmtree(template, ignore_errors=True)
            home = os.path.join(scratch_root, "template-home")
            os.makedirs(home, exist_ok=True)
            env = dict(os.environ, WINEPREFIX=template, HOME=home, **WINE_ENV)
            env.pop("DISPLAY", None)
            subprocess.run(["wineboot", "-i"], env=env, check=True, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
            subprocess.run(["wineserver", "-w"], env=env, check=True, timeout=120)
            open(os.path.join(template, ".kavet-ready"), "w").close()
    return template


class WineBed:
    def __init__(self, displays=2, display=None):
        self.bed = TestBed(displays, display)
        self.dir = None
        self.env = None
        self._programs = []

    def __enter__(self):
        scratch_root = os.path.join(os.path.dirname(PROGRAM), "wine-e2e")
        template = _template(scratch_root)
        self.bed.__enter__()
        try:
            self.dir = tempfile.mkdtemp(prefix="kavet-wine.")
            prefix = os.path.join(self.dir, "prefix")
            subprocess.run(["cp", "-a", template, prefix], check=True, timeout=120)
            home = os.path.join(self.dir, "home")
            os.makedirs(home)
            self.env = dict(os.environ, DISPLAY=self.bed.display, WINEPREFIX=prefix, HOME=home, **WINE_ENV)
            # wine reads the displays through RandR; one plain query after the outputs are set makes it
            # see both.
            subprocess.run(["xrandr"], env=self.env, check=True, capture_output=True, timeout=30)
            # The server, and wine's own services that the first program starts, run on in the background:
            # their output goes nowhere, so that no pipe of ours stays open in them.
            quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            subprocess.run(["wineserver", "-p"], env=self.env, check=True, timeout=30, **quiet)
            subprocess.run(["wine", PROBE, "monitors"], env=self.env, check=True, timeout=120, **quiet)
        except BaseException:
            self.__exit__(*sys.exc_info())
            raise
        return self

    def __exit__(self, *exc):
        for program in self._programs:
            program.kill()
        if self.env:
            subprocess.run(["wineserver", "-k"], env=self.env, check=False, timeout=60)
            subprocess.run(["wineserver", "-w"], env=self.env, check=False, timeout=60)
        if self.dir:
            shutil.rmtree(self.dir, ignore_errors=True)
        return self.bed.__exit__(*exc)

    def spawn(self, argv):
        program = Program(["wine"] + list(argv), self.env)
        self._programs.append(program)
        return program

    def run(self, *argv, timeout=60):
        """Runs a Windows program to its end: (status, standard output). Its output goes through a file, so
        that a wine service it happens to start cannot keep us waiting for the end of a pipe."""
        with tempfile.TemporaryFile() as out:
            status = subprocess.run(["wine"] + list(argv), env=self.env, stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=subprocess.DEVNULL, timeout=timeout).returncode
            out.seek(0)
            return status, out.read().decode()

    def probe(self, *args):
        return json.loads(self.run(PROBE, *args)[1])

    def window(self, title):
        for record in self.probe("windows"):
            if record["title"] == title:
                return record
        return None

    def wait_window(self, title, timeout, what=None, check=lambda record: True):
        def find():
            record = self.window(title)
            return record if record and check(record) else None
        return wait_for(find, timeout, what or f"the window {title!r}", interval=0.2)

    def set_runtime_version(self, version):
        key = r"HKLM\Software\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
        status, out = self.run("reg", "add", key, "/v", "pv", "/d", version, "/f")
        assert status == 0, out

    def temp_dir(self):
        status, out = self.run("cmd", "/c", "echo %TEMP%")
        assert status == 0, out
        unix = subprocess.run(["winepath", "-u", out.strip()], env=self.env, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=60, check=True).stdout.strip()
        return os.path.realpath(unix)

    def local_app_data(self):
        users = os.path.join(self.env["WINEPREFIX"], "drive_c", "users")
        user = [name for name in os.listdir(users) if name != "Public"][0]
        return os.path.join(users, user, "AppData", "Local")
