"""Shared helpers: the host stand-in as a real child process, and small HTTP/WebSocket calls."""

import asyncio
import json
import os
import re
import secrets
import subprocess
import sys
import threading
import time
import urllib.error
import urllib.request
from pathlib import Path

import aiohttp
import pytest

HERE = Path(__file__).resolve().parent
HOST = HERE.parent / "virelo-devhost"
FAKE_BRIDGE = HERE / "fake_bridge.py"
sys.path.insert(0, str(HERE.parent))

# Conditions that depend on other processes are waited for, never timed: the limit only makes
# a broken run fail, within about a minute, saying what it waited for.
PATIENCE = float(os.environ.get("DEVHOST_PATIENCE", 45))


def wait_for(condition, what: str, patience: float = PATIENCE):
    end = time.monotonic() + patience
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"gave up waiting for {what}")


def pid_alive(pid: int) -> bool:
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def command_line(pid: int) -> str:
    try:
        return Path(f"/proc/{pid}/cmdline").read_bytes().replace(b"\0", b" ").decode("utf-8", "replace")
    except OSError:
        return "?"


def processes_with(marker: str) -> list[int]:
    """Live processes whose environment holds the marker. Bridge runs start sessions of their
    own and outlive a killed host, but they keep the environment they inherited."""
    found = []
    needle = marker.encode()
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                if needle in (entry / "environ").read_bytes() and pid_alive(int(entry.name)):
                    found.append(int(entry.name))
            except OSError:
                pass
    return found


class Host:
    """One run of the stand-in with --token-stdin, stdout and stderr read by threads."""

    def __init__(self, env: dict[str, str] | None = None, args=(), token: str | None = None):
        self.token = token or secrets.token_hex(32)
        # Marks every process this host starts, however it starts it.
        self.marker = f"DEVHOST_TEST_HOST={secrets.token_hex(8)}"
        full_env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")
        full_env.update(env or {})
        full_env.update([self.marker.split("=", 1)])
        self.proc = subprocess.Popen([str(HOST), "--token-stdin", *args], env=full_env,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.stderr_lines: list[str] = []
        self.stdout_lines: list[bytes] = []
        self._stdout_ready = threading.Event()
        threading.Thread(target=self._read_stderr, daemon=True).start()
        threading.Thread(target=self._read_stdout, daemon=True).start()
        self.proc.stdin.write(self.token.encode() + b"\n")
        self.proc.stdin.flush()
        self.port = 0
        if not self._stdout_ready.wait(30):
            self.kill()
            raise AssertionError("no port line")
        match = re.fullmatch(rb"VIRELO_HOST_PORT=(\d+)\n", self.stdout_lines[0])
        assert match, self.stdout_lines[0]
        self.port = int(match[1])

    def _read_stderr(self):
        for line in self.proc.stderr:
            self.stderr_lines.append(line.decode("utf-8", "replace").rstrip("\n"))

    def _read_stdout(self):
        for line in self.proc.stdout:
            self.stdout_lines.append(line)
            self._stdout_ready.set()
        self._stdout_ready.set()

    def url(self, path: str) -> str:
        return f"http://127.0.0.1:{self.port}{path}"

    def request(self, method: str, path: str, token: str | None = "own"):
        code, _, body = self.response(method, path, token)
        return code, body

    def response(self, method: str, path: str, token: str | None = "own"):
        """(status, headers, body)"""
        if token == "own":
            token = self.token
        if token is not None:
            path += ("&" if "?" in path else "?") + "token=" + token
        req = urllib.request.Request(self.url(path), method=method, data=b"" if method == "POST" else None)
        try:
            with urllib.request.urlopen(req, timeout=30) as r:
                return r.status, r.headers, r.read()
        except urllib.error.HTTPError as e:
            return e.code, e.headers, e.read()

    def status(self) -> dict:
        code, body = self.request("GET", "/shell/status")
        assert code == 200
        return json.loads(body)

    def kill_games(self):
        return self.request("POST", "/shell/kill-games")

    def page(self, *messages, until=lambda m: m.get("type") == "state", token: str | None = "own",
             what: str = "a state message", patience: float = PATIENCE):
        """Opens the page's WebSocket, sends messages, returns the first message `until` accepts
        (described by `what`)."""
        return asyncio.run(ws_exchange(self.port, self.token if token == "own" else token, messages,
                                       until, what, patience))

    def wait_stderr(self, pattern: str) -> str:
        rx = re.compile(pattern)
        return wait_for(lambda: next((l for l in self.stderr_lines if rx.search(l)), None), pattern)

    def end(self, how: str = "eof") -> int:
        if how == "eof":
            self.proc.stdin.close()
        else:
            self.proc.send_signal(how)
        return self.proc.wait(timeout=PATIENCE)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def end_for_good(self) -> list[str]:
        """Ends the host as the shell does (its input closed), else kills it; then ends whatever
        it started that is still there. Returns what a host that ended cleanly left behind."""
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(timeout=PATIENCE)
            except subprocess.TimeoutExpired:
                self.kill()
        try:
            wait_for(lambda: not processes_with(self.marker), "the host's runs to end", 10)
            return []
        except AssertionError:
            left = processes_with(self.marker)
        described = [f"{pid}: {command_line(pid)}" for pid in left]
        for pid in left:
            try:
                os.kill(pid, 9)
            except ProcessLookupError:
                pass
        return described if self.proc.returncode == 0 else []


async def ws_exchange(port, token, messages, until, what="the awaited message", patience=PATIENCE):
    url = f"ws://127.0.0.1:{port}/ws" + (f"?token={token}" if token is not None else "")
    seen = []

    async def exchange():
        async with aiohttp.ClientSession() as session:
            async with session.ws_connect(url) as ws:
                for m in messages:
                    await ws.send_json(m)
                async for msg in ws:
                    data = json.loads(msg.data)
                    seen.append(data)
                    if until(data):
                        return data
        raise AssertionError(f"the page's connection closed before {what}; it got {seen[-3:]}")
    try:
        return await asyncio.wait_for(exchange(), patience)
    except asyncio.TimeoutError:
        raise AssertionError(f"gave up waiting {patience:g} s for {what} on the page's connection; "
                             f"the last messages: {seen[-3:]}") from None


class FakeBridgeRecord:
    def __init__(self, path: Path):
        self.path = path

    def runs(self, mode: str | None = None) -> list[dict]:
        if not self.path.exists():
            return []
        runs = [json.loads(l) for l in self.path.read_text().splitlines() if l]
        return [r for r in runs if mode is None or r["mode"] == mode]


@pytest.fixture
def fake_env(tmp_path):
    """Environment that makes the host run the native fake bridge."""
    record = FakeBridgeRecord(tmp_path / "bridge-runs.jsonl")
    env = {
        "VIRELO_BRIDGE_EXE": str(FAKE_BRIDGE),
        "VIRELO_DEVHOST_WINE": "",
        "VIRELO_DEVHOST_GAME_EXE": str(tmp_path / "Game Client" / "client.exe"),
        "VIRELO_DEVHOST_GAME_DIR": str(tmp_path),
        "FAKE_BRIDGE_RECORD": str(record.path),
    }
    return env, record


@pytest.fixture
def hosts():
    """Hosts started by a test end at its end, whatever happened, and so does everything they
    started: a bridge run or game is in a session of its own and would outlive a killed host.
    A host that ended by itself must have ended its runs first."""
    started = []

    def start(*args, **kwargs):
        host = Host(*args, **kwargs)
        started.append(host)
        return host
    yield start
    left = [line for host in started for line in host.end_for_good()]
    assert not left, f"the host ended but left these running: {left}"
