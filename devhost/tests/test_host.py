"""The stand-in as the shell and the bridge meet it, run as a real process with the native
fake bridge in place of VireloBridge.exe."""

import asyncio
import json
import os
import re
import signal
import subprocess
import threading
import time

import aiohttp
import pytest

from conftest import HOST, PATIENCE, pid_alive, wait_for

STATUS_TYPES = {"gameRunning": bool, "gameDirectory": str, "language": str,
                "siteUrl": str, "launcherVersion": str}


def run_host(args, env=None, stdin=b""):
    return subprocess.run([str(HOST), *args], input=stdin, capture_output=True, timeout=PATIENCE,
                          env=dict(os.environ, **(env or {})))


# --- the one-shot command lines -----------------------------------------------------------

@pytest.mark.parametrize("args, env, stdout", [
    (["--check-update"], {"VIRELO_DEVHOST_UPDATE_STAGED": ""}, b""),
    (["--check-update"], {"VIRELO_DEVHOST_UPDATE_STAGED": "mac|/tmp/Virelo 2.app"},
     b"VIRELO_UPDATE_STAGED=mac|/tmp/Virelo 2.app\n"),
    (["--check-update", "--staged", "||first|a|b"], {}, b"VIRELO_UPDATE_STAGED=||first|a|b\n"),
])
def test_check_update(args, env, stdout):
    done = run_host(args, env)
    assert (done.returncode, done.stdout) == (0, stdout)


def test_apply_update_records_its_arguments(tmp_path):
    record = tmp_path / "applied.jsonl"
    done = run_host(["--apply-update", "4242", "|odd|value", "/Applications/Virelo.app"],
                    {"VIRELO_DEVHOST_UPDATE_RECORD": str(record)})
    assert done.returncode == 0
    assert json.loads(record.read_text()) == {
        "pid": "4242", "staged": "|odd|value", "bundle": "/Applications/Virelo.app"}
    assert run_host(["--apply-update", "4242", "x"]).returncode == 2


@pytest.mark.parametrize("stdin", [
    b"",                                            # no line at all
    b"\n",
    ("ab" * 32).upper().encode() + b"\n",
    ("ab" * 31 + "a").encode() + b"\n",
    ("ab" * 31 + "ag").encode() + b"\n",
    ("ab" * 33).encode() + b"\n",
])
def test_service_refuses_a_bad_token_line(stdin):
    done = run_host(["--token-stdin"], stdin=stdin)
    assert done.returncode == 2
    assert done.stdout == b""                       # no port announced
    if stdin.strip():
        assert stdin.strip() not in done.stderr     # not even a wrong token is echoed


# --- the service: port, status, token checks ----------------------------------------------

def test_port_line_status_and_page(hosts, fake_env, tmp_path):
    env, _ = fake_env
    host = hosts(dict(env, VIRELO_DEVHOST_LANGUAGE="de", VIRELO_DEVHOST_SITE_URL="https://example.org/help"))
    assert host.stdout_lines == [f"VIRELO_HOST_PORT={host.port}\n".encode()]
    status = host.status()
    assert {k: type(v) for k, v in status.items()} == STATUS_TYPES
    assert status["gameRunning"] is False
    assert status["gameDirectory"] == str(tmp_path)
    assert (status["language"], status["siteUrl"]) == ("de", "https://example.org/help")
    # The page and its files need no token: they hold no secret.
    code, body = host.request("GET", "/", token=None)
    assert code == 200 and b"/page/launcher.js" in body
    code, body = host.request("GET", "/page/launcher.js", token=None)
    assert code == 200 and b"window.chrome" in body
    # Nothing the host answers is kept: not the page, not a status, not a refusal.
    for path, token, expected in (("/", None, 200), ("/shell/status", "own", 200),
                                  ("/shell/status", None, 403)):
        code, headers, _ = host.response("GET", path, token=token)
        assert (code, headers.get("Cache-Control")) == (expected, "no-store"), path


def test_every_shell_request_and_websocket_needs_the_exact_token(hosts, fake_env):
    host = hosts(fake_env[0])
    t = host.token
    wrong = [None, "", t[:-1], t + "0", t.upper(), t[:-1] + ("0" if t[-1] != "0" else "1"),
             t + "&token=" + t]                    # a second value makes it ambiguous
    for token in wrong:
        for method, path in (("GET", "/shell/status"), ("POST", "/shell/kill-games"), ("GET", "/shell/else")):
            assert host.request(method, path, token=token)[0] == 403, (method, path, token)
        with pytest.raises(Exception, match="403"):
            host.page(token=token)
    assert host.request("GET", "/shell/status")[0] == 200
    assert host.request("POST", "/shell/kill-games")[0] == 200
    assert host.request("GET", "/shell/else")[0] == 404
    assert host.page()["type"] == "state"
    assert t not in "\n".join(host.stderr_lines)   # refusals are reported without the query


