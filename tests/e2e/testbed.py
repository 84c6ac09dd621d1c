"""Shared helpers for end-to-end tests of real windows on the X test bed (scripts/testbed).

    with TestBed(displays=2) as bed:          # starts Xorg (dummy driver) + openbox, stops them after
        bed.display, bed.dir                  # ":N" and the test bed's folder
        bed.attach(), bed.detach()            # switch the second output DUMMY1 on / off
        bed.screenshot(path)                  # PNG of the whole screen
        prog = bed.spawn([program, ...])      # a program run with fresh HOME / XDG_* folders
        prog.wait_line("READY")               # first stdout line starting with a prefix (bounded wait)
        prog.send("monitors")                 # one line to the program's standard input
        prog.wait_exit(10)                    # exit status; prog.stderr() / prog.stdout() texts
        win = bed.wait_window(prog.pid)       # the first managed window of the process
        bed.wait_window(pid, title="Kavet")   # ... with that _NET_WM_NAME

    Window queries (X window ids as ints; run on the bed's display):
        bed.windows_of(pid)                   # managed (openbox client-list) windows of a process
        bed.net_wm_name(win)                  # _NET_WM_NAME text, or None
        bed.net_wm_state(win)                 # set of state atoms, e.g. {"_NET_WM_STATE_MAXIMIZED_VERT"}
        bed.net_wm_icon(win)                  # [(width, height, [0xAARRGGBB, ...]), ...]
        bed.geometry(win)                     # inner (client) area: (x, y, width, height) in root coords
        bed.frame_extents(win)                # (left, right, top, bottom) of the window manager's frame
        bed.xdotool(...), bed.wmctrl(...), bed.xprop(...)   # the tools, returning stdout

    wait_for(condition, timeout, what)        # polls every 50 ms until condition() is truthy; returns
                                              # its value, or raises AssertionError naming `what`
Every wait is bounded; nothing sleeps for a fixed long time.
"""

import ctypes
import os
import re
import shutil
import signal
import subprocess
import threading
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
TESTBED = os.path.join(ROOT, "scripts", "testbed")


