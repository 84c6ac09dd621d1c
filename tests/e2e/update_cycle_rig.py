"""The update cycle's rig: a throw-away minisign key and CA, signed zip packages, the loopback HTTPS
release server, and the program built to update from it.

The update host, the update key and the extra CA are compiled into the program, so the rig builds its
own variant of it, with the settings of the build under test, in <build>/update-cycle (kept across
runs: a rerun rebuilds only what the new key and port touch). The CA file's path is compiled in too
(update-cycle/test-ca.pem) and each run writes its own CA there, so a run holds update-cycle.lock beside
it from the build until its last program has ended:

    with variant_lock(), Rig() as rig:        # waits for other runs; temporary folder, key, CA
        rig.serve({path: route, ...})         # (re)starts the server on the rig's port
        program = rig.build()                 # the variant built for this rig's port, key and CA
        page = rig.build(START_PAGE_PROGRAMS["kavet_page_facilities"])   # a start-page program of it
        rig.manifest("1.0.8", {"linux-x86_64": (url, signature)})   # a release manifest route
        rig.package(name, installer, "setup.exe")   # a signed-to-be zip: the installer and a filler
        rig.sign(file)                        # the manifest's form of a minisign signature
        flip_byte(file)                       # after signing: a package whose signature fails

The key's secret and the CA's key stay in the rig's temporary folder, which the rig removes.
As a command (for scripts that hold the lock themselves, e.g. `flock`):

    update_cycle_rig.py build --port PORT --pubkey BASE64 --ca CA.pem   # prints the program's path

The Windows program's variant is built the same way when the settings name the Windows toolchain
(build/windows/variant-settings.cmake); it reads the CA file through wine's drive Z:.
"""

import argparse
import base64
import contextlib
import fcntl
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

from testbed import wait_for

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
# The build under test names its settings file (compilers, build type, flags, sanitizers included): the
# variant takes them over and lives beside it. Without one, build/update-cycle is a RelWithDebInfo build.
SETTINGS = os.environ.get("KAVET_VARIANT_SETTINGS")
VARIANT_DIR = os.path.join(os.path.dirname(SETTINGS) if SETTINGS else os.path.join(ROOT, "build"), "update-cycle")
LOCK_FILE = VARIANT_DIR + ".lock"
CA_FILE = os.path.join(VARIANT_DIR, "test-ca.pem")
SERVER = os.path.join(ROOT, "tests", "servers", "https_server.py")
MAKE_CA = os.path.join(ROOT, "tests", "servers", "make-test-ca.sh")
MANIFEST_PATH = "/kavet-download/latest-desktop.json"
PLATFORM_KEY = "linux-x86_64"
# The start-page test programs (start_page.cmake, page_facilities.cmake) that the variant builds too
# (it is configured with KAVET_START_PAGE_TEST_BUILD), each with its path in the variant's folder.
START_PAGE_PROGRAMS = {"kavet_page_facilities": os.path.join("tests", "e2e", "kavet_page_facilities")}
PACKAGE_PATH = "/download/Kavet-1.0.8.zip"
FILLER = os.urandom(300 * 1024)  # makes the package arrive in several chunks
# [2026-01-31][10:00:00][kavet][INFO] text; the lines after it without that prefix continue the record.
RECORD_LINE = re.compile(r"^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[([^\]]*)\]\[([A-Z]+)\] (.*)$")
# Debian's Python has python3-brotli, which the server wants for Brotli routes (none here).
SERVER_PYTHON = "/usr/bin/python3" if os.access("/usr/bin/python3", os.X_OK) else sys.executable


