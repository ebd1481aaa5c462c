#!/usr/bin/env python3
"""A stand-in for Apple's codesign: appends its arguments, one JSON list a line, to the file
named by VIRELO_CODESIGN_LOG, and fails the way codesign would when the item is missing."""
import json
import os
import sys

args = sys.argv[1:]
if not args or not os.path.exists(args[-1]):
    print(f"codesign: {args[-1] if args else '(nothing)'}: No such file or directory",
          file=sys.stderr)
    sys.exit(1)
with open(os.environ["VIRELO_CODESIGN_LOG"], "a", encoding="utf-8") as log:
    log.write(json.dumps(args) + "\n")
