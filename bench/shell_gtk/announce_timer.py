#!/usr/bin/python3
"""Runs the host stand-in in between the shell and itself, passing standard input and output
through unchanged, and writes the wall-clock time of the port announcement to
$VIRELO_BENCH_ANNOUNCED."""

import os
import subprocess
import sys
import time
from pathlib import Path

DEVHOST = Path(__file__).resolve().parents[2] / "devhost" / "virelo-devhost"

host = subprocess.Popen([str(DEVHOST), *sys.argv[1:]], stdout=subprocess.PIPE)
for line in host.stdout:
    if line.startswith(b"VIRELO_HOST_PORT="):
        stamp = time.time()
        sys.stdout.buffer.write(line)
        sys.stdout.flush()
        Path(os.environ["VIRELO_BENCH_ANNOUNCED"]).write_text(repr(stamp))
    else:
        sys.stdout.buffer.write(line)
        sys.stdout.flush()
sys.exit(host.wait())
