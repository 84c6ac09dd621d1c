"""Runs one command on a fresh X test bed and exits with its status:
    python3 on_testbed.py [--displays 1|2] [--display N] -- COMMAND [ARGS...]
--display N starts the test bed on display :N instead of the first free one."""

import subprocess
import sys

from testbed import TestBed

args = sys.argv[1:]
displays, display = 1, None
while args[:1] in (["--displays"], ["--display"]) and len(args) >= 2:
    if args[0] == "--displays":
        displays = int(args[1])
    else:
        display = args[1]
    args = args[2:]
if args[:1] == ["--"]:
    args = args[1:]
if not args:
    sys.exit(__doc__)
with TestBed(displays=displays, display=display) as bed:
    status = subprocess.run(args, env=bed.env()).returncode
sys.exit(status)
