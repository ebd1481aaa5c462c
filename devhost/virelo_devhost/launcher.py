"""The launcher's state: one game session at a time (a serve-pipe run around a launch run),
the settings the status reports, and the fingerprint."""

import asyncio
import itertools
import os

from . import VERSION
from .bridge_listener import BridgeListener
from .bridge_runs import BridgeError, LaunchRun, ServePipeRun, read_fingerprint
from .config import HostConfig
from .report import Reporter

# For the bridge to end the game on its console interrupt before its process group is killed;
# the shell waits 5 s for the kill-games answer.
KILL_GRACE = 4.0


class Launcher:
    def __init__(self, config: HostConfig, reporter: Reporter, listener: BridgeListener):
        self.config = config
        self.reporter = reporter
        self.listener = listener
        self.game_directory = config.game_directory
        self.language = config.language
        self.phase = "idle"          # idle, starting, running, ending
        self.last_game_exit: int | None = None
        self.last_bridge_exit: int | None = None
        self.fingerprint: dict | None = None
        self.fingerprint_error: str | None = None
        self._launch: LaunchRun | None = None
        self._session: asyncio.Task | None = None
        self._fingerprint_task: asyncio.Task | None = None
        self._sessions = itertools.count(1)
        self._listeners = []

    # -- what the shell and the page read -----------------------------------------------

    @property
    def game_running(self) -> bool:
        return self._launch is not None and self._launch.running

    def status(self) -> dict:
        return {
            "gameRunning": self.game_running,
            "gameDirectory": self.game_directory,
            "language": self.language,
            "siteUrl": self.config.site_url,
            "launcherVersion": VERSION,
        }

    def page_state(self) -> dict:
        return {
            "type": "state", **self.status(), "phase": self.phase,
            "lastGameExit": self.last_game_exit, "lastBridgeExit": self.last_bridge_exit,
            "fingerprint": self.fingerprint, "fingerprintError": self.fingerprint_error,
        }

    def subscribe(self, callback):
        self._listeners.append(callback)

    def unsubscribe(self, callback):
        if callback in self._listeners:
            self._listeners.remove(callback)

    def _changed(self) -> None:
        state = self.page_state()
        for callback in list(self._listeners):
            callback(state)

    def set_game_directory(self, path: str) -> None:
        self.game_directory = path
        self.reporter.step(f"game folder set to {path}")
        self._changed()

    # -- game sessions ------------------------------------------------------------------

    def play(self) -> bool:
        if self._session is not None and not self._session.done():
            return False
        self._session = asyncio.create_task(self._run_session())
        return True

    async def _run_session(self) -> None:
        number = next(self._sessions)
        pipe_name = self.config.pipe_name or f"VireloClientJSONRPC-devhost-{os.getpid()}-{number}"
        self.phase = "starting"
        self._launch = None
        self._changed()
        serve = ServePipeRun(self.config, self.reporter, self.listener, pipe_name)
        try:
            await serve.start()
            self._launch = LaunchRun(self.config, self.reporter, pipe_name, self.game_directory)
            await self._launch.start()
            self.phase = "running"
            self._changed()
            self.last_game_exit = await self._launch.wait()
            self.reporter.step(f"game ended: launch returned exit code {self.last_game_exit}")
        except BridgeError as e:
            self.reporter.step(str(e))
        except asyncio.CancelledError:
            self.reporter.step("game start called off")
        finally:
            self.phase = "ending"
            self._changed()
            if self._launch is not None and self._launch.running:  # cancelled while running
                await self._launch.interrupt(KILL_GRACE)
            self.last_bridge_exit = await serve.stop()
            self.phase = "idle"
            self._changed()

    async def kill_games(self) -> None:
        if self.phase == "starting" and self._session is not None:
            # A game about to start is ended before it runs.
            self.reporter.step("calling off the game start")
            self._session.cancel()
        launch = self._launch
        if launch is None or not launch.running:
            return
        self.reporter.step("ending the game")
        await launch.interrupt(KILL_GRACE)

    async def shutdown(self) -> None:
        await self.kill_games()
        if self._session is not None:
            await asyncio.gather(self._session, return_exceptions=True)
        if self._fingerprint_task is not None:
            self._fingerprint_task.cancel()
            await asyncio.gather(self._fingerprint_task, return_exceptions=True)

    # -- fingerprint --------------------------------------------------------------------

    def request_fingerprint(self) -> None:
        if self.fingerprint is not None or (self._fingerprint_task and not self._fingerprint_task.done()):
            self._changed()
            return
        self._fingerprint_task = asyncio.create_task(self._read_fingerprint())

    async def _read_fingerprint(self) -> None:
        try:
            self.fingerprint = await read_fingerprint(self.config, self.reporter)
            self.fingerprint_error = None
            self.reporter.step("fingerprint read")
        except BridgeError as e:
            self.fingerprint_error = str(e)
            self.reporter.step(str(e))
        self._changed()
