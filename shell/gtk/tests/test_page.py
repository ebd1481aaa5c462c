"""The page's channel in real WebKit: bootstrap globals, WebSocket rewrite, page messages and
the window states and shell events they produce."""

import time

from conftest import wait_for, x


def open_gate(s, name):
    (s.site / f"gate-{name}").write_text("go")


def test_bootstrap_rewrites_loopback_websockets_and_carries_string_and_object_messages(shell):
    s = shell("""
      const socket = new WebSocket("ws://localhost:1/ws?token=wrong&keep=1");
      socket.onopen = () => report("ws-open", { url: socket.url });
      const secure = new WebSocket("wss://localhost:1/ws");
      report("wss", { url: secure.url });
      (async () => {
        await gate("1");
        post({ type: "season", season: "  Winter Cup \\n" });
        await gate("2");
        post(JSON.stringify({ type: "season", season: 5 }));
        post({ type: "Window:Minimize" });            // letter case differs: ignored
        window.webkit.messageHandlers.virelo.postMessage({ type: "window:minimize" });  // not a string
        post({ type: "window:maximize" });
      })();
    """)
    opened = s.wait_report("ws-open")
    ws = [r for r in s.requests("/ws")]
    assert len(ws) == 1 and ws[0]["tokenOk"]
    assert ws[0]["query"] == {"token": "<token>", "keep": "1"}
    port = s.requests("/shell/status")[0]["host"] if s.requests("/shell/status") else ws[0]["host"]
    assert ws[0]["host"] == port and opened["url"].startswith(f"ws://{port}/ws?")
    assert s.wait_report("wss")["url"] == "wss://localhost:1/ws"

    season = s.data_root / "season.txt"
    open_gate(s, 1)
    wait_for(season.exists, "season.txt")
    assert season.read_bytes() == b"Winter Cup"

    window = s.window()
    open_gate(s, 2)
    wait_for(lambda: "MAXIMIZED_VERT" in s.net_wm_state(window), "the zoomed window")
    # Messages are handled in order: by now the number season has removed the file, and neither
    # the miscased nor the non-string minimise did anything.
    assert not season.exists()
    assert "HIDDEN" not in s.net_wm_state(window)


def test_minimise_zoom_and_close_produce_window_states_and_shell_events(tray, shell):
    s = shell(env=tray.env, scenario="""
      chrome.webview.addEventListener("message", () => { throw new Error("a listener that throws"); });
      chrome.webview.addEventListener("message", (e) => report("second-listener", { type: e.data.type }));
      (async () => {
        await gate("minimize"); post({ type: "window:minimize" });
        await gate("zoom");     post({ type: "window:maximize" });
        await gate("unzoom");   post({ type: "window:maximize" });
        await gate("close");    post({ type: "window:close" });
      })();
    """)
    window = s.window()
    s.wait_report("loaded")
    tray.wait_known_to()  # a close hides only where a tray host shows the way back

    seen = len(s.events())
    open_gate(s, "minimize")
    wait_for(lambda: "_NET_WM_STATE_HIDDEN" in s.net_wm_state(window), "the minimised window")
    s.wait_event("window-hidden", seen)
    # A throwing listener does not keep the next one from the event.
    wait_for(lambda: s.reports("second-listener"), "the listener after the throwing one")

    seen = len(s.events())
    x("xdotool", "windowactivate", str(window))  # restored from the task bar
    s.wait_event("window-shown", seen)
    wait_for(lambda: "_NET_WM_STATE_HIDDEN" not in s.net_wm_state(window), "the restored window")

    open_gate(s, "zoom")
    wait_for(lambda: "MAXIMIZED_HORZ" in s.net_wm_state(window), "the zoomed window")
    open_gate(s, "unzoom")
    wait_for(lambda: "MAXIMIZED" not in s.net_wm_state(window), "the window back at its size")

    seen = len(s.events())
    open_gate(s, "close")
    s.wait_event("window-hidden", seen)
    wait_for(lambda: not s.windows(), "the window to leave the screen")
    assert s.proc.poll() is None  # hidden, not quit
    assert (s.data_root / "tray-hint.txt").read_bytes() == b"shown"


def test_close_request_from_the_window_manager_hides_instead_of_closing(tray, shell):
    s = shell(env=tray.env)
    window = s.window()
    s.wait_report("loaded")
    tray.wait_known_to()
    seen = len(s.events())
    x("wmctrl", "-i", "-c", hex(window))
    s.wait_event("window-hidden", seen)
    wait_for(lambda: not s.windows(), "the window to leave the screen")
    assert s.proc.poll() is None


