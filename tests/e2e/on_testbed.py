"""Runs one command on a fresh X test bed and exits with its status:
    python3 on_testbed.py [--displays 1|2] -- COMMAND [ARGS...]"""

import subprocess
import sys

from testbed import TestBed

args = sys.argv[1:]
displays = 1
if args[:1] == ["--displays"]:
    displays, args = int(args[1]), args[2:]
if args[:1] == ["--"]:
    args = args[1:]
if not args:
    sys.exit(__doc__)
with TestBed(displays=displays) as bed:
    status = subprocess.run(args, env=bed.env()).returncode
sys.exit(status)