# --- games through the (fake) bridge -------------------------------------------------------

def start_game(host, record):
    """Play, as the page asks for it; returns once the (fake) game itself runs."""
    launches = len(record.runs("launch"))
    assert host.page({"type": "play"}, until=lambda m: m.get("phase") == "running",
                     what="the running phase")["gameRunning"] is True
    assert host.status()["gameRunning"] is True
    wait_for(lambda: len(record.runs("launch")) > launches, "the game to run")


def test_play_starts_serve_pipe_then_launch_with_their_variables(hosts, fake_env, tmp_path):
    env, record = fake_env
    host = hosts(dict(env, FAKE_PROXY_REQUEST='{"jsonrpc":"2.0","id":11,"method":"client.hello"}\n'))
    start_game(host, record)
    [serve] = record.runs("serve-pipe")
    [launch] = record.runs("launch")
    assert serve["env"]["VIRELO_BRIDGE_PORT"].isdigit()
    assert re.fullmatch(r"[0-9a-f]{64}", serve["env"]["VIRELO_BRIDGE_TOKEN"])
    assert serve["env"]["VIRELO_BRIDGE_TOKEN"] != host.token
    assert launch["env"] == {
        "VIRELO_STANDIN_PIPE": serve["env"]["VIRELO_PIPE_NAME"],
        "VIRELO_GAME_EXE": "Z:" + str(tmp_path / "Game Client" / "client.exe").replace("/", "\\"),
        "VIRELO_GAME_DIR": "Z:" + str(tmp_path).replace("/", "\\"),
        "VIRELO_GAME_LANG": "0",
        "_TNT_CLIENT_APPLICATION_ID": "56872606-2c4e-4d28-ab9e-ea3e0f73dedf",
    }  # the bridge token and our own token stay out of the game's environment
    [proxy] = record.runs("proxy")
    answer = json.loads(proxy["answer"])
    assert (answer["id"], answer["result"]["method"]) == (11, "client.hello")
    log = "\n".join(host.stderr_lines)
    assert serve["env"]["VIRELO_BRIDGE_TOKEN"] not in log and host.token not in log


def test_kill_games_ends_the_game_then_the_serve_pipe_run(hosts, fake_env):
    env, record = fake_env
    host = hosts(env)
    start_game(host, record)
    code, _ = host.kill_games()
    assert code == 200
    assert host.status()["gameRunning"] is False
    host.wait_stderr(r"launch returned exit code 1$")
    host.wait_stderr(r"serve-pipe\): ended with exit code 0$")
    for run in record.runs():
        wait_for(lambda: not pid_alive(run["pid"]), f"{run['mode']} run to end")
    # A new game can be started after the last one ended.
    wait_for(lambda: host.page(until=lambda m: m.get("type") == "state")["phase"] == "idle", "idle")
    start_game(host, record)
    assert len(record.runs("launch")) == 2


def test_game_exit_code_is_reported_and_game_running_clears(hosts, fake_env, tmp_path):
    env, record = fake_env
    release = tmp_path / "release"
    os.mkfifo(release)
    host = hosts(dict(env, FAKE_GAME_RELEASE=str(release)))
    start_game(host, record)
    release.write_text("7\n")
    state = host.page(until=lambda m: m.get("type") == "state" and m["phase"] == "idle",
                      what="the idle phase")
    assert (state["gameRunning"], state["lastGameExit"], state["lastBridgeExit"]) == (False, 7, 0)
    assert host.status()["gameRunning"] is False


def test_a_bridge_refused_before_ready_leaves_no_game(hosts, fake_env):
    env, record = fake_env
    host = hosts(dict(env, VIRELO_BRIDGE_EXE="/bin/false"))
    host.page({"type": "play"}, until=lambda m: m.get("phase") == "starting",
              what="the starting phase")
    state = host.page(until=lambda m: m.get("type") == "state" and m["phase"] == "idle",
                      what="the idle phase")
    assert state["gameRunning"] is False and state["lastBridgeExit"] == 1
    host.wait_stderr(r"ended with 1 before it was ready")


