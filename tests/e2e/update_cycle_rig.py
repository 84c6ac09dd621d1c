"""The update cycle's rig: signed zip packages, the loopback HTTPS release server, and the program that
updates from it.

The update host, the update key and the extra CA are compiled into the program. A build with the test
platform (test_platform.cmake; its tests name it in KAVET_TEST_PLATFORM) has programs built for it, with
its port, its update key and its CA's path: the rig serves on that port, signs with that key and makes
the CA afresh at that path (test_platform.py), holding the platform from the start until its last
program has ended:

    with variant_lock(), Rig() as rig:        # waits for other runs; temporary folder, CA
        rig.serve({path: route, ...})         # (re)starts the server on the rig's port
        program = rig.build()                 # the program built for the rig's port, key and CA
        page = rig.build("kavet_page_facilities")   # another test program of the platform
        rig.manifest("1.0.8", {"linux-x86_64": (url, signature)})   # a release manifest route
        rig.package(name, installer, "setup.exe")   # a signed-to-be zip: the installer and a filler
        rig.sign(file)                        # the manifest's form of a minisign signature
        flip_byte(file)                       # after signing: a package whose signature fails

The Windows build has the test platform too: its kavet_loopback.exe reads the CA file through wine's
drive Z:.

Without a test platform (a run by hand, the memory bench), the rig makes a throw-away key and CA in its
temporary folder and builds its own variant of the program, with the settings of the build that
KAVET_VARIANT_SETTINGS names if any, in <build>/update-cycle (kept across runs: a rerun rebuilds only what
the new key and port touch). The CA file's path is compiled in too (update-cycle/test-ca.pem) and each
run writes its own CA there, so a run holds update-cycle.lock beside it from the build until its last
program has ended. The key's secret and the CA's key stay in the rig's temporary folder, which the rig
removes. As a command (for scripts that hold the lock themselves, e.g. `flock`):

    update_cycle_rig.py build --port PORT --pubkey BASE64 --ca CA.pem   # prints the program's path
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

import test_platform
from testbed import wait_for

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
# The test platform of the build under test, when it has one.
PLATFORM = test_platform.from_environment()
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
PACKAGE_PATH = "/download/Kavet-1.0.8.zip"
FILLER = os.urandom(300 * 1024)  # makes the package arrive in several chunks
# [2026-01-31][10:00:00][kavet][INFO] text; the lines after it without that prefix continue the record.
RECORD_LINE = re.compile(r"^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[([^\]]*)\]\[([A-Z]+)\] (.*)$")
# Debian's Python has python3-brotli, which the server wants for Brotli routes (none here).
SERVER_PYTHON = "/usr/bin/python3" if os.access("/usr/bin/python3", os.X_OK) else sys.executable


@contextlib.contextmanager
def variant_lock():
    """Holds the test platform (its CA made afresh), else build/update-cycle.lock: one run at a time
    builds and uses the variant."""
    if PLATFORM:
        with PLATFORM.hold():
            yield
        return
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


def build_variant(port, pubkey_base64, ca_pem):
    """Configures and builds the program in VARIANT_DIR with the update endpoint (and the platform
    pages) at https://127.0.0.1:PORT, the update key PUBKEY_BASE64 and CA_PEM as the extra trusted CA;
    returns the program's path. The caller holds the variant lock while the program runs."""
    os.makedirs(VARIANT_DIR, exist_ok=True)
    shutil.copyfile(ca_pem, CA_FILE)
    host = f"127.0.0.1:{port}"
    settings = ["-C", SETTINGS] if SETTINGS else ["-DCMAKE_BUILD_TYPE=RelWithDebInfo"]
    _run(["cmake", *settings, "-S", ROOT, "-B", VARIANT_DIR, "-G", "Ninja", "-DKAVET_BUILD_TESTS=OFF",
          "-DKAVET_BUILD_BENCH=OFF", f"-DKAVET_PLATFORM_HOST={host}", f"-DKAVET_UPDATE_HOST={host}",
          f"-DKAVET_UPDATE_PUBKEY={pubkey_base64}", f"-DKAVET_EXTRA_CA_FILE={CA_FILE}"], "configuring the update-cycle build")
    _run(["cmake", "--build", VARIANT_DIR, "--target", "kavet"], "building the update-cycle program")
    return os.path.join(VARIANT_DIR, "kavet")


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


