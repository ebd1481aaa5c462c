#!/usr/bin/python3
"""Counts wineserver requests per round trip on the relay, the direct pipe echo and the
direct TCP echo (see README.md). Under Wine every pipe operation, wait and socket call is a
request to wineserver, so these counts say where a path's time goes, whatever the load.

Runs a private wineserver of the `run` build's prefix with request tracing, the bridge
(or the one given with --bridge), the pipe echo and a loopback host. Each path runs
ROUNDS and 2 x ROUNDS round trips (plus the client's warm-up tenth); the difference is
divided by the extra round trips, so start-up and connection costs drop out.
"""
import argparse
import collections
import os
import re
import socket
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = os.path.join(ROOT, "build/run/windows/bin")
# The 64-bit loader runs each program in the process started, so its pid is the program's
# in the server's trace (scripts/wine64 says why `wine` would not do).
WINE = os.path.join(ROOT, "scripts/wine64")
REQUEST = re.compile(rb"^([0-9a-f]{4}): (\w+)\( ?(.*)$")


def serve(conn, handshake, held):
    with conn:
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if handshake:
            line = b""
            while not line.endswith(b"\n"):
                byte = conn.recv(1)
                if not byte:
                    return
                line += byte
            conn.sendall(b"OK\n")
            if line.startswith(b"CONTROL"):
                held.append(conn.detach())
                return
        while data := conn.recv(65536):
            conn.sendall(data)


def listen(handshake, held):
    listener = socket.create_server(("127.0.0.1", 0), backlog=64)

    def accept():
        while True:
            conn, _ = listener.accept()
            threading.Thread(target=serve, args=(conn, handshake, held), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    return listener.getsockname()[1]


def thread_owners(trace):
    """Unix pid of the process of each thread id seen in the trace."""
    owners = {}
    created = re.compile(rb"^([0-9a-f]{4}): new_thread\(\) = 0 \{ tid=([0-9a-f]{4})")
    with open(trace, "rb") as f:
        for line in f:
            m = created.match(line)
            if m and m.group(1) in owners:
                owners[m.group(2)] = owners[m.group(1)]
                continue
            m = REQUEST.match(line)
            if m and m.group(2) == b"init_first_thread" and b"unix_pid=" in m.group(3):
                owners[m.group(1)] = int(re.search(rb"unix_pid=(\d+)", m.group(3)).group(1))
    return owners


def count(trace, start, end):
    """Requests per (unix pid, thread) between two line offsets of the trace."""
    per_thread = collections.Counter()
    names = collections.defaultdict(collections.Counter)
    with open(trace, "rb") as f:
        for i, line in enumerate(f):
            if i < start:
                continue
            if i >= end:
                break
            m = REQUEST.match(line)
            if m and not m.group(3).startswith(b") ="):
                per_thread[m.group(1)] += 1
                names[m.group(1)][m.group(2).decode()] += 1
    return per_thread, names


def lines(path):
    with open(path, "rb") as f:
        return sum(1 for _ in f)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bridge", default=os.path.join(BIN, "VireloBridge.exe"))
    parser.add_argument("--rounds", type=int, default=1000)
    parser.add_argument("--detail", action="store_true", help="requests by name per thread")
    parser.add_argument("--bulk-mib", type=int, default=0,
                        help="count bulk transfers of this size and twice it instead, per 64 KiB each way")
    args = parser.parse_args()

    env = dict(os.environ, WINEPREFIX=os.path.join(ROOT, "build/run/wineprefix"), WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=")
    subprocess.run(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL)
    time.sleep(1)
    held = []
    host_port, tcp_port = listen(True, held), listen(False, held)
    with tempfile.TemporaryDirectory() as tmp:
        trace = os.path.join(tmp, "server.trace")
        with open(trace, "wb") as out:
            server = subprocess.Popen(["wineserver", "-f", "-d1", "-p"], env=env, stderr=out)
        time.sleep(1)
        subprocess.run([WINE, "cmd.exe", "/c", "exit"], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        bridge_env = dict(env, VIRELO_BRIDGE_PORT=str(host_port), VIRELO_BRIDGE_TOKEN="count",
                          VIRELO_PIPE_NAME="virelo-count-relay")
        bridge = subprocess.Popen([WINE, args.bridge, "--serve-pipe"], env=bridge_env,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        echo = subprocess.Popen([WINE, os.path.join(BIN, "bench_pipe_echo.exe"), "virelo-count-direct"], env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        bridge.stdout.readline()
        echo.stdout.readline()
        roles = {bridge.pid: "bridge", echo.pid: "echo"}
        paths = [("relay", "pipe", "virelo-count-relay"), ("pipe", "pipe", "virelo-count-direct"),
                 ("tcp", "tcp", str(tcp_port))]
        if args.bulk_mib:
            sizes = [args.bulk_mib << 20, 2 * args.bulk_mib << 20]
            extra = args.bulk_mib * 16  # 64 KiB chunks in the difference
            print(f"wineserver requests per 64 KiB each way (difference of {args.bulk_mib} and "
                  f"{2 * args.bulk_mib} MiB each way)")
        else:
            sizes = [args.rounds, 2 * args.rounds]
            extra = args.rounds * 11 / 10  # with the client's warm-up tenth
            print(f"wineserver requests per 256-byte round trip (difference of {args.rounds} and "
                  f"{2 * args.rounds} round trips)")
        try:
            for name, transport, target in paths:
                runs = []
                for size in sizes:
                    time.sleep(0.5)
                    start = lines(trace)
                    mode = ["bulk", str(size), transport, target] if args.bulk_mib else \
                        ["rtt", str(size), "256", transport, target]
                    client = subprocess.run([WINE, os.path.join(BIN, "bench_client.exe")] + mode, env=env,
                                            capture_output=True)
                    if client.returncode != 0:
                        sys.exit(f"bench_client failed on {name}")
                    time.sleep(0.5)
                    runs.append(count(trace, start, lines(trace)))
                owners = thread_owners(trace)
                # Relays and clients are new threads in each run: compare per process role.
                roles_of = [collections.Counter(), collections.Counter()]
                for run, (per_thread, _) in zip(roles_of, runs):
                    for t, n in per_thread.items():
                        run[roles.get(owners.get(t), "client")] += n
                by_role = {r: (roles_of[1][r] - roles_of[0][r]) / extra for r in roles_of[1]}
                by_role = {r: v for r, v in by_role.items() if abs(v) >= 0.05}
                total = sum(by_role.values())
                print(f"  {name:6} total {total:5.2f}  " + "  ".join(f"{r} {v:.2f}" for r, v in sorted(by_role.items())))
                if args.detail:  # the longer run, per thread, over its round trips (set-up included)
                    per_thread, names = runs[1]
                    for t, n in sorted(per_thread.items()):
                        if n >= 2 * extra * 0.5:
                            named = {k: round(v / (2 * extra), 2) for k, v in names[t].most_common() if v >= extra / 5}
                            print(f"    {roles.get(owners.get(t), 'client')} thread {t.decode()}: "
                                  f"{n / (2 * extra):.2f} {named}")
        finally:
            for p in (bridge, echo):
                p.kill()
            subprocess.run(["wineserver", "-k"], env=env)
            server.wait()


if __name__ == "__main__":
    main()
