#!/usr/bin/python3
"""Shell start-up benchmark, run under an X display (see README.md):

  splash     process start -> the launcher window (with its splash) on screen
  announced  process start -> the host's port announcement
  page       host's port announcement -> the page's first frame on screen
  total      process start -> the page's first frame on screen
  memory     the shell process's own proportional set size (web processes apart) with the page up

Each figure is taken side by side with the baseline program (a bare GTK window, then a bare
WebKitGTK view loading the same page from the same host stand-in, started through the same
announcement timer once the window is up) and reported as a ratio of medians."""

import argparse
import json
import os
import secrets
import shutil
import signal
import statistics
import subprocess
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parents[1]
DEVHOST = REPO / "devhost" / "virelo-devhost"


def visible_window(pid):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                         capture_output=True, text=True).stdout.split()
    return out[0] if out else None


def wait_for(predicate, timeout=60.0, step=0.002):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    raise RuntimeError("benchmark step timed out")


def visible_report(site):
    path = site / "reports.jsonl"
    if not path.exists():
        return None
    for line in path.read_text().splitlines():
        report = json.loads(line)
        if report.get("kind") == "visible":
            return report["t"]
    return None


def pss_kib(pid):
    for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
        if line.startswith("Pss:"):
            return int(line.split()[1])
    return 0


def prepare(root):
    site = root / "site"
    shutil.copytree(HERE / "page", site)
    runtime = root / "runtime"
    runtime.mkdir(mode=0o700)
    env = {k: v for k, v in os.environ.items() if not k.startswith("DBUS_SESSION_BUS")}
    env.update({"XDG_DATA_HOME": str(root / "data"), "XDG_CONFIG_HOME": str(root / "config"),
                "XDG_RUNTIME_DIR": str(runtime), "NO_AT_BRIDGE": "1", "GDK_BACKEND": "x11",
                "VIRELO_DEVHOST_TEST_DIR": str(site), "VIRELO_DEVHOST_WINE": "",
                "VIRELO_BRIDGE_EXE": str(root / "no-bridge.exe")})
    return site, env


def stop(proc):
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(20)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def measure_shell(shell, root):
    site, env = prepare(root)
    announced = root / "announced"
    env.update({"VIRELO_HOST_BINARY": str(HERE / "announce_timer.py"), "VIRELO_BENCH_ANNOUNCED": str(announced)})
    start = time.time()
    proc = subprocess.Popen([shell], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for(lambda: visible_window(proc.pid))
        window_at = time.time()
        shown_at = wait_for(lambda: visible_report(site))
        announced_at = float(announced.read_text())
        memory = pss_kib(proc.pid)
    finally:
        stop(proc)
    return window_at - start, announced_at - start, shown_at - announced_at, shown_at - start, memory


def measure_baseline(baseline, root):
    site, env = prepare(root)
    announced = root / "announced"
    env["VIRELO_BENCH_ANNOUNCED"] = str(announced)
    start = time.time()
    proc = subprocess.Popen([baseline], env=env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    host = None
    try:
        wait_for(lambda: visible_window(proc.pid))
        window_at = time.time()
        # Through the same timer as the shell's host, so both pay its start alike.
        host = subprocess.Popen([str(HERE / "announce_timer.py"), "--token-stdin"], env=env,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        host.stdin.write((secrets.token_hex(32) + "\n").encode())
        host.stdin.flush()
        for line in host.stdout:
            if line.startswith(b"VIRELO_HOST_PORT="):
                port = int(line.split(b"=", 1)[1])
                break
        announced_at = float(wait_for(lambda: announced.exists() and announced.read_text()))
        proc.stdin.write(f"http://127.0.0.1:{port}/\n".encode())
        proc.stdin.flush()
        shown_at = wait_for(lambda: visible_report(site))
        memory = pss_kib(proc.pid)
    finally:
        stop(proc)
        if host:
            host.stdin.close()
            stop(host)
    return window_at - start, announced_at - start, shown_at - announced_at, shown_at - start, memory


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--shell", default=str(REPO / "build" / "run" / "shell" / "gtk" / "virelo"))
    parser.add_argument("--baseline", default=str(REPO / "build" / "run" / "bench" / "shell_gtk" / "virelo_bench_gtk_baseline"))
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()

    results = {"shell": [], "baseline": []}
    for run in range(args.runs):
        for kind in ("baseline", "shell"):  # interleaved, so both see the same machine load
            with tempfile.TemporaryDirectory(prefix="virelo-bench-") as tmp:
                measure = measure_shell if kind == "shell" else measure_baseline
                binary = args.shell if kind == "shell" else args.baseline
                results[kind].append(measure(binary, Path(tmp)))

    def median(kind, index):
        return statistics.median(r[index] for r in results[kind])

    print(f"runs: {args.runs} of each, interleaved; medians")
    for index, name, unit, scale in ((0, "splash on screen after start", "ms", 1000),
                                     (1, "port announced after start", "ms", 1000),
                                     (2, "page on screen after the port", "ms", 1000),
                                     (3, "page on screen after start", "ms", 1000),
                                     (4, "own memory (PSS) with the page up", "MiB", 1 / 1024)):
        shell, base = median("shell", index), median("baseline", index)
        print(f"{name:34} shell {shell * scale:8.1f} {unit}   baseline {base * scale:8.1f} {unit}"
              f"   ratio {shell / base:5.2f}")


if __name__ == "__main__":
    main()
