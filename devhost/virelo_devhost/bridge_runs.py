"""Runs of VireloBridge.exe under Wine: serve-pipe, launch and fingerprint.

Each run is its own process group, so a run that will not end can be killed together with
what it started. The bridge token reaches the bridge only through its environment."""

import asyncio
import json
import os
import re
import secrets
import signal

from .bridge_listener import BridgeListener, BridgeSession
from .config import HostConfig, windows_path
from .report import Reporter, shorten

READY_LINE = b"VIRELO_PIPE_READY"
_HEX64 = re.compile(r"[0-9a-f]{64}")
_COMPONENT = re.compile(r"0|[0-9a-f]{32}")


class BridgeError(Exception):
    pass


class BridgeRun:
    def __init__(self, config: HostConfig, reporter: Reporter, switch: str, label: str):
        self.config = config
        self.reporter = reporter
        self.switch = switch
        self.label = label
        self.proc: asyncio.subprocess.Process | None = None
        self._stderr_task: asyncio.Task | None = None

    def command(self) -> list[str]:
        return [*self.config.wine, str(self.config.bridge_exe), self.switch]

    async def spawn(self, extra_env: dict[str, str]) -> None:
        env = dict(os.environ)
        # Our own connection token never travels on; only what this run needs is added.
        env.update(extra_env)
        try:
            self.proc = await asyncio.create_subprocess_exec(
                *self.command(), env=env, stdin=asyncio.subprocess.DEVNULL,
                stdout=asyncio.subprocess.PIPE, stderr=asyncio.subprocess.PIPE,
                start_new_session=True)
        except (OSError, ValueError) as e:  # ValueError: a NUL in a path or variable
            raise BridgeError(f"{self.label}: could not start {self.command()[0]}: {e}") from e
        self.reporter.step(f"{self.label}: started ({self.switch}, pid {self.proc.pid})")
        self._stderr_task = asyncio.create_task(self._relay_stderr())

    async def _relay_stderr(self) -> None:
        while line := await self.proc.stderr.readline():
            self.reporter.step(f"{self.label} stderr: {shorten(line)}")

    @property
    def running(self) -> bool:
        return self.proc is not None and self.proc.returncode is None

    async def wait(self) -> int:
        code = await self.proc.wait()
        if self._stderr_task is not None:
            # A program the run started may hold the pipe a little longer; its lines are
            # worth a short wait, not a hang.
            done, _ = await asyncio.wait({self._stderr_task}, timeout=5)
            if not done:
                self._stderr_task.cancel()
        return code

    async def end(self, grace: float) -> int:
        """Waits up to `grace` seconds, then kills the run's whole process group."""
        try:
            return await asyncio.wait_for(asyncio.shield(self.wait()), grace)
        except asyncio.TimeoutError:
            self.reporter.step(f"{self.label}: did not end in {grace:g} s, killing it")
            self._signal_group(signal.SIGKILL)
            return await self.wait()

    def _signal_group(self, sig) -> None:
        try:
            os.killpg(self.proc.pid, sig)
        except ProcessLookupError:
            pass


