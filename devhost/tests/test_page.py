"""The launcher page in a real web engine (WebKitGTK), with the shell's page bootstrap (its own
script when the shell is in the tree): window.chrome.webview posting strings to the "virelo"
handler, shell events dispatched into the page, and the page's loopback WebSocket rewritten to
carry the token. Runs under a display (xvfb-run in ctest)."""

import json
import re
import time
from pathlib import Path

import gi
import pytest

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

from conftest import PATIENCE  # noqa: E402

# The shell's own bootstrap when the shell is in this tree; this copy of its contract otherwise.
SHELL_BOOTSTRAP = Path(__file__).resolve().parents[2] / "shell" / "core" / "bootstrap.js"
BOOTSTRAP = SHELL_BOOTSTRAP.read_text() if SHELL_BOOTSTRAP.is_file() else r"""
(function () {
  if (window.location.origin !== VIRELO_ALLOWED_ORIGIN) return;
  Object.defineProperty(window, "__VIRELO_WS_TOKEN", { value: VIRELO_TOKEN, configurable: false });
  const Target = window.WebSocket;
  window.WebSocket = new Proxy(Target, {
    construct(T, args, newTarget) {
      try {
        const url = new URL(String(args[0]), window.location.href);
        if (url.protocol === "ws:" && (url.hostname === "127.0.0.1" || url.hostname === "localhost")) {
          url.hostname = "127.0.0.1"; url.port = VIRELO_PORT; url.searchParams.set("token", VIRELO_TOKEN);
          args[0] = url.toString();
        }
      } catch (e) {}
      return Reflect.construct(T, args, newTarget);
    },
  });
  const listeners = new Set();
  window.__vireloDispatchNativeMessage = function (data) {
    const event = { data };
    for (const fn of listeners) { try { fn(event); } catch (e) {} }
  };
  window.chrome = window.chrome || {};
  window.chrome.webview = {
    postMessage(msg) {
      window.webkit.messageHandlers.virelo.postMessage(typeof msg === "string" ? msg : JSON.stringify(msg));
    },
    addEventListener(type, fn) { if (type === "message" && typeof fn === "function") listeners.add(fn); },
    removeEventListener(type, fn) { if (type === "message") listeners.delete(fn); },
  };
})();
"""

CATCH_ERRORS = """window.addEventListener("error", function (e) {
  window.webkit.messageHandlers.pageerror.postMessage(String(e.message));
});"""


def bootstrap_for(host) -> str:
    literals = {"VIRELO_ALLOWED_ORIGIN": json.dumps(f"http://127.0.0.1:{host.port}"),
                "VIRELO_TOKEN": json.dumps(host.token), "VIRELO_PORT": json.dumps(str(host.port))}
    return re.sub("|".join(literals), lambda m: literals[m[0]], BOOTSTRAP)


class Page:
    def __init__(self, host):
        self.messages: list[dict] = []
        self.errors: list[str] = []
        manager = WebKit2.UserContentManager()
        for name, sink in (("virelo", self._on_message), ("pageerror", self._on_error)):
            manager.register_script_message_handler(name)
            manager.connect(f"script-message-received::{name}", sink)
        origin = f"http://127.0.0.1:{host.port}"
        for script in (CATCH_ERRORS, bootstrap_for(host)):
            manager.add_script(WebKit2.UserScript.new(
                script, WebKit2.UserContentInjectedFrames.TOP_FRAME,
                WebKit2.UserScriptInjectionTime.START, None, None))
        # Ephemeral: the page keeps its music choice in localStorage, and one test's choice must
        # not become the next page's starting state.
        self.view = WebKit2.WebView(user_content_manager=manager, is_ephemeral=True)
        self.window = Gtk.Window()
        self.window.set_default_size(1100, 720)
        self.window.add(self.view)
        self.window.show_all()
        self.loaded = False
        self.view.connect("load-changed", self._on_load)
        self.view.connect("web-process-terminated",
                          lambda view, reason: self.errors.append(f"web process ended: {reason}"))
        self.view.load_uri(origin + "/")
        self.until(lambda: self.loaded, "the page to load")

    def _on_load(self, view, event):
        if event == WebKit2.LoadEvent.FINISHED:
            self.loaded = True

    def _on_message(self, manager, result):
        self.messages.append(json.loads(result.get_js_value().to_string()))

    def _on_error(self, manager, result):
        self.errors.append(result.get_js_value().to_string())

    def until(self, condition, what):
        tick = GLib.timeout_add(20, lambda: True)
        end = time.monotonic() + PATIENCE
        try:
            while not (value := condition()):
                if time.monotonic() > end:
                    raise AssertionError(f"gave up waiting for {what}; the page posted "
                                         f"{self.messages}, its errors: {self.errors}")
                GLib.MainContext.default().iteration(True)
            return value
        finally:
            GLib.source_remove(tick)

    def js(self, expression: str):
        box = {}

        def done(view, result):
            try:
                box["value"] = view.evaluate_javascript_finish(result)
            except GLib.Error as e:
                box["error"] = e.message
        self.view.evaluate_javascript(f"JSON.stringify({expression})", -1, None, None, None, done)
        self.until(lambda: box, expression)
        assert "error" not in box, box["error"]
        text = box["value"].to_string()
        return None if text == "undefined" else json.loads(text)

    def text(self, element_id):
        return self.js(f'document.getElementById("{element_id}").textContent')

    def click(self, element_id):
        self.js(f'document.getElementById("{element_id}").click()')

    def shell_event(self, event: dict):
        self.js(f"window.__vireloDispatchNativeMessage({json.dumps(event)})")

    def expect_message(self, message: dict):
        self.until(lambda: message in self.messages, f"page message {message}")
        self.messages.remove(message)

    def close(self):
        self.window.destroy()


