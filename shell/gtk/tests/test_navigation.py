"""Navigation policy in real WebKit: the host's own pages load; other origins are cancelled;
followed https links and new-window requests go to the desktop's default browser."""

import re
import socket
import time

import pytest

from conftest import wait_for, x


def register_browser(s):
    """A default handler for https and folders that records what it was asked to open, and in
    `startup_ids(s)` the start-up id its launch came with."""
    opened = s.root / "opened.txt"
    recorder = s.root / "record-url"
    recorder.write_text(f'#!/bin/sh\nprintf "%s\\n" "$DESKTOP_STARTUP_ID" >> "{s.root / "opened-ids.txt"}"\n'
                        f'printf "%s\\n" "$1" >> "{opened}"\n')
    recorder.chmod(0o755)
    apps = s.data_home / "applications"
    apps.mkdir(parents=True, exist_ok=True)
    (apps / "virelo-test-browser.desktop").write_text(
        f"[Desktop Entry]\nType=Application\nName=Recorder\nExec={recorder} %u\nStartupNotify=true\n"
        "MimeType=x-scheme-handler/https;x-scheme-handler/http;inode/directory;\nNoDisplay=true\n")
    (s.config / "mimeapps.list").write_text(
        "[Default Applications]\nx-scheme-handler/https=virelo-test-browser.desktop\n"
        "x-scheme-handler/http=virelo-test-browser.desktop\ninode/directory=virelo-test-browser.desktop\n")
    return opened


def startup_ids(s):
    return (s.root / "opened-ids.txt").read_text().splitlines()


def test_links_outside_the_host_are_cancelled_and_https_ones_open_in_the_browser(shell, tmp_path):
    other = socket.socket()
    other.bind(("127.0.0.1", 0))
    other.listen(8)
    other.setblocking(False)
    other_port = other.getsockname()[1]
    s = shell(f"""
      const set = (id, href) => document.getElementById(id).href = href;
      set("link-localhost", `http://localhost:${{location.port}}/test/next.html`);
      set("link-port", "http://127.0.0.1:{other_port}/");
      set("link-https", "https://example.invalid/followed?q=1");
      set("link-http", "http://example.invalid/plain");
      set("link-blank", "https://example.invalid/new-window");
    """, start=False)
    opened = register_browser(s)  # in place before the shell starts
    s.start()
    window = s.wait_page_shown()
    x("xdotool", "windowactivate", "--sync", str(window))
    for px in (120, 340, 560, 780):  # localhost, other port, https, http
        s.click(window, px, 150)
    # The browser opens at most one page a second for the page: the new window comes later.
    wait_for(opened.exists, "the browser's first opening")
    time.sleep(1.1)
    s.click(window, 1000, 150)  # new window
    s.click(window, 120, 230)  # same origin, with a query: allowed

    # Clicks are decided in order, so once the allowed page has loaded the others are settled.
    nxt = s.wait_report("next")
    port = nxt["href"].split("/")[2].split(":")[1]
    assert nxt["href"] == f"http://127.0.0.1:{port}/test/next.html?x=1"
    assert not [r for r in s.requests() if r["host"].startswith("localhost")]
    # WebKit may open a connection while a navigation is being decided; no request may follow.
    while True:
        try:
            connection, _ = other.accept()
        except BlockingIOError:
            break
        connection.setblocking(False)
        try:
            assert connection.recv(1) == b"", "the view sent a request to another port"
        except BlockingIOError:
            pass
        connection.close()
    wait_for(lambda: opened.exists() and len(opened.read_text().splitlines()) == 2, "the browser's two openings")
    assert sorted(opened.read_text().splitlines()) == [
        "https://example.invalid/followed?q=1", "https://example.invalid/new-window"]
    # Launched with the window's display and the user's time: the browser's window may come
    # forward, and the desktop shows its start-up.
    assert all(re.search(r"_TIME[1-9][0-9]*$", i) for i in startup_ids(s)), startup_ids(s)
    other.close()


def test_open_game_folder_creates_the_hosts_folder_and_opens_it(shell, tmp_path):
    games = tmp_path / "games" / "not yet there"
    s = shell("""gate("open").then(() => post({ type: "open-game-folder" }));""",
              env={"VIRELO_DEVHOST_GAME_DIR": str(games)}, start=False)
    opened = register_browser(s)
    s.start()
    s.wait_report("loaded")
    (s.site / "gate-open").write_text("go")
    wait_for(opened.exists, "the file manager")
    assert games.is_dir()
    # The handler gets a local path or a file URI, as its desktop file allows.
    assert opened.read_text().splitlines()[0] in (str(games), games.as_uri())
    assert re.search(r"_TIME[1-9][0-9]*$", startup_ids(s)[0]), startup_ids(s)



def test_host_on_port_80_loads_the_page(shell):
    """WebKit writes the page's address without the default port (http://127.0.0.1/); it is
    still the host's origin, for the navigation policy and for the bootstrap script."""
    probe = socket.socket()
    probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        probe.bind(("127.0.0.1", 80))
    except OSError as e:
        pytest.fail(f"this test needs 127.0.0.1:80 free and the right to bind it (root): {e}")
    finally:
        probe.close()
    s = shell("""
      const socket = new WebSocket("ws://localhost:1/ws");
      socket.onopen = () => report("ws-open", { url: socket.url });
    """, env={"VIRELO_DEVHOST_PORT": "80"})
    loaded = s.wait_report("loaded")
    assert loaded["href"] == "http://127.0.0.1/" and loaded["hasWebview"]
    assert s.wait_report("ws-open")["url"] == f"ws://127.0.0.1/ws?token={loaded['token']}"
    s.wait_page_shown()
    assert s.requests("/shell/status")[0]["tokenOk"]
