"""The build's test platform (test_platform.cmake): the loopback port, the throw-away update key and the
path of the extra trusted CA that the build compiled into its test programs, described by the file that
KAVET_TEST_PLATFORM names (<build>/test-platform/platform.json):

    platform = test_platform.from_environment()     # None when KAVET_TEST_PLATFORM is not set
    with platform.hold():                           # one run at a time; the CA made afresh at its path
        platform.port                               # the port the programs' platform host names
        platform.program("kavet_loopback")          # a test program's path
        platform.ca_dir                             # ca.pem (compiled in), server.pem, server.key
        platform.secret_key, platform.public_key    # the update key pair (minisign files)

The port and the CA's path are the same for every run of a build, so a run holds platform.lock beside
them from the CA's making until its last program and server have ended.
"""

import contextlib
import fcntl
import json
import os
import shutil
import subprocess

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
MAKE_CA = os.path.join(ROOT, "tests", "servers", "make-test-ca.sh")
# Names the server certificate holds beside the loopback addresses: the start page's own host and one
# that only looks like it (acl_test.py); both resolve to loopback.
CA_NAMES = ["kavet.localhost", "kavet.lookalike.localhost"]


class TestPlatform:
    def __init__(self, description):
        with open(description) as f:
            fields = json.load(f)
        self.port = int(fields["port"])
        self.ca_dir = fields["ca_dir"]
        self.public_key = fields["public_key"]
        self.secret_key = fields["secret_key"]
        self.lock_file = fields["lock"]
        self._programs = fields["programs"]

    def program(self, name):
        if name not in self._programs:
            raise KeyError(f"the build has no test program {name!r} (it has {', '.join(sorted(self._programs))})")
        return self._programs[name]

    @contextlib.contextmanager
    def hold(self):
        """Waits until no other run uses the platform, then makes its CA afresh."""
        with open(self.lock_file, "a") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            try:
                shutil.rmtree(self.ca_dir, ignore_errors=True)
                subprocess.run([MAKE_CA, self.ca_dir, *CA_NAMES], check=True)
                yield self
            finally:
                fcntl.flock(lock, fcntl.LOCK_UN)


def from_environment():
    description = os.environ.get("KAVET_TEST_PLATFORM")
    return TestPlatform(description) if description else None