@pytest.fixture
def page(hosts, fake_env):
    env, record = fake_env
    host = hosts(env)
    p = Page(host)
    p.host, p.record = host, record
    yield p
    p.close()
    assert p.errors == []


def test_page_connects_through_the_token_rewrite_and_shows_host_state(page):
    # The page opened its socket without a token: only the rewrite lets it in.
    page.until(lambda: page.text("phase-text") == "Game ready", "the host's state")
    assert page.js("document.getElementById('btn-play').disabled") is False
    assert page.text("game-dir") == page.host.status()["gameDirectory"]
    page.until(lambda: page.text("hwid") == "ab" * 32, "the fingerprint")
    assert page.js("document.getElementById('site-link').href") == "https://example.com/"
    page.expect_message({"type": "music", "on": False})     # the shell's mark follows the page


@pytest.mark.parametrize("action, message", [
    ("click:btn-minimize", {"type": "window:minimize"}),
    ("click:btn-maximize", {"type": "window:maximize"}),
    ("click:btn-close", {"type": "window:close"}),
    ("click:btn-pick", {"type": "pick-folder"}),
    ("click:btn-open", {"type": "open-game-folder"}),
    ("click:btn-music", {"type": "music", "on": True}),
    ("event:toggle-mute", {"type": "music", "on": True}),
    ("drag", {"type": "window:drag"}),
    ("season", {"type": "season", "season": "winter"}),
])
def test_controls_post_their_page_messages(page, action, message):
    page.expect_message({"type": "music", "on": False})
    kind, _, arg = action.partition(":")
    if kind == "click":
        page.click(arg)
    elif kind == "event":
        page.shell_event({"type": arg})
    elif kind == "drag":
        page.js('document.querySelector(".brand").dispatchEvent('
                'new MouseEvent("mousedown", {bubbles: true, button: 0}))')
    elif kind == "season":
        page.js('(() => { const s = document.getElementById("season"); s.value = "winter";'
                ' s.dispatchEvent(new Event("change")); })()')
    page.expect_message(message)
    assert page.messages == []                                   # and nothing else


def test_picked_folder_reaches_the_host(page):
    page.until(lambda: page.text("phase-text") == "Game ready", "the host's state")
    page.shell_event({"type": "folder-picked", "path": "/Users/me/Games/Virelo Game"})
    page.until(lambda: page.host.status()["gameDirectory"] == "/Users/me/Games/Virelo Game", "the host to take it")
    # The page hears of it in the host's next state message, which may still be on its way.
    page.until(lambda: page.text("game-dir") == "/Users/me/Games/Virelo Game", "the page to show it")


def test_play_announces_the_game_and_quit_confirmation_answers(page):
    page.until(lambda: page.text("phase-text") == "Game ready", "the host's state")
    page.click("btn-play")
    page.expect_message({"type": "game:ready"})
    assert page.host.status()["gameRunning"] is True
    page.until(lambda: page.text("phase-text") == "Game running", "the running state")

    page.shell_event({"type": "confirm-close"})
    assert page.js("document.getElementById('confirm').hidden") is False
    page.click("confirm-cancel")                                  # keeps playing: nothing sent
    assert page.js("document.getElementById('confirm').hidden") is True
    page.shell_event({"type": "confirm-close"})
    page.click("confirm-quit")
    page.expect_message({"type": "window:close-confirmed"})
    assert [m for m in page.messages if m["type"] != "music"] == []