def wait_for(condition, timeout, what, interval=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def _parse_assignments(text):
    return dict(line.split("=", 1) for line in text.splitlines() if "=" in line)


def _die_with_parent():
    """In the child before exec: end the program when the test that started it ends, however it ends."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


class Program:
    """A program running on the test bed; stdout and stderr are collected by reader threads."""

    def __init__(self, argv, env):
        self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, bufsize=1, preexec_fn=_die_with_parent)
        self.pid = self.proc.pid
        self._lines, self._err = [], []
        self._lock = threading.Lock()
        self._readers = [threading.Thread(target=self._read, args=(self.proc.stdout, self._lines), daemon=True),
                         threading.Thread(target=self._read, args=(self.proc.stderr, self._err), daemon=True)]
        for reader in self._readers:
            reader.start()
        self._taken = 0

    def _read(self, stream, into):
        for line in stream:
            with self._lock:
                into.append(line.rstrip("\n"))

    def stdout(self):
        with self._lock:
            return "\n".join(self._lines)

    def stderr(self):
        with self._lock:
            return "\n".join(self._err)

    def lines(self, prefix=""):
        with self._lock:
            return [line for line in self._lines if line.startswith(prefix)]

    def wait_line(self, prefix, timeout=30):
        """The next stdout line (after those already taken by this call) that starts with `prefix`."""
        def find():
            with self._lock:
                for i in range(self._taken, len(self._lines)):
                    if self._lines[i].startswith(prefix):
                        self._taken = i + 1
                        return self._lines[i]
            if self.proc.poll() is not None:
                raise AssertionError(f"the program ended ({self.proc.returncode}) before printing {prefix!r}:\n"
                                     + self.stderr())
            return None
        return wait_for(find, timeout, f"a line starting with {prefix!r}")

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def wait_exit(self, timeout=10):
        try:
            status = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the program did not end within {timeout} s") from None
        self._close()
        return status

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self._close()

    def _close(self):
        for reader in self._readers:
            reader.join(5)
        for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            try:
                stream.close()
            except OSError:
                pass


class TestBed:
    def __init__(self, displays=1):
        self.displays = displays
        self.dir = None
        self.display = None
        self._programs = []

    def __enter__(self):
        out = subprocess.run([TESTBED, "start", "--displays", str(self.displays)], check=True,
                             capture_output=True, text=True, timeout=60).stdout
        values = _parse_assignments(out)
        self.display, self.dir = values["DISPLAY"], values["TESTBED_DIR"]
        return self

    def __exit__(self, *exc):
        for program in self._programs:
            program.kill()
        subprocess.run([TESTBED, "stop", "--dir", self.dir], check=False, timeout=30)
        if not any(exc):
            shutil.rmtree(self.dir, ignore_errors=True)
        else:
            print(f"test bed folder kept for inspection: {self.dir}")
        return False

    # ---- programs ------------------------------------------------------------------------------

    def env(self):
        """The environment for one program run: the bed's display and fresh HOME / XDG_* folders."""
        env = dict(os.environ)
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        env["DISPLAY"] = self.display
        out = subprocess.run([TESTBED, "home", "--dir", self.dir], check=True, capture_output=True,
                             text=True).stdout
        env.update(_parse_assignments(out))
        return env

    def spawn(self, argv, env=None):
        program = Program(argv, env or self.env())
        self._programs.append(program)
        return program

    def run(self, *argv, check=True):
        env = dict(os.environ, DISPLAY=self.display, LC_ALL="C.UTF-8")
        return subprocess.run(argv, env=env, check=check, capture_output=True, text=True, timeout=30).stdout

    def xdotool(self, *args):
        return self.run("xdotool", *map(str, args))

    def wmctrl(self, *args):
        return self.run("wmctrl", *map(str, args))

    def xprop(self, win, *props):
        return self.run("xprop", "-id", str(win), *props, check=False)

    def attach(self):
        subprocess.run([TESTBED, "attach", "--dir", self.dir], check=True, capture_output=True, timeout=30)

    def detach(self):
        subprocess.run([TESTBED, "detach", "--dir", self.dir], check=True, capture_output=True, timeout=30)

    def screenshot(self, path):
        self.run("import", "-window", "root", path)
        return path

    # ---- windows -------------------------------------------------------------------------------

    def windows_of(self, pid):
        wins = []
        for line in self.wmctrl("-lp").splitlines():
            fields = line.split(None, 4)
            if len(fields) >= 3 and fields[2] == str(pid):
                wins.append(int(fields[0], 16))
        return wins

    def wait_window(self, pid, title=None, timeout=30):
        def find():
            for win in self.windows_of(pid):
                if title is None or self.net_wm_name(win) == title:
                    return win
            return None
        return wait_for(find, timeout, f"a window of process {pid}" + (f" titled {title!r}" if title else ""))

    def net_wm_name(self, win):
        m = re.search(r'= "(.*)"$', self.xprop(win, "_NET_WM_NAME").strip())
        return re.sub(r'\\(.)', r'\1', m.group(1)) if m else None

    def net_wm_state(self, win):
        out = self.xprop(win, "_NET_WM_STATE")
        return set(re.findall(r"_NET_WM_STATE_\w+", out))

    def net_wm_icon(self, win):
        out = self.run("xprop", "-notype", "-id", str(win), "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON", check=False)
        numbers = [int(v) for v in re.findall(r"\d+", out.split("=", 1)[1])] if "=" in out else []
        icons = []
        while len(numbers) >= 2:
            width, height = numbers[0], numbers[1]
            icons.append((width, height, numbers[2:2 + width * height]))
            numbers = numbers[2 + width * height:]
        return icons

    def geometry(self, win):
        out = self.run("xwininfo", "-id", str(win))
        value = lambda name: int(re.search(rf"{name}:\s+(-?\d+)", out).group(1))
        return (value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"), value("Height"))

    def frame_extents(self, win):
        out = self.xprop(win, "_NET_FRAME_EXTENTS")
        numbers = [int(v) for v in re.findall(r"\d+", out.split("=", 1)[1])] if "=" in out else [0, 0, 0, 0]
        return tuple(numbers)


def run_tests(default_program=None):
    """unittest.main for a test file called as `python3 FILE --program PATH [unittest options]`;
    the program's path is then in testbed.PROGRAM."""
    import sys
    import unittest
    global PROGRAM
    args = sys.argv[1:]
    if "--program" in args:
        i = args.index("--program")
        PROGRAM = os.path.abspath(args[i + 1])
        del args[i:i + 2]
    else:
        PROGRAM = default_program
    if not PROGRAM or not os.access(PROGRAM, os.X_OK):
        sys.exit(f"{sys.argv[0]}: pass --program PATH of a built program (got {PROGRAM!r})")
    # A test stopped from outside still stops its test bed on the way out.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(f"{sys.argv[0]}: stopped by SIGTERM"))
    unittest.main(argv=[sys.argv[0]] + args, verbosity=2)


PROGRAM = None
