"""Quitting, with and without a running game, and a second start."""

import signal

from conftest import process_alive, wait_for, x


CONFIRM = """
  chrome.webview.addEventListener("message", (e) => {
    if (e.data.type === "confirm-close") eventReported.then(() => post({ type: "window:close-confirmed" }));
  });
"""


def quit_with_ctrl_q(s):
    window = s.window()
    s.wait_report("loaded")
    wait_for(lambda: s.requests("/shell/status"), "the host's status after the load")
    x("xdotool", "windowactivate", "--sync", str(window), "key", "--clearmodifiers", "ctrl+q")


def test_quit_without_a_game_ends_shell_and_host_at_once(shell):
    s = shell(CONFIRM)
    host = s.host_pid()
    quit_with_ctrl_q(s)
    assert s.wait_exit() == 0
    assert "confirm-close" not in s.events() and not s.requests("/shell/kill-games")
    wait_for(lambda: not process_alive(host), "the host to end with the shell")


def test_quit_with_a_game_asks_the_page_then_ends_games_shell_and_host(shell):
    s = shell(CONFIRM, env={"VIRELO_DEVHOST_GAME_RUNNING": "1"})
    host = s.host_pid()
    quit_with_ctrl_q(s)
    assert s.wait_exit() == 0
    assert "confirm-close" in s.events()
    kill = s.requests("/shell/kill-games")
    assert len(kill) == 1 and kill[0]["method"] == "POST" and kill[0]["tokenOk"]
    wait_for(lambda: not process_alive(host), "the host to end with the shell")


def test_quit_request_from_the_system_never_waits_for_the_page(shell):
    s = shell(CONFIRM, env={"VIRELO_DEVHOST_GAME_RUNNING": "1"})
    host = s.host_pid()
    s.window()
    s.wait_report("loaded")
    s.proc.send_signal(signal.SIGTERM)
    assert s.wait_exit() == 0
    assert "confirm-close" not in s.events() and not s.requests("/shell/kill-games")
    wait_for(lambda: not process_alive(host), "the host to end with the shell")


def test_second_start_brings_the_first_forward_and_exits(shell):
    s = shell("""gate("hide").then(() => post({ type: "window:close" }));""")
    s.wait_report("loaded")
    host = s.host_pid()
    (s.site / "gate-hide").write_text("go")
    wait_for(lambda: not s.windows(), "the hidden window")

    seen = len(s.events())
    assert s.run_again() == 0
    s.wait_event("window-shown", seen)
    assert s.windows(), "the first copy's window is back on screen"
    assert s.host_pid() == host and process_alive(host)  # no second host, the first undisturbed
    assert s.proc.poll() is None
