"""Command lines of the host, as the shell runs them:

  --check-update [--staged TEXT]     prints VIRELO_UPDATE_STAGED=TEXT when an update is staged
  --apply-update PID STAGED BUNDLE   records what it received and ends
  --token-stdin [options]            the service
"""

import argparse
import asyncio
import json
import os
import signal
import sys
import threading

from aiohttp import web

from .auth import parse_token_line
from .bridge_listener import BridgeListener
from .config import HostConfig
from .launcher import Launcher
from .report import Reporter
from .web import make_app

USAGE = "usage: virelo-devhost --check-update | --apply-update PID STAGED BUNDLE | --token-stdin [options]"


def check_update(args: list[str]) -> int:
    parser = argparse.ArgumentParser(prog="virelo-devhost --check-update")
    parser.add_argument("--staged", default=os.environ.get("VIRELO_DEVHOST_UPDATE_STAGED", ""),
                        help="text after VIRELO_UPDATE_STAGED= (first|value); nothing is printed when empty")
    staged = parser.parse_args(args).staged
    if staged:
        print(f"VIRELO_UPDATE_STAGED={staged}", flush=True)
    return 0


def apply_update(args: list[str]) -> int:
    if len(args) != 3:
        print(USAGE, file=sys.stderr)
        return 2
    record = {"pid": args[0], "staged": args[1], "bundle": args[2]}
    path = os.environ.get("VIRELO_DEVHOST_UPDATE_RECORD")
    if path:
        with open(path, "a", encoding="utf-8") as f:
            f.write(json.dumps(record) + "\n")
    print(f"devhost: apply-update received {json.dumps(record)}", file=sys.stderr, flush=True)
    return 0


def service(args: list[str]) -> int:
    parser = argparse.ArgumentParser(prog="virelo-devhost --token-stdin")
    parser.add_argument("--bridge-exe", help="VireloBridge.exe (default: $VIRELO_BRIDGE_EXE, else the build tree)")
    parser.add_argument("--wine", help='command that runs a Windows program (default scripts/wine64, Wine\'s 64-bit loader; "" runs the bridge directly)')
    parser.add_argument("--game-exe", help="the game client the launch starts (default: the stand-in beside the bridge)")
    parser.add_argument("--game-dir", help="the game folder the status reports and the launch uses")
    parser.add_argument("--language", help="the launcher language the status reports")
    options = parser.parse_args(args)

    token = parse_token_line(sys.stdin.buffer.readline(1024))
    if token is None:
        print("devhost: the first line of standard input must be the 64-character lowercase hex token",
              file=sys.stderr, flush=True)
        return 2
    config = HostConfig.from_env(**{k: v for k, v in vars(options).items() if v is not None})
    return asyncio.run(_serve(config, token))


async def _serve(config: HostConfig, token: str) -> int:
    loop = asyncio.get_running_loop()
    reporter = Reporter()
    stop = asyncio.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    _watch_stdin_end(lambda: _call_soon(loop, stop.set))

    listener = BridgeListener(reporter)
    await listener.start()
    launcher = Launcher(config, reporter, listener)
    # No access log: request lines carry the connection token.
    runner = web.AppRunner(make_app(launcher, reporter, token), access_log=None, handle_signals=False)
    await runner.setup()
    site = web.TCPSite(runner, "127.0.0.1", config.port)
    await site.start()
    port = runner.addresses[0][1]
    sys.stdout.write(f"VIRELO_HOST_PORT={port}\n")
    sys.stdout.flush()
    reporter.step(f"listening on http://127.0.0.1:{port}/ (bridge port {listener.port})")
    reporter.step(f"bridge {config.bridge_exe}, game {config.game_exe}")

    await stop.wait()
    reporter.step("ending: stopping games and bridge runs")
    await launcher.shutdown()
    await runner.cleanup()
    await listener.close()
    reporter.step("ended")
    return 0


def _call_soon(loop, callback) -> None:
    try:
        loop.call_soon_threadsafe(callback)
    except RuntimeError:
        pass  # the loop has already ended


def _watch_stdin_end(on_end) -> None:
    """Standard input stays open while the shell lives; its end means the shell is gone."""
    def watch():
        try:
            while os.read(0, 4096):
                pass
        except OSError:
            pass
        on_end()
    threading.Thread(target=watch, name="stdin-watch", daemon=True).start()


def main(argv: list[str] | None = None) -> int:
    argv = sys.argv[1:] if argv is None else argv
    if not argv:
        print(USAGE, file=sys.stderr)
        return 2
    command, rest = argv[0], argv[1:]
    if command == "--check-update":
        return check_update(rest)
    if command == "--apply-update":
        return apply_update(rest)
    if command == "--token-stdin":
        return service(rest)
    print(USAGE, file=sys.stderr)
    return 2
