"""Quitting, with and without a running game, and a second start."""

import os
import signal
import socket
import subprocess
import tempfile
import time

from conftest import active_window, process_alive, user_time, wait_for, x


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


def test_second_start_hands_the_desktops_start_up_id_to_the_first_window(shell):
    """The copy the desktop started takes its start-up id out of GTK's way and sends it along:
    the first window comes forward as the active one with the user's time from that id."""
    s = shell()
    window = s.wait_page_shown()
    x("xdotool", "windowminimize", "--sync", str(window))
    wait_for(lambda: active_window() != window, "the first window to lose the focus")

    # Later than anything the first window saw, as a click in a launcher would be.
    time_of_click = (user_time(window) or 0) + 5000
    seen = len(s.events())
    # Start-up notification messages go to the root window, to whoever watches its properties.
    root_events = tempfile.TemporaryFile()
    watcher = subprocess.Popen(["xev", "-root", "-event", "property"], stdout=root_events,
                               stderr=subprocess.DEVNULL)
    try:
        time.sleep(0.5)  # xev has selected its events
        s.env["DESKTOP_STARTUP_ID"] = f"test-launcher-{os.getpid()}-host-virelo-0_TIME{time_of_click}"
        try:
            assert s.run_again() == 0
        finally:
            del s.env["DESKTOP_STARTUP_ID"]
        s.wait_event("window-shown", seen)

        def completed():
            root_events.seek(0)
            return b"_NET_STARTUP_INFO_BEGIN" in root_events.read()
        wait_for(completed, "the start-up notification's completion (its remove message)", 10)
        wait_for(lambda: active_window() == window, "the first window to be the active one")
        assert user_time(window) == time_of_click
    finally:
        watcher.terminate()
        watcher.wait(10)


def test_idle_connections_to_the_first_copy_neither_pile_up_nor_shut_out_a_second_start(shell):
    """Connections that never send a request are dropped at their deadline, a few at a time:
    the first copy's descriptors stay bounded and a second start is still served."""
    s = shell()
    s.wait_page_shown()
    path = str(s.runtime / "virelo" / "app.virelo.Launcher.socket")
    before = len(os.listdir(f"/proc/{s.proc.pid}/fd"))
    idle = []
    try:
        deadline = time.monotonic() + 20
        while len(idle) < 300:
            assert time.monotonic() < deadline, f"the first copy took only {len(idle)} connections in 20 s"
            c = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            c.setblocking(False)
            try:
                c.connect(path)
                idle.append(c)
            except BlockingIOError:  # its queue is full until its loop takes some
                c.close()
                time.sleep(0.005)
        held = len(os.listdir(f"/proc/{s.proc.pid}/fd"))
        assert held <= before + 8, f"{held - before} more descriptors with idle connections"
        seen = len(s.events())
        assert s.run_again(timeout=20) == 0
        s.wait_event("window-shown", seen)
    finally:
        for c in idle:
            c.close()
