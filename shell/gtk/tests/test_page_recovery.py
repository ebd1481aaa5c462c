"""The page comes back by itself when the engine's content process ends or its load fails, and
the shell says so when it cannot bring it back."""

import os
import signal
import time
from pathlib import Path

from conftest import alerts, process_alive, wait_for, x

SPLASH = "#0b0b0d"
PAGE = "#12ab34"

# Opens the page's WebSocket and reports it open, as the launcher page does.
WEBSOCKET = """
  const socket = new WebSocket("ws://localhost:1/ws");
  socket.onopen = () => report("ws-open", { url: socket.url });
"""


def descendants(pid):
    """Every process below `pid`, as {pid: command name}."""
    children = {}
    for stat in Path("/proc").glob("[0-9]*/stat"):
        try:
            text = stat.read_text()
        except OSError:
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        parent = int(text[text.rindex(")") + 2:].split()[1])
        children.setdefault(parent, []).append((int(stat.parent.name), name))
    found, todo = {}, [pid]
    while todo:
        for child, name in children.get(todo.pop(), []):
            found[child] = name
            todo.append(child)
    return found


def content_processes(s):
    return [p for p, name in descendants(s.proc.pid).items()
            if name.startswith("WebKitWebProces") and process_alive(p)]


def cpu_seconds(pid):
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def end_content_process(s):
    """Kills the page's content process and waits for its end."""
    content = wait_for(lambda: content_processes(s), "the page's content process")
    assert len(content) == 1, content
    os.kill(content[0], signal.SIGKILL)
    wait_for(lambda: not process_alive(content[0]), "the content process's end")
    return content[0]


def wait_page_back(s, window, size, loads):
    wait_for(lambda: len(s.reports("loaded")) == loads, f"page load {loads}")
    wait_for(lambda: s.pixel(window, size[0] - 5, size[1] - 5) == PAGE, "the page on screen again")


def test_the_page_comes_back_when_its_content_process_ends(shell):
    s = shell(WEBSOCKET + 'gate("channel").then(() => post({ type: "window:minimize" }));')
    window = s.wait_page_shown()
    _, _, width, height = s.geometry(window)
    first = s.wait_report("loaded")
    s.wait_report("ws-open")

    end_content_process(s)
    wait_page_back(s, window, (width, height), 2)
    again = s.reports("loaded")[-1]
    assert again["origin"] == first["origin"] and again["hasWebview"]
    assert again["token"] == first["token"] and again["token"]
    wait_for(lambda: len(s.reports("ws-open")) == 2, "the new page's WebSocket")
    assert [r["tokenOk"] for r in s.requests("/ws")] == [True, True]
    assert len(s.requests("/")) == 2
    assert not alerts(s)

    # Its channel works both ways.
    seen = len(s.events())
    (s.site / "gate-channel").write_text("go")
    wait_for(lambda: "HIDDEN" in s.net_wm_state(window), "the window minimised by the new page")
    x("xdotool", "windowactivate", str(window))
    s.wait_event("window-shown", seen)


def test_repeated_ends_are_brought_back_three_times_then_the_alert_quits(shell):
    s = shell(WEBSOCKET)
    window = s.wait_page_shown()
    _, _, width, height = s.geometry(window)
    for n in range(2, 5):
        end_content_process(s)
        wait_page_back(s, window, (width, height), n)
        assert len(content_processes(s)) == 1
        time.sleep(2)

    # Idle with its page back: the shell does not spin.
    before = cpu_seconds(s.proc.pid)
    time.sleep(3)
    assert cpu_seconds(s.proc.pid) - before < 1.0
    assert not alerts(s)

    end_content_process(s)
    alert = wait_for(lambda: alerts(s), "the alert")[0]
    assert x("xdotool", "getwindowname", str(alert)) == "Virelo Launcher"
    assert len(s.reports("loaded")) == 4  # not brought back a fourth time
    assert s.pixel(window, width - 5, height - 5) == SPLASH
    assert s.proc.poll() is None  # waits for the user
    x("xdotool", "windowactivate", "--sync", str(alert), "key", "--clearmodifiers", "Return")
    assert s.wait_exit() == 0


def test_a_page_dropped_the_first_times_comes_up(shell):
    s = shell(WEBSOCKET, env={"VIRELO_DEVHOST_DROP_PAGE": "3"})
    s.wait_page_shown()
    assert len(s.requests("/")) == 4
    assert len(s.reports("loaded")) == 1
    s.wait_report("ws-open")
    assert not alerts(s)


def test_a_page_never_answered_ends_in_the_alert_over_the_splash(shell):
    s = shell(env={"VIRELO_DEVHOST_DROP_PAGE": "always"})
    window = s.window()
    _, _, width, height = s.geometry(window)
    wait_for(lambda: s.requests("/"), "the page request")

    def splash_until_alert():
        # WebKit's own error page never comes up in its place: the splash stays until the alert.
        assert s.pixel(window, width - 5, height - 5) == SPLASH
        return alerts(s)

    alert = wait_for(splash_until_alert, "the alert")[0]
    assert x("xdotool", "getwindowname", str(alert)) == "Virelo Launcher"
    assert 2 <= len(s.requests("/")) <= 20
    assert not s.reports("loaded")
    x("xdotool", "windowactivate", "--sync", str(alert), "key", "--clearmodifiers", "Return")
    assert s.wait_exit() == 0
