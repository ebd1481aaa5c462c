#!/usr/bin/python3
"""Shell start-up benchmark, run under an X display (see README.md):

  mapped     process start -> the launcher window mapped on screen
  splash     process start -> the window's content (the splash; the bare window's background) drawn
  announced  process start -> the host's port announcement
  page       host's port announcement -> the page's first frame on screen
  total      process start -> the page's first frame on screen
  memory     the shell process's own proportional set size (web processes apart) with the page up

Each figure is taken side by side with the baseline program (a bare GTK window, then a bare
WebKitGTK view loading the same page from the same host stand-in, started through the same
announcement timer once the window is up) and reported as a ratio of medians. Every run starts
once nothing of the run before is left running."""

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


def drawn_at(window, probe):
    """Wall-clock time the window's content was first seen drawn (drawn_probe.cpp)."""
    out = subprocess.run([probe, window, "60"], capture_output=True, text=True)
    if out.returncode != 0:
        raise RuntimeError(f"drawn probe exited {out.returncode}: {out.stderr.strip()[-300:]}")
    return float(out.stdout)


def marked_processes(mark):
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            if mark in entry.joinpath("environ").read_bytes():
                found.append(entry.name)
        except OSError:
            pass
    return found


def settle(root):
    """Waits until nothing started for this run (web processes, the host) is still running, so
    that no run pays for the end of the one before."""
    mark = f"VIRELO_BENCH_RUN={root}".encode()
    wait_for(lambda: not marked_processes(mark), timeout=30, step=0.02)
    time.sleep(0.2)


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
                "VIRELO_BRIDGE_EXE": str(root / "no-bridge.exe"), "VIRELO_BENCH_RUN": str(root)})
    return site, env


def stop(proc):
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(20)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def measure_shell(shell, probe, root):
    site, env = prepare(root)
    announced = root / "announced"
    env.update({"VIRELO_HOST_BINARY": str(HERE / "announce_timer.py"), "VIRELO_BENCH_ANNOUNCED": str(announced)})
    start = time.time()
    proc = subprocess.Popen([shell], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        window = wait_for(lambda: visible_window(proc.pid))
        mapped_at = time.time()
        splash_at = drawn_at(window, probe)
        shown_at = wait_for(lambda: visible_report(site))
        announced_at = float(announced.read_text())
        memory = pss_kib(proc.pid)
    finally:
        stop(proc)
    return (mapped_at - start, splash_at - start, announced_at - start, shown_at - announced_at,
            shown_at - start, memory)


def measure_baseline(baseline, probe, root):
    site, env = prepare(root)
    announced = root / "announced"
    env["VIRELO_BENCH_ANNOUNCED"] = str(announced)
    start = time.time()
    proc = subprocess.Popen([baseline], env=env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    host = None
    try:
        window = wait_for(lambda: visible_window(proc.pid))
        mapped_at = time.time()
        splash_at = drawn_at(window, probe)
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
    return (mapped_at - start, splash_at - start, announced_at - start, shown_at - announced_at,
            shown_at - start, memory)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--shell", default=str(REPO / "build" / "run" / "shell" / "gtk" / "virelo"))
    parser.add_argument("--baseline", default=str(REPO / "build" / "run" / "bench" / "shell_gtk" / "virelo_bench_gtk_baseline"))
    parser.add_argument("--probe", default=str(REPO / "build" / "run" / "bench" / "shell_gtk" / "virelo_bench_drawn_probe"))
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--compare-shell", metavar="BINARY",
                        help="a second shell (say, a build of the previous commit), measured "
                             "interleaved with the others and reported beside them")
    args = parser.parse_args()

    programs = {"baseline": (measure_baseline, args.baseline), "shell": (measure_shell, args.shell)}
    if args.compare_shell:
        programs["compare"] = (measure_shell, args.compare_shell)
    results = {kind: [] for kind in programs}
    for run in range(args.runs):
        # Interleaved, so all see the same machine load.
        for kind, (measure, binary) in programs.items():
            with tempfile.TemporaryDirectory(prefix="virelo-bench-") as tmp:
                results[kind].append(measure(binary, args.probe, Path(tmp)))
                settle(Path(tmp))

    def median(kind, index):
        return statistics.median(r[index] for r in results[kind])

    print(f"runs: {args.runs} of each, interleaved; medians")
    for index, name, unit, scale in ((0, "window mapped after start", "ms", 1000),
                                     (1, "splash drawn after start", "ms", 1000),
                                     (2, "port announced after start", "ms", 1000),
                                     (3, "page on screen after the port", "ms", 1000),
                                     (4, "page on screen after start", "ms", 1000),
                                     (5, "own memory (PSS) with the page up", "MiB", 1 / 1024)):
        base = median("baseline", index)
        line = f"{name:34} baseline {base * scale:7.1f} {unit}"
        for kind in [k for k in programs if k != "baseline"]:
            value = median(kind, index)
            line += f"   {kind} {value * scale:7.1f} {unit} ({value / base:4.2f})"
        print(line)


if __name__ == "__main__":
    main()
