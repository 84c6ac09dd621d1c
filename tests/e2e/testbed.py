"""Shared helpers for end-to-end tests of real windows on the X test bed (scripts/testbed).

    with TestBed(displays=2) as bed:          # starts Xorg (dummy driver) + openbox, stops them after
    TestBed(displays=2, display=7)            # ... on display :7 instead of the first free one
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
    def __init__(self, displays=1, display=None):
        self.displays = displays
        self.number = display
        self.dir = None
        self.display = None
        self._programs = []

    def __enter__(self):
        argv = [TESTBED, "start", "--displays", str(self.displays)]
        if self.number is not None:
            argv += ["--display", str(self.number)]
        started = subprocess.run(argv, capture_output=True, text=True, timeout=60)
        if started.returncode != 0:
            raise RuntimeError(f"the test bed did not start: {started.stderr.strip()}")
        values = _parse_assignments(started.stdout)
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
        # A listing fails when a window goes away while wmctrl reads it: ask again, a few times.
        listing = any(str(a).startswith("-l") for a in args)
        for attempt in range(5 if listing else 1):
            try:
                return self.run("wmctrl", *map(str, args))
            except subprocess.CalledProcessError:
                if attempt == 4 or not listing:
                    raise
                time.sleep(0.1)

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


# ---- the real program: its files, icons, focus and windows that come and go ---------------------
#
#   PROGRAM_START_TIMEOUT                    # seconds a start may take up to window and first records
#   kavet_log_path(env), read_log(env)       # the log file of a run with these XDG_* folders, its text
#   png_rgba(path)                           # (width, height, RGBA bytes) of an 8-bit RGBA PNG
#   argb_to_rgba(cardinals)                  # _NET_WM_ICON pixels (0xAARRGGBB) as RGBA bytes
#   active_window(bed)                       # _NET_ACTIVE_WINDOW as an int, or None
#   with ClientListWatch(bed) as watch:      # every window the window manager took on meanwhile:
#       ...                                  #   watch.appeared (a set of window ids), complete once
#                                            #   the block has ended
#   start_process(argv, env, **popen_args)   # a subprocess.Popen that dies with the test
#   holds_for(condition, duration, what)     # fails as soon as condition() is falsy within duration
#   class T(OneBedPerClass): ...             # a TestCase whose tests share one test bed, self.bed

# Bound on a start of the real program up to its window and first records, on a busy machine (about a
# second when it is idle).
PROGRAM_START_TIMEOUT = 45


def kavet_log_path(env):
    return os.path.join(env["XDG_DATA_HOME"], "com.kavet", "logs", "Kavet.log")


def read_log(env):
    """The log file's text; empty while there is none."""
    try:
        with open(kavet_log_path(env), "rb") as f:
            return f.read().decode()
    except FileNotFoundError:
        return ""


def _png_unfilter(kind, line, prev, bpp):
    """Undoes one scanline's PNG filter in place."""
    for i in range(len(line)):
        a = line[i - bpp] if i >= bpp else 0
        b = prev[i]
        c = prev[i - bpp] if i >= bpp else 0
        if kind == 1:
            line[i] = (line[i] + a) & 0xFF
        elif kind == 2:
            line[i] = (line[i] + b) & 0xFF
        elif kind == 3:
            line[i] = (line[i] + (a + b) // 2) & 0xFF
        elif kind == 4:
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        elif kind != 0:
            raise ValueError(f"unknown PNG filter {kind}")


def png_rgba(path):
    """Decodes an 8-bit RGBA, non-interlaced PNG (all this needs): (width, height, pixel bytes)."""
    with open(path, "rb") as f:
        return png_rgba_bytes(f.read(), path)


def png_rgba_bytes(data, path="the image"):
    """png_rgba of the file's bytes."""
    import struct
    import zlib
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path} is no PNG file")
    pos, idat, header = 8, b"", None
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    width, height, depth, color, _, _, interlace = header
    if (depth, color, interlace) != (8, 6, 0):
        raise ValueError(f"{path}: only 8-bit RGBA without interlacing is decoded here")
    raw, stride = zlib.decompress(idat), width * 4
    pixels, prev = bytearray(), bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        line = bytearray(raw[start + 1:start + 1 + stride])
        _png_unfilter(raw[start], line, prev, 4)
        pixels += line
        prev = line
    return width, height, bytes(pixels)