class ServePipeRun(BridgeRun):
    """One serve-pipe run: alive from its CONTROL handshake until we close CONTROL."""

    def __init__(self, config, reporter, listener: BridgeListener, pipe_name: str):
        super().__init__(config, reporter, "--serve-pipe", "bridge (serve-pipe)")
        self.listener = listener
        self.pipe_name = pipe_name
        self.session = BridgeSession(secrets.token_hex(32).encode("ascii"), self.label)
        self._stopped: asyncio.Future | None = None

    async def start(self) -> None:
        self.listener.register(self.session)
        try:
            await self.spawn({
                "VIRELO_BRIDGE_PORT": str(self.listener.port),
                "VIRELO_BRIDGE_TOKEN": self.session.token.decode("ascii"),
                "VIRELO_PIPE_NAME": self.pipe_name,
            })
            await asyncio.wait_for(self._await_ready(), self.config.ready_timeout)
        except asyncio.TimeoutError:
            await self.stop()
            raise BridgeError(f"{self.label}: no {READY_LINE.decode()} within {self.config.ready_timeout:g} s")
        except BaseException:
            await self.stop()
            raise
        self.reporter.step(f"{self.label}: ready, pipe {self.pipe_name} served")

    async def _await_ready(self) -> None:
        while line := await self.proc.stdout.readline():
            if line.rstrip(b"\r\n") == READY_LINE:
                if self.session.control is None:
                    raise BridgeError(f"{self.label}: ready line before its CONTROL connection")
                asyncio.create_task(self._drain_stdout())
                return
            self.reporter.step(f"{self.label} stdout: {shorten(line)}")
        code = await self.wait()
        raise BridgeError(f"{self.label}: ended with {code} before it was ready")

    async def _drain_stdout(self) -> None:
        while line := await self.proc.stdout.readline():
            self.reporter.step(f"{self.label} stdout: {shorten(line)}")

    async def stop(self) -> int | None:
        """Ends the run the agreed way: by closing its CONTROL connection. Once."""
        if self._stopped is None:
            self._stopped = asyncio.ensure_future(self._stop())
        return await asyncio.shield(self._stopped)

    async def _stop(self) -> int | None:
        self.session.close_control()
        code = None
        if self.proc is not None:
            if self.session.control is None:
                self._signal_group(signal.SIGKILL)  # never connected: nothing to close
            code = await self.end(grace=20.0)
            self.reporter.step(f"{self.label}: ended with exit code {code}")
        self.listener.unregister(self.session)
        return code


class LaunchRun(BridgeRun):
    def __init__(self, config, reporter, pipe_name: str, game_directory: str):
        super().__init__(config, reporter, "--launch", "bridge (launch)")
        self.pipe_name = pipe_name
        self.game_directory = game_directory

    async def start(self) -> None:
        await self.spawn({
            "VIRELO_GAME_EXE": windows_path(str(self.config.game_exe)),
            "VIRELO_GAME_DIR": windows_path(self.game_directory),
            "VIRELO_GAME_LANG": self.config.game_lang,
            "_TNT_CLIENT_APPLICATION_ID": self.config.app_id,
            # Not read by the bridge: the game-client stand-in inherits it and opens that pipe.
            "VIRELO_STANDIN_PIPE": self.pipe_name,
        })
        asyncio.create_task(self._drain_stdout())

    async def _drain_stdout(self) -> None:
        while line := await self.proc.stdout.readline():
            self.reporter.step(f"game stdout: {shorten(line)}")

    async def interrupt(self, grace: float) -> int:
        """A console interrupt: the bridge ends the game with code 1 and returns."""
        if self.running:
            os.kill(self.proc.pid, signal.SIGINT)
        return await self.end(grace)


async def read_fingerprint(config: HostConfig, reporter: Reporter, timeout: float = 120.0) -> dict:
    run = BridgeRun(config, reporter, "--fingerprint", "bridge (fingerprint)")
    await run.spawn({})
    try:
        out = await asyncio.wait_for(run.proc.stdout.read(), timeout)
        code = await run.wait()
    except asyncio.TimeoutError:
        raise BridgeError("fingerprint: no answer in time") from None
    finally:
        if run.running:
            run._signal_group(signal.SIGKILL)
            await asyncio.shield(run.wait())
    reporter.step(f"{run.label}: ended with exit code {code}")
    lines = [l for l in out.splitlines() if l.strip()]
    if code != 0 or len(lines) != 1:
        raise BridgeError(f"fingerprint: exit code {code}, {len(lines)} output lines")
    try:
        value = json.loads(lines[0])
    except ValueError:
        raise BridgeError("fingerprint: the line is not JSON") from None
    if not isinstance(value, dict):
        raise BridgeError("fingerprint: the line is not a JSON object")
    hwid, components = value.get("hardwareId"), value.get("components")
    if not (isinstance(hwid, str) and _HEX64.fullmatch(hwid) and isinstance(components, str)
            and components.count(".") == 4
            and all(_COMPONENT.fullmatch(c) for c in components.split("."))):
        raise BridgeError("fingerprint: unexpected line shape")
    return {"hardwareId": hwid, "components": components}