@pytest.mark.parametrize("how", ["eof", signal.SIGTERM])
def test_ends_cleanly_with_every_run_it_started(hosts, fake_env, how):
    env, record = fake_env
    host = hosts(env)
    start_game(host, record)
    assert host.end(how) == 0
    runs = record.runs()
    assert {r["mode"] for r in runs} == {"serve-pipe", "launch"}
    assert not [r for r in runs if pid_alive(r["pid"])]
    host.wait_stderr(r"launch returned exit code 1$")
    host.wait_stderr(r"serve-pipe\): ended with exit code 0$")


def test_an_open_page_does_not_hold_up_the_end(hosts, fake_env):
    host = hosts(fake_env[0])
    opened, closed = threading.Event(), {}

    async def hold_the_page_open():
        async with aiohttp.ClientSession() as session:
            async with session.ws_connect(f"ws://127.0.0.1:{host.port}/ws?token={host.token}") as ws:
                opened.set()
                async for _ in ws:  # until the host closes it
                    pass
                closed["code"] = ws.close_code

    page = threading.Thread(target=lambda: asyncio.run(hold_the_page_open()), daemon=True)
    page.start()
    assert opened.wait(PATIENCE), "the page's connection did not open"
    start = time.monotonic()
    assert host.end("eof") == 0
    # Far below the 60 s for which the server would wait for the page to go by itself.
    assert time.monotonic() - start < 30
    page.join(PATIENCE)
    assert not page.is_alive(), "the page's connection was not closed by the host"
    assert closed["code"] == aiohttp.WSCloseCode.GOING_AWAY


@pytest.mark.parametrize("end", ["eof", "kill-games"])
def test_a_game_still_starting_is_called_off(hosts, fake_env, tmp_path, end):
    env, record = fake_env
    release = tmp_path / "ready"
    os.mkfifo(release)
    host = hosts(dict(env, FAKE_READY_RELEASE=str(release)))
    host.page({"type": "play"}, until=lambda m: m.get("phase") == "starting",
              what="the starting phase")
    wait_for(lambda: record.runs("waiting"), "the bridge to hold back its ready line")
    if end == "eof":
        host.proc.stdin.close()
    else:
        assert host.kill_games()[0] == 200
    host.wait_stderr(r"calling off the game start$")
    release.write_text("go")            # the bridge goes on, finds CONTROL closed and ends
    host.wait_stderr(r"game start called off$")
    if end == "eof":
        assert host.proc.wait(timeout=PATIENCE) == 0
    else:
        host.page(until=lambda m: m.get("type") == "state" and m["phase"] == "idle",
                  what="the idle phase")
    assert record.runs("launch") == []
    [serve] = record.runs("serve-pipe")
    wait_for(lambda: not pid_alive(serve["pid"]), "the serve-pipe run to end")
    host.wait_stderr(r"serve-pipe\): ended with exit code 0$")


@pytest.mark.parametrize("line, shown", [
    (None, "ab" * 32),
    ('{"hardwareId":"%s","components":"0.0.0.0.0"}' % ("0f" * 32), "0f" * 32),
    ('{"hardwareId":"short","components":"0.0.0.0.0"}', None),
    ('{"hardwareId":"%s","components":"0.0.0.0"}' % ("0f" * 32), None),
    ('{"hardwareId":"%s","components":"0.0.0.0.0.0"}' % ("0f" * 32), None),
    ("not json", None),
])
def test_fingerprint_on_request(hosts, fake_env, line, shown):
    env, _ = fake_env
    if line is not None:
        env = dict(env, FAKE_FINGERPRINT_LINE=line)
    host = hosts(env)
    state = host.page({"type": "fingerprint"},
                      until=lambda m: m.get("fingerprint") or m.get("fingerprintError"))
    if shown:
        assert state["fingerprint"]["hardwareId"] == shown
    else:
        assert state["fingerprint"] is None and state["fingerprintError"].startswith("fingerprint:")


def test_game_directory_from_the_page_reaches_status_and_launch(hosts, fake_env, tmp_path):
    env, record = fake_env
    host = hosts(env)
    picked = str(tmp_path / "My Games" / "Ünïcode")
    host.page({"type": "game-directory", "path": picked},
              until=lambda m: m.get("gameDirectory") == picked)
    assert host.status()["gameDirectory"] == picked
    start_game(host, record)
    assert record.runs("launch")[0]["env"]["VIRELO_GAME_DIR"] == "Z:" + picked.replace("/", "\\")
