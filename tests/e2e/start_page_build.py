"""Sets up the test build of the start page's end-to-end tests (start_page.cmake):

    python3 start_page_build.py --source SRC --dir DIR --settings FILE

FILE         the build settings (compilers, build type, flags) the test build takes over (cmake -C)

DIR/ca       a throw-away CA and server certificate, made afresh at every run (its path is compiled in); the
             certificate also names two hosts that resolve to loopback: the start page's own host and one
             that only looks like it (acl_test.py)
DIR/port     the loopback port of the test platform, chosen once (it is compiled in)
DIR/build    the test build: the programs kavet, tests/e2e/kavet_refused_start and tests/e2e/kavet_acl_start
"""

import argparse
import os
import shutil
import socket
import subprocess
import sys


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run(argv, log):
    with open(log, "w") as out:
        status = subprocess.run(argv, stdout=out, stderr=subprocess.STDOUT).returncode
    if status != 0:
        with open(log) as f:
            sys.stdout.write("".join(f.readlines()[-60:]))
        sys.exit(f"{argv[0]} failed ({status}); the whole output is in {log}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--dir", required=True)
    parser.add_argument("--settings", required=True)
    args = parser.parse_args()

    os.makedirs(args.dir, exist_ok=True)
    ca = os.path.join(args.dir, "ca")
    shutil.rmtree(ca, ignore_errors=True)
    subprocess.run([os.path.join(args.source, "tests", "servers", "make-test-ca.sh"), ca,
                    "kavet.localhost", "kavet.lookalike.localhost"], check=True)

    port_file = os.path.join(args.dir, "port")
    if not os.path.exists(port_file):
        with open(port_file, "w") as f:
            f.write(f"{free_port()}\n")
    with open(port_file) as f:
        port = int(f.read())

    build = os.path.join(args.dir, "build")
    configure = ["cmake", "-C", args.settings, "-S", args.source, "-B", build, "-G", "Ninja",
                 f"-DKAVET_PLATFORM_HOST=127.0.0.1:{port}", f"-DKAVET_EXTRA_CA_FILE={ca}/ca.pem",
                 "-DKAVET_START_PAGE_TEST_BUILD=ON", "-DKAVET_BUILD_TESTS=ON", "-DKAVET_BUILD_BENCH=OFF"]
    run(configure, os.path.join(args.dir, "configure.log"))
    run(["cmake", "--build", build, "--target", "kavet", "kavet_refused_start", "kavet_acl_start"],
        os.path.join(args.dir, "build.log"))
    print(f"test build ready in {build} for https://127.0.0.1:{port}")


if __name__ == "__main__":
    main()