def argb_to_rgba(cardinals):
    out = bytearray()
    for v in cardinals:
        out += bytes(((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF, (v >> 24) & 0xFF))
    return bytes(out)


def active_window(bed):
    m = re.search(r"window id # (0x[0-9a-fA-F]+)", bed.run("xprop", "-root", "_NET_ACTIVE_WINDOW", check=False))
    return int(m.group(1), 16) if m and int(m.group(1), 16) else None


class ClientListWatch:
    """Watches the window manager's client list (_NET_CLIENT_LIST on the root window) for the length of a
    `with` block. On leaving, it sets a marker property of its own on the root window and waits until the
    watch has seen it, so every change the server made before the block ended has been read."""

    def __init__(self, bed):
        self.bed = bed
        self.before, self.appeared = set(), set()
        self._marker = f"KAVET_TEST_WATCH_{os.getpid()}_{id(self)}"
        self._seen_marks = []
        self._lock = threading.Lock()

    def _set_marker(self, value):
        self.bed.run("xprop", "-root", "-f", self._marker, "8s", "-set", self._marker, value)

    def _read(self):
        for line in self._spy.stdout:
            with self._lock:
                if line.startswith("_NET_CLIENT_LIST"):
                    ids = {int(v, 16) for v in re.findall(r"0x[0-9a-fA-F]+", line)}
                    if not self._seen_marks:
                        self.before = ids
                    self.appeared |= ids - self.before
                elif line.startswith(self._marker):
                    self._seen_marks.append(line.split("=", 1)[-1].strip().strip('"'))

    def _wait_mark(self, value):
        def seen():
            with self._lock:
                return value in self._seen_marks
        wait_for(seen, 10, f"the window watch to see its marker {value!r}")

    def __enter__(self):
        self._set_marker("start")  # the property must exist before xprop can watch it
        env = dict(os.environ, DISPLAY=self.bed.display, LC_ALL="C.UTF-8")
        self._spy = subprocess.Popen(["xprop", "-root", "-spy", "_NET_CLIENT_LIST", self._marker], env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, bufsize=1,
                                     preexec_fn=_die_with_parent)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self._wait_mark("start")  # printed once at the start, after the client list
        return self

    def __exit__(self, *exc):
        try:
            self._set_marker("end")
            self._wait_mark("end")
        finally:
            self._spy.kill()
            self._spy.wait()
            self._reader.join(5)
            self._spy.stdout.close()
            self.bed.run("xprop", "-root", "-remove", self._marker, check=False)
        return False


def start_process(argv, env, **popen_args):
    """subprocess.Popen of a program that is killed when the test that started it ends, however it ends."""
    return subprocess.Popen(argv, env=env, preexec_fn=_die_with_parent, **popen_args)


def holds_for(condition, duration, what):
    """Polls `condition` every 50 ms for `duration` seconds; fails as soon as it is falsy."""
    deadline = time.monotonic() + duration
    while time.monotonic() < deadline:
        if not condition():
            raise AssertionError(f"no longer true: {what}")
        time.sleep(0.05)


import unittest  # noqa: E402  (only the class below needs it)


class OneBedPerClass(unittest.TestCase):
    """Tests that share one test bed (self.bed, one display), started before the first test of the class
    and stopped after the last; each test gives its programs fresh folders with bed.env()."""
    displays = 1

    @classmethod
    def setUpClass(cls):
        cls.bed = TestBed(displays=cls.displays).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.bed.__exit__(None, None, None)

    def spawn_program(self, env=None):
        """testbed.PROGRAM on the bed, killed when the test ends."""
        program = self.bed.spawn([PROGRAM], env)
        self.addCleanup(program.kill)
        return program