@contextlib.contextmanager
def variant_lock():
    """Holds build/update-cycle.lock: one run at a time builds and uses the variant."""
    os.makedirs(os.path.dirname(LOCK_FILE), exist_ok=True)
    with open(LOCK_FILE, "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            yield
        finally:
            fcntl.flock(lock, fcntl.LOCK_UN)


def _run(argv, what, **kwargs):
    result = subprocess.run(argv, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        raise RuntimeError(f"{what} failed ({result.returncode}):\n{result.stdout[-4000:]}{result.stderr[-4000:]}")
    return result.stdout


def for_windows():
    """True when the build under test is the Windows program's (its settings name the Windows toolchain)."""
    if not SETTINGS:
        return False
    with open(SETTINGS) as f:
        return "mingw" in f.read()


def build_variant(port, pubkey_base64, ca_pem, program="kavet"):
    """Configures and builds the program in VARIANT_DIR with the update endpoint (and the platform
    pages) at https://127.0.0.1:PORT, the update key PUBKEY_BASE64 and CA_PEM as the extra trusted CA;
    returns the program's path. PROGRAM is "kavet" or the path of a START_PAGE_PROGRAMS entry in the
    variant's folder. The caller holds the variant lock while the program runs."""
    os.makedirs(VARIANT_DIR, exist_ok=True)
    shutil.copyfile(ca_pem, CA_FILE)
    host = f"127.0.0.1:{port}"
    windows = for_windows()
    # The Windows program sees the build machine's files through wine's drive Z: (a text, which CMake
    # would otherwise take for a relative path).
    ca_file = ":STRING=Z:" + CA_FILE if windows else "=" + CA_FILE
    settings = ["-C", SETTINGS] if SETTINGS else ["-DCMAKE_BUILD_TYPE=RelWithDebInfo"]
    # The Windows build has no start-page programs; its tests are its own (tests/win32).
    tests = ["-DKAVET_BUILD_TESTS=OFF"] if windows else ["-DKAVET_BUILD_TESTS=ON", "-DKAVET_START_PAGE_TEST_BUILD=ON"]
    _run(["cmake", *settings, "-S", ROOT, "-B", VARIANT_DIR, "-G", "Ninja", *tests, "-DKAVET_BUILD_FUZZ=OFF",
          "-DKAVET_BUILD_BENCH=OFF", f"-DKAVET_PLATFORM_HOST={host}", f"-DKAVET_UPDATE_HOST={host}",
          f"-DKAVET_UPDATE_PUBKEY={pubkey_base64}", f"-DKAVET_EXTRA_CA_FILE{ca_file}"], "configuring the update-cycle build")
    _run(["cmake", "--build", VARIANT_DIR, "--target", os.path.basename(program)], f"building the update-cycle {program}")
    return os.path.join(VARIANT_DIR, program + ".exe" if windows else program)


def installer_script(record):
    """A stand-in installer: writes its own path and then each argument, one a line, to RECORD."""
    return ("#!/bin/sh\n"
            f"record='{record}'\n"
            '{ printf \'%s\\n\' "$0"; for arg in "$@"; do printf \'%s\\n\' "$arg"; done; } >"$record.part"\n'
            'mv "$record.part" "$record"\n')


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


def shell_records(stdout):
    """The shell's own records, (level, text)."""
    return [(level, text) for target, level, text in records(stdout) if target == "kavet"]


def wait_shell_record(prog, prefix, timeout=60):
    """The first shell record of the running program PROG whose text starts with PREFIX, (level, text)."""
    def find():
        for level, text in shell_records(prog.stdout()):
            if text.startswith(prefix):
                return level, text
        if prog.proc.poll() is not None:
            raise AssertionError(f"the program ended ({prog.proc.returncode}) before the record {prefix!r}:\n"
                                 + prog.stdout() + "\n" + prog.stderr())
        return None
    return wait_for(find, timeout, f"the record {prefix!r}")


def check_downloaded(test, shell, size):
    """The progress records: running totals that grow to SIZE, each from Some(SIZE), then the end."""
    texts = [text for _, text in shell]
    progress = [text for text in texts if text.startswith("downloaded ")]
    test.assertGreaterEqual(len(progress), 2, texts)
    counters = [int(re.fullmatch(rf"downloaded (\d+) from Some\({size}\)", text).group(1)) for text in progress]
    test.assertEqual(counters, sorted(set(counters)), "the counter grows with every chunk")
    test.assertEqual(counters[-1], size)
    test.assertEqual(texts[0], "checking for updates...")
    test.assertEqual(texts[1:1 + len(progress)], progress, "the progress follows the check")
    test.assertEqual(texts[1 + len(progress)], "download finished")


def write_zip(path, entries):
    """A zip package of ENTRIES (name to bytes or text), stored uncompressed, in the given order."""
    with zipfile.ZipFile(path, "w", compression=zipfile.ZIP_STORED) as archive:
        for name, data in entries:
            archive.writestr(name, data)
    return path


def flip_byte(path):
    """Flips one bit of the byte in the middle of PATH: a package whose signature then fails."""
    with open(path, "r+b") as f:
        f.seek(os.path.getsize(path) // 2)
        byte = f.read(1)
        f.seek(-1, os.SEEK_CUR)
        f.write(bytes([byte[0] ^ 0x01]))
    return path


class Rig:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="kavet-update-cycle-")
        self.port = None
        self._server = None
        self.request_log = None
        try:
            _run(["minisign", "-G", "-W", "-p", self.path("key.pub"), "-s", self.path("key.sec")], "minisign -G",
                 stdin=subprocess.DEVNULL)
            _run([MAKE_CA, self.path("ca")], "making the test CA")
        except BaseException:
            self.close()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def close(self):
        self.stop_server()
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def url(self, path):
        return f"https://127.0.0.1:{self.port}{path}"

    def pubkey_base64(self):
        with open(self.path("key.pub"), "rb") as f:
            return base64.b64encode(f.read()).decode()

    def sign(self, file):
        """The signature as a manifest carries it: the .minisig text (prehashed) in one-line Base64."""
        _run(["minisign", "-S", "-s", self.path("key.sec"), "-m", file, "-t", "timestamp:1700000000\tfile:package"],
             "minisign -S", stdin=subprocess.DEVNULL)
        with open(file + ".minisig", "rb") as f:
            return base64.b64encode(f.read()).decode()

    def package(self, name, installer, installer_name="setup.exe"):
        """A zip package NAME.zip of the installer (bytes or text) and a filler; its path."""
        return write_zip(self.path(name + ".zip"), [(installer_name, installer), ("payload.bin", FILLER)])

    def manifest(self, version, platforms):
        """The release manifest route: PLATFORMS maps a platform key to (url, signature)."""
        body = {"version": version, "notes": "test release", "pub_date": "2026-01-31T10:00:00Z",
                "platforms": {key: {"url": url, "signature": sig} for key, (url, sig) in platforms.items()}}
        return {"body": json.dumps(body), "headers": {"Content-Type": "application/json"}}

    def build(self, program="kavet"):
        return build_variant(self.port, self.pubkey_base64(), self.path("ca", "ca.pem"), program)

    # ---- the release server -----------------------------------------------------------------------

    def serve(self, routes):
        """Serves ROUTES (see https_server.py) on the rig's port, chosen free by the first call; each call
        starts a fresh server with a fresh request log."""
        self.stop_server()
        stamp = str(time.monotonic_ns())
        routes_file = self.path(f"routes-{stamp}.json")
        with open(routes_file, "w") as f:
            json.dump(routes, f)
        self.request_log = self.path(f"requests-{stamp}.jsonl")
        open(self.request_log, "w").close()
        deadline = time.monotonic() + 10
        while True:
            server = subprocess.Popen(
                [SERVER_PYTHON, SERVER, "--routes", routes_file, "--cert", self.path("ca", "server.pem"),
                 "--key", self.path("ca", "server.key"), "--port", str(self.port or 0), "--log", self.request_log],
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            line = server.stdout.readline()
            if line.startswith("PORT "):
                break
            server.wait()
            # The port of the previous server can take a moment to be free again.
            if time.monotonic() > deadline:
                raise RuntimeError("the release server did not start:\n" + server.stderr.read())
            time.sleep(0.1)
        self._server = server
        self.port = int(line.split()[1])

    def stop_server(self):
        if self._server is not None:
            self._server.terminate()
            self._server.wait(10)
            for stream in (self._server.stdout, self._server.stderr):
                stream.close()
            self._server = None

    def requests(self):
        """The paths the updater asked the server for, in order. The server is the platform host too, so
        the main window's own page loads (the platform's main page) are left out."""
        with open(self.request_log) as f:
            paths = [json.loads(line)["path"] for line in f if line.strip()]
        return [p for p in paths if not p.startswith("/main?")]


class RigTestCase(unittest.TestCase):
    """Tests of one program variant: the class holds the variant lock, its rig (self.rig) and the
    variant built for it (self.program) from the first test to the last."""

    @classmethod
    def setUpClass(cls):
        # Class clean-ups run in reverse order, also when a step here fails.
        cls.enter(variant_lock())
        cls.rig = cls.enter(Rig())
        cls.rig.serve({})  # settles the port that the build compiles in
        cls.program = cls.rig.build()

    @classmethod
    def enter(cls, context):
        """Enters CONTEXT until the class's clean-up; its value."""
        value = context.__enter__()
        cls.addClassCleanup(context.__exit__, None, None, None)
        return value


def main():
    parser = argparse.ArgumentParser(description="Build the update-cycle variant of the program")
    sub = parser.add_subparsers(dest="command", required=True)
    build = sub.add_parser("build", help="configure and build; prints the program's path")
    build.add_argument("--port", type=int, required=True)
    build.add_argument("--pubkey", required=True, help="Base64 of the minisign public-key text")
    build.add_argument("--ca", required=True, help="PEM file of the throw-away CA")
    args = parser.parse_args()
    print(build_variant(args.port, args.pubkey, args.ca))


if __name__ == "__main__":
    main()