def brotli_bomb(size):
    """The path of a Brotli stream of SIZE zero bytes, a couple of kilobytes long; made once (some tens of
    seconds) and kept beside the variant's lock for later runs."""
    path = os.path.join(os.path.dirname(LOCK_FILE), f"brotli-bomb-{size}.br")
    if not os.path.exists(path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        _run([SERVER_PYTHON, "-c", (
            "import brotli, sys\n"
            "c = brotli.Compressor(quality=3, lgwin=24)\n"
            "block = bytes(1 << 24)\n"
            f"out = b''.join(c.process(block) for _ in range({size} >> 24)) + c.finish()\n"
            "open(sys.argv[1] + '.part', 'wb').write(out)\n"), path], "making the Brotli bomb")
        os.replace(path + ".part", path)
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
        self._server = None
        self.request_log = None
        if PLATFORM:
            self.port, self.ca_dir = PLATFORM.port, PLATFORM.ca_dir
            self.public_key, self.secret_key = PLATFORM.public_key, PLATFORM.secret_key
            return
        self.port, self.ca_dir = None, self.path("ca")
        self.public_key, self.secret_key = self.path("key.pub"), self.path("key.sec")
        try:
            _run(["minisign", "-G", "-W", "-p", self.public_key, "-s", self.secret_key], "minisign -G",
                 stdin=subprocess.DEVNULL)
            _run([MAKE_CA, self.ca_dir], "making the test CA")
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
        with open(self.public_key, "rb") as f:
            return base64.b64encode(f.read()).decode()

    def sign(self, file):
        """The signature as a manifest carries it: the .minisig text (prehashed) in one-line Base64."""
        _run(["minisign", "-S", "-s", self.secret_key, "-m", file, "-t", "timestamp:1700000000\tfile:package"],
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
        """The path of PROGRAM: "kavet", the program itself, or another test program of the platform."""
        if PLATFORM:
            return PLATFORM.program("kavet_loopback" if program == "kavet" else program)
        if program != "kavet":
            raise ValueError(f"a variant built here has no test program {program!r}")
        return build_variant(self.port, self.pubkey_base64(), os.path.join(self.ca_dir, "ca.pem"))

    # ---- the release server -----------------------------------------------------------------------

    def serve(self, routes):
        """Serves ROUTES (see https_server.py) on the rig's port (the platform's, else chosen free by the
        first call); each call starts a fresh server with a fresh request log."""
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
                [SERVER_PYTHON, SERVER, "--routes", routes_file, "--cert", os.path.join(self.ca_dir, "server.pem"),
                 "--key", os.path.join(self.ca_dir, "server.key"), "--port", str(self.port or 0), "--log", self.request_log],
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            line = server.stdout.readline()
            if line.startswith("PORT "):
                break
            server.wait()
            # The port of the previous server can take a moment to be free again.
            if time.monotonic() > deadline:
                taken = f" (is port {self.port} taken? KAVET_TEST_PORT sets another)" if PLATFORM else ""
                raise RuntimeError(f"the release server did not start{taken}:\n" + server.stderr.read())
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
    """Tests of one program: the class holds the variant lock, its rig (self.rig) and the program built
    for it (self.program) from the first test to the last."""

    @classmethod
    def setUpClass(cls):
        # Class clean-ups run in reverse order, also when a step here fails.
        cls.enter(variant_lock())
        cls.rig = cls.enter(Rig())
        cls.rig.serve({})  # settles the port that a variant built here compiles in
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
