"""End to end under Wine: the host stand-in with the real VireloBridge.exe (serve-pipe, launch,
fingerprint) and the game-client stand-in, which opens the pipe and asks one JSON-RPC request.
The exchange runs with the 32-bit stand-in, as the game's client is 32-bit (where 32-bit
programs run in the prefix), and with the 64-bit one, which every machine runs."""

import json
import os
import re
import secrets
import subprocess
from pathlib import Path

import pytest

from conftest import PATIENCE, processes_with, wait_for
from virelo_devhost.config import HostConfig

BIN = Path(os.environ.get("VIRELO_WINDOWS_BIN", ""))
BRIDGE = Path(os.environ.get("VIRELO_BRIDGE_EXE", BIN / "VireloBridge.exe"))
STANDIN = BIN / "game_client_standin.exe"
STANDIN32 = BIN / "game_client_standin32.exe"


pytestmark = pytest.mark.skipif(not os.environ.get("WINEPREFIX"), reason="needs the wine fixture's prefix")


def skip_unless_32_bit_programs_run():
    """The prefix's start ran a 32-bit program and wrote down what it found."""
    verdict = Path(os.environ["WINEPREFIX"]) / "32-bit-programs"
    assert verdict.is_file(), "the prefix's start did not say whether 32-bit programs run"
    first, _, why = verdict.read_text().partition("\n")
    if first != "yes":
        pytest.skip(f"32-bit programs do not run in this prefix: {why.strip()}")


def winpath(path: Path) -> str:
    return "Z:" + str(path).replace("/", "\\")


def read_report(path: Path) -> dict:
    wait_for(path.exists, "the game stand-in's report")
    return dict(line.split("=", 1) for line in path.read_text(encoding="utf-8").splitlines())


@pytest.fixture
def wine_host(hosts, tmp_path):
    assert BRIDGE.is_file() and STANDIN.is_file(), "build the Windows programs first"
    pipe = f"VireloDevhostTest-{secrets.token_hex(6)}"
    game_dir = tmp_path / "Game Folder"
    game_dir.mkdir()

    def start(standin=STANDIN, **env):
        host = hosts({"VIRELO_BRIDGE_EXE": str(BRIDGE), "VIRELO_DEVHOST_GAME_EXE": str(standin),
                      "VIRELO_DEVHOST_GAME_DIR": str(game_dir), "VIRELO_DEVHOST_PIPE_NAME": pipe,
                      "VIRELO_STANDIN_REPORT": winpath(tmp_path / "report.txt"), **env})
        host.report = tmp_path / "report.txt"
        host.pipe = pipe
        host.game_dir = game_dir
        return host
    return start  # the hosts fixture ends whatever a host started


def end_and_check_nothing_left(host):
    assert host.end("eof") == 0
    wait_for(lambda: not processes_with(host.pipe), "every bridge run and the game to end")


@pytest.mark.parametrize("bits", [32, 64])
def test_game_exchanges_json_rpc_through_the_relay_and_ends_with_its_code(wine_host, bits):
    if bits == 32:
        skip_unless_32_bit_programs_run()
    request = json.dumps({"jsonrpc": "2.0", "id": "r-1", "method": "client.session",
                          "params": {"locale": "de-DE", "name": "Jörð ✓", "n": [1, 2.5, None]}},
                         ensure_ascii=False, separators=(",", ":"))
    host = wine_host(STANDIN32 if bits == 32 else STANDIN, VIRELO_STANDIN_EXIT_CODE="7",
                     VIRELO_STANDIN_REQUEST=request)
    host.page({"type": "play"}, until=lambda m: m.get("phase") == "running",
              what="the running phase")
    state = host.page(until=lambda m: m.get("type") == "state" and m["phase"] == "idle",
                      what="the idle phase")
    assert (state["gameRunning"], state["lastGameExit"], state["lastBridgeExit"]) == (False, 7, 0)

    report = read_report(host.report)
    assert report["bits"] == str(bits)
    assert report["argv[1]"] == "gf" and report["argv[2]"] == "0"
    assert report["cwd"].rstrip("\\") == winpath(host.game_dir)
    if bits == 32:  # the entry is in the 32-bit view, which only the 32-bit program reads
        assert report["install_location"] == winpath(host.game_dir) + "\\"
    # Byte for byte both ways: what the game wrote is what the host read, and the line the
    # game read back is the host's answer, which echoes the request's parameters.
    logged = host.wait_stderr(r"JSON-RPC request: ")
    assert logged.split("JSON-RPC request: ", 1)[1] == request
    answer = host.wait_stderr(r"JSON-RPC answer: ").split("JSON-RPC answer: ", 1)[1]
    assert report["pipe_reply"] == answer
    reply = json.loads(report["pipe_reply"])
    assert reply["id"] == "r-1" and reply["result"]["params"] == json.loads(request)["params"]
    host.wait_stderr(r"pipe client 1 connected \(PROXY\)")
    end_and_check_nothing_left(host)


def test_game_running_until_kill_games_ends_it(wine_host):
    host = wine_host(VIRELO_STANDIN_HOLD="1")
    host.page({"type": "play"}, until=lambda m: m.get("phase") == "running",
              what="the running phase")
    assert "pipe_reply" in read_report(host.report)        # the game is up and held
    assert host.status()["gameRunning"] is True
    assert host.kill_games()[0] == 200
    assert host.status()["gameRunning"] is False
    host.wait_stderr(r"launch returned exit code 1$")     # the bridge ended the game on its interrupt
    host.wait_stderr(r"serve-pipe\): ended with exit code 0$")
    end_and_check_nothing_left(host)


def test_fingerprint_on_the_page_is_the_bridge_line(wine_host):
    host = wine_host()
    state = host.page({"type": "fingerprint"},
                      until=lambda m: m.get("fingerprint") or m.get("fingerprintError"))
    direct = subprocess.run([*HostConfig.from_env({}).wine, str(BRIDGE), "--fingerprint"], capture_output=True,
                            stdin=subprocess.DEVNULL, timeout=PATIENCE)
    assert direct.returncode == 0
    assert state["fingerprint"] == json.loads(direct.stdout)
    assert re.fullmatch(r"[0-9a-f]{64}", state["fingerprint"]["hardwareId"])
    end_and_check_nothing_left(host)
