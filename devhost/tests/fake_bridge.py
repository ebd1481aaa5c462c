#!/usr/bin/python3
"""A stand-in for VireloBridge.exe that runs natively, so the host can be tested without Wine.

It speaks the bridge's side of the handshake and prints the same lines. Every run appends
{"mode", "pid", "env"} to $FAKE_BRIDGE_RECORD (JSON lines) so tests can see what it got.

  --serve-pipe   CONTROL handshake, optional PROXY exchange ($FAKE_PROXY_REQUEST), ready
                 line (held back until the FIFO $FAKE_READY_RELEASE is written, if set), then
                 waits until the host closes CONTROL (exit 0); 5 if refused
  --launch       the "game": exits with the code read from the FIFO $FAKE_GAME_RELEASE, or
                 holds until SIGINT, which ends it with 1 as the real bridge does
  --fingerprint  prints $FAKE_FINGERPRINT_LINE or a well-formed line
"""

import json
import os
import signal
import socket
import sys

WATCHED = ("VIRELO_BRIDGE_PORT", "VIRELO_BRIDGE_TOKEN", "VIRELO_PIPE_NAME", "VIRELO_STANDIN_PIPE",
           "VIRELO_GAME_EXE",
           "VIRELO_GAME_DIR", "VIRELO_GAME_LANG", "_TNT_CLIENT_APPLICATION_ID")


def record(mode, **extra):
    path = os.environ.get("FAKE_BRIDGE_RECORD")
    if path:
        env = {k: os.environ[k] for k in WATCHED if k in os.environ}
        with open(path, "a") as f:
            f.write(json.dumps({"mode": mode, "pid": os.getpid(), "env": env, **extra}) + "\n")


def connect(role):
    s = socket.create_connection(("127.0.0.1", int(os.environ["VIRELO_BRIDGE_PORT"])))
    s.sendall(role + b" " + os.environ["VIRELO_BRIDGE_TOKEN"].encode() + b"\n")
    reply = b""
    while not reply.endswith(b"\n"):
        b = s.recv(1)
        if not b:
            return None
        reply += b
    return s if reply.rstrip(b"\r\n") == b"OK" else None


def serve_pipe():
    record("serve-pipe")
    control = connect(b"CONTROL")
    if control is None:
        return 5
    request = os.environ.get("FAKE_PROXY_REQUEST")
    if request:
        proxy = connect(b"PROXY")
        proxy.sendall(request.encode())
        answer = b""
        while not answer.endswith(b"\n"):
            chunk = proxy.recv(65536)
            if not chunk:
                break
            answer += chunk
        proxy.close()
        record("proxy", request=request, answer=answer.decode())
    if os.environ.get("FAKE_READY_RELEASE"):  # a slow start: ready only when released
        record("waiting")
        with open(os.environ["FAKE_READY_RELEASE"]) as f:
            f.read()
    sys.stdout.write("VIRELO_PIPE_READY\r\n")
    sys.stdout.flush()
    while control.recv(4096):
        pass
    return 0


def launch():
    signal.signal(signal.SIGINT, lambda *_: os._exit(1))
    record("launch")
    release = os.environ.get("FAKE_GAME_RELEASE")
    if release:
        with open(release) as f:
            return int(f.read().strip() or 0)
    while True:
        signal.pause()


def fingerprint():
    line = os.environ.get("FAKE_FINGERPRINT_LINE",
                          '{"hardwareId":"%s","components":"%s.0.%s.0.0"}' % ("ab" * 32, "c" * 32, "d" * 32))
    sys.stdout.write(line + "\r\n")
    sys.stdout.flush()
    return 0


if __name__ == "__main__":
    mode = sys.argv[1] if len(sys.argv) > 1 else "--serve-pipe"
    sys.exit({"--serve-pipe": serve_pipe, "--launch": launch, "--fingerprint": fingerprint}[mode]())