def test_clipboard_shortcuts_work_in_the_page(shell):
    s = shell("""
      const b = document.getElementById("field-b");
      b.addEventListener("input", () => report("pasted", { value: b.value }));
      document.addEventListener("focusin", (e) => report("focus", { id: e.target.id }));
      document.addEventListener("keyup", (e) => report("key", { key: e.key }));
    """)
    window = s.wait_page_shown()
    x("xdotool", "windowactivate", "--sync", str(window))
    # Keys overtake a click on its way to the web process: type only once the field has focus.
    s.click(window, 100, 315)
    wait_for(lambda: {"kind": "focus", "id": "field-a"} in s.reports(), "focus in the first field")
    for key in ("a", "c"):  # each shortcut done before the next is typed
        x("xdotool", "key", "--clearmodifiers", f"ctrl+{key}")
        wait_for(lambda: {"kind": "key", "key": key} in s.reports(), f"ctrl+{key} in the page")
    s.click(window, 320, 315)
    wait_for(lambda: {"kind": "focus", "id": "field-b"} in s.reports(), "focus in the second field")
    x("xdotool", "key", "--clearmodifiers", "ctrl+v")
    assert s.wait_report("pasted")["value"] == "clipboard-probe"


def test_drag_message_moves_the_window_from_the_pressed_button(shell):
    s = shell("""
      document.getElementById("drag").addEventListener("mousedown", (e) => {
        if (e.button === 0) post({ type: "window:drag" });
      });
    """)
    window = s.wait_page_shown()
    x("xdotool", "windowactivate", "--sync", str(window))
    before = s.geometry(window)
    x("xdotool", "mousemove", "--window", str(window), "300", "40", "mousedown", "1")
    # The move starts once the message has come back from the page; keep moving until it does.
    def moved():
        x("xdotool", "mousemove_relative", "--", "7", "5")
        return s.geometry(window)[:2] != before[:2]
    try:
        wait_for(moved, "the window to follow the pointer")
    finally:
        x("xdotool", "mouseup", "1")
    after = s.geometry(window)
    assert after[0] > before[0] and after[1] > before[1]


def test_oversized_messages_are_dropped_and_the_next_one_still_works(shell):
    # One too long in characters, one short enough in characters but too long in UTF-8 bytes.
    s = shell("""
      gate("send").then(() => {
        post({ type: "season", season: "Before" });
        post({ type: "season", season: "Long", pad: "x".repeat(64 * 1024) });
        post({ type: "season", season: "Euro", pad: "\\u20ac".repeat(22 * 1024) });
        post({ type: "window:maximize" });
      });
    """)
    window = s.window()
    s.wait_report("loaded")
    open_gate(s, "send")
    wait_for(lambda: "MAXIMIZED_VERT" in s.net_wm_state(window), "the zoomed window")
    assert (s.data_root / "season.txt").read_bytes() == b"Before"


def test_no_script_dialogs_and_no_upload_panel(shell):
    """As a WKWebView without a UI delegate: alert returns at once, confirm and prompt get no
    answer, a file input's chooser is cancelled; no window appears."""
    s = shell("""
      const upload = document.createElement("input");
      upload.type = "file";
      upload.style = "left: 20px; top: 400px";
      upload.addEventListener("cancel", () => report("upload-cancelled"));
      document.body.appendChild(upload);
      gate("dialogs").then(() => {
        alert("an alert");
        report("dialogs", { confirm: confirm("a question"), prompt: prompt("a prompt", "a default") });
      });
    """)
    window = s.wait_page_shown()
    another_window = lambda: [w for w in s.windows() if w != window]

    open_gate(s, "dialogs")
    wait_for(lambda: s.reports("dialogs") or another_window(), "the dialogs' answers or a dialog")
    assert not another_window()
    assert s.reports("dialogs")[0] == {"kind": "dialogs", "confirm": False, "prompt": None}

    x("xdotool", "windowactivate", "--sync", str(window))
    s.click(window, 120, 415)
    wait_for(lambda: s.reports("upload-cancelled") or another_window(), "the cancelled upload or a panel")
    assert not another_window()


def test_shell_survives_the_engine_releasing_the_context_of_page_messages(shell):
    """WebKit frees the script context that carried page messages after some quiet seconds
    (10 s in 2.50). Its shared-pointer code must not run through our sanitized copies, whose
    vptr check cannot know WebKit's types (README.md): that ended the shell with a report."""
    s = shell("""gate("send").then(() => post({ type: "music", on: true }));""")
    s.wait_report("loaded")
    open_gate(s, "send")
    time.sleep(15)
    assert s.proc.poll() is None
