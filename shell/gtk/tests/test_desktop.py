"""The shell on a desktop session bus: the tray item's menu as a tray host sees it (dbusmenu),
and notifications through a stand-in notification server."""

import json
import os
import re
import subprocess
import threading
import time

import pytest
from gi.repository import Gio, GLib

from conftest import REPO, TrayWatcher, active_window, server_time, user_time, wait_for, x
from test_navigation import register_browser, startup_ids

NOTIFICATIONS_XML = """
<node><interface name="org.freedesktop.Notifications">
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation">
    <arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/><arg type="s" direction="out"/></method>
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
</interface></node>"""

FILE_MANAGER_XML = """
<node><interface name="org.freedesktop.FileManager1">
  <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  <method name="ShowItemProperties"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
</interface></node>"""


def connect(address):
    return Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)


class Bus:
    """A private session bus, optionally with a notification server that records every Notify."""

    def __init__(self):
        self.daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self.daemon.stdout.readline().strip()
        self.conn = connect(self.address)
        self.notifications = []
        self.offered = []  # per notification: its action keys and hints
        self.loop = None

    def serve_notifications(self, caps=("body",)):
        ready = threading.Event()

        def run():
            context = GLib.MainContext()
            context.push_thread_default()
            self.server, self.server_context = connect(self.address), context
            conn = self.server
            node = Gio.DBusNodeInfo.new_for_xml(NOTIFICATIONS_XML)

            def on_call(conn, sender, path, iface, method, params, invocation):
                if method == "GetCapabilities":
                    invocation.return_value(GLib.Variant("(as)", (list(caps),)))
                elif method == "GetServerInformation":
                    invocation.return_value(GLib.Variant("(ssss)", ("stand-in", "virelo", "1", "1.2")))
                elif method == "Notify":
                    args = params.unpack()
                    self.notifications.append({"summary": args[3], "body": args[4]})
                    self.offered.append({"actions": args[5][0::2], "hints": args[6]})
                    invocation.return_value(GLib.Variant("(u)", (len(self.notifications),)))
                else:
                    invocation.return_value(None)

            conn.register_object("/org/freedesktop/Notifications", node.interfaces[0], on_call, None, None)
            conn.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                           GLib.Variant("(su)", ("org.freedesktop.Notifications", 4)), None, 0, -1)
            self.loop = GLib.MainLoop(context)
            ready.set()
            self.loop.run()

        threading.Thread(target=run, daemon=True).start()
        assert ready.wait(10), "the stand-in notification server did not come up"

    def serve_file_manager(self):
        """A stand-in file manager on its bus interface; `shown` records each ShowFolders."""
        self.shown = []
        ready = threading.Event()

        def run():
            context = GLib.MainContext()
            context.push_thread_default()
            conn = connect(self.address)
            node = Gio.DBusNodeInfo.new_for_xml(FILE_MANAGER_XML)

            def on_call(conn, sender, path, iface, method, params, invocation):
                self.shown.append(params.unpack())
                invocation.return_value(None)

            conn.register_object("/org/freedesktop/FileManager1", node.interfaces[0], on_call, None, None)
            conn.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                           GLib.Variant("(su)", ("org.freedesktop.FileManager1", 4)), None, 0, -1)
            self.file_manager_loop = GLib.MainLoop(context)
            ready.set()
            self.file_manager_loop.run()

        threading.Thread(target=run, daemon=True).start()
        assert ready.wait(10), "the stand-in file manager did not come up"

    def click(self, notification_id, token):
        """A click on the notification, as a server does it: the click's activation token, then
        the default action."""
        def signals():
            for name, args in (("ActivationToken", (notification_id, token)),
                               ("ActionInvoked", (notification_id, "default"))):
                self.server.emit_signal(None, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                        name, GLib.Variant("(us)", args))
            return False
        self.server_context.invoke_full(GLib.PRIORITY_DEFAULT, signals)

    def call(self, dest, path, iface, method, args=None, signature=None):
        params = GLib.Variant(signature, args) if signature else None
        return self.conn.call_sync(dest, path, iface, method, params, None, 0, 10000).unpack()

    def name_of(self, pid):
        for name in self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames")[0]:
            if name.startswith(":"):
                try:
                    owner = self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "GetConnectionUnixProcessID", (name,), "(s)")[0]
                except GLib.Error:
                    continue
                if owner == pid and self._has_item(name):
                    return name
        return None

    def _has_item(self, name):
        try:
            self.call(name, ITEM, "org.freedesktop.DBus.Properties", "Get", ("org.kde.StatusNotifierItem", "Id"), "(ss)")
            return True
        except GLib.Error:
            return False

    def close(self):
        if self.loop:
            self.loop.quit()
        if getattr(self, "file_manager_loop", None):
            self.file_manager_loop.quit()
        self.daemon.terminate()
        self.daemon.wait(10)


ITEM = "/org/ayatana/NotificationItem/app_virelo_Launcher"


@pytest.fixture
def bus():
    """Asked for before `shell`, so that it ends after the shell, as a session's bus does."""
    b = Bus()
    yield b
    b.close()


class Tray:
    def __init__(self, bus, shell):
        self.bus = bus
        self.name = wait_for(lambda: bus.name_of(shell.proc.pid), "the tray item on the bus")
        self.menu = bus.call(self.name, ITEM, "org.freedesktop.DBus.Properties", "Get",
                             ("org.kde.StatusNotifierItem", "Menu"), "(ss)")[0]

    def items(self):
        _, (_, _, children) = self.bus.call(self.name, self.menu, "com.canonical.dbusmenu", "GetLayout",
                                            (0, -1, []), "(iias)")
        return [{"id": child[0], **child[1]} for child in children]

    def labels(self):
        return [i.get("label") for i in self.items() if i.get("type") != "separator"]

    def music_checked(self):
        music = next(i for i in self.items() if i.get("toggle-type") == "checkmark")
        return music.get("toggle-state") == 1

    def click(self, index):
        item = [i for i in self.items() if i.get("type") != "separator"][index]
        self.bus.call(self.name, self.menu, "com.canonical.dbusmenu", "Event",
                      (item["id"], "clicked", GLib.Variant("i", 0), 0), "(isvu)")


ENGLISH = ["Open Virelo", "Music", "Open game folder", "Go to virelo.app", "Exit"]
GERMAN = ["Virelo öffnen", "Musik", "Spielordner öffnen", "Zu virelo.app", "Beenden"]


def test_tray_menu_is_localized_follows_the_stored_language_and_mirrors_the_page_music(bus, shell):
    s = shell("""
      (async () => {
        await gate("music-on");  post({ type: "music", on: true });
        await gate("music-off"); post({ type: "music" });
      })();
    """, env={"DBUS_SESSION_BUS_ADDRESS": bus.address})
    s.wait_report("loaded")
    tray = Tray(bus, s)
    category = bus.call(tray.name, ITEM, "org.freedesktop.DBus.Properties", "Get",
                        ("org.kde.StatusNotifierItem", "Category"), "(ss)")[0]
    assert category == "ApplicationStatus"
    wait_for(lambda: tray.labels() == ENGLISH, "the English titles")
    assert not tray.music_checked()

    (s.site / "gate-music-on").write_text("go")
    wait_for(tray.music_checked, "the music check mark")
    seen = len(s.events())
    tray.click(1)  # the entry asks the page; the mark stays as the page last said
    s.wait_event("toggle-mute", seen)
    assert tray.music_checked()
    (s.site / "gate-music-off").write_text("go")
    wait_for(lambda: not tray.music_checked(), "the cleared check mark")

    s.data_root.mkdir(parents=True, exist_ok=True)
    settings = s.data_root / "settings.json"
    settings.write_text(json.dumps({"language": "de"}))  # created
    wait_for(lambda: tray.labels() == GERMAN, "the German titles")
    with open(settings, "r+") as f:  # rewritten in place: the same file, truncated
        f.truncate(0)
        f.write(json.dumps({"language": "en-GB"}))
    wait_for(lambda: tray.labels() == ENGLISH, "the English titles after the rewrite")


@pytest.fixture
def watcher(bus):
    """A tray host on the bus, from before the shell starts."""
    w = TrayWatcher(bus.address)
    yield w
    w.close()


def test_tray_open_entry_brings_the_hidden_window_back_as_the_active_one_with_the_time_of_now(
        bus, watcher, shell):
    """The tray's request comes with no event of the shell's: the window comes forward with the
    X server's time of the request, not a time older than the request (focus-stealing prevention
    may keep such a window behind)."""
    s = shell("""gate("hide").then(() => post({ type: "window:close" }));""",
              env={"DBUS_SESSION_BUS_ADDRESS": bus.address})
    window = s.wait_page_shown()
    tray = Tray(bus, s)
    watcher.wait_known_to()
    (s.site / "gate-hide").write_text("go")
    wait_for(lambda: not s.windows(), "the hidden window")
    seen = len(s.events())
    before_click = server_time()
    tray.click(0)
    s.wait_event("window-shown", seen)
    assert s.windows() == [window]
    wait_for(lambda: active_window() == window, "the window to be the active one")
    assert (user_time(window) or 0) >= before_click


def test_notification_click_brings_the_window_forward_with_the_clicks_activation_token(bus, shell):
    bus.serve_notifications(caps=("actions", "body"))
    s = shell("""gate("ready").then(() => post({ type: "game:ready" }));""",
              env={"DBUS_SESSION_BUS_ADDRESS": bus.address})
    window = s.wait_page_shown()
    x("xdotool", "windowminimize", "--sync", str(window))
    wait_for(lambda: active_window() != window, "the window to lose the focus")
    (s.site / "gate-ready").write_text("go")
    wait_for(lambda: bus.notifications, "the game-ready notification")
    # A click on the notification itself is its default action; the desktop file groups it.
    assert bus.offered[-1]["actions"] == ["default"]
    assert bus.offered[-1]["hints"].get("desktop-entry") == "app.virelo.Launcher"
    assert (REPO / "shell" / "resources" / "app.virelo.Launcher.desktop").is_file()

    # Later than anything the window saw, and apart from the server's time of the click.
    time_of_click = server_time() + 10000
    seen = len(s.events())
    bus.click(len(bus.notifications), f"stand-in-notifications-{os.getpid()}_TIME{time_of_click}")
    s.wait_event("window-shown", seen)
    wait_for(lambda: active_window() == window, "the window to be the active one")
    assert user_time(window) == time_of_click


def test_hint_on_first_hide_only_and_game_ready_notification(bus, watcher, shell):
    bus.serve_notifications()
    # The music check mark comes after the notifications it follows: once it shows, they are in.
    s = shell("""
      (async () => {
        await gate("hide-1"); post({ type: "window:close" });
        await gate("ready");
        post({ type: "game:ready" }); post({ type: "game:ready" }); post({ type: "music", on: true });
        await gate("again");
        post({ type: "game:ready" }); post({ type: "window:close" }); post({ type: "music", on: false });
      })();
    """, env={"DBUS_SESSION_BUS_ADDRESS": bus.address})
    s.wait_report("loaded")
    tray = Tray(bus, s)  # the shell is on the bus, its permission answer long since in
    watcher.wait_known_to()
    (s.site / "gate-hide-1").write_text("go")
    wait_for(lambda: bus.notifications, "the hint")
    assert bus.notifications == [{"summary": "Virelo is still running",
                                  "body": "It's in your system tray. Click the Virelo icon -> Exit to close it."}]
    marker = s.data_root / "tray-hint.txt"  # written once the notification has been handed over
    wait_for(marker.exists, "the hint marker")
    assert marker.read_text() == "shown"

    s.wait_event("window-hidden")
    x_bring_back = len(s.events())
    assert s.run_again() == 0  # a second start brings it back
    s.wait_event("window-shown", x_bring_back)
    ready = {"summary": "Virelo", "body": "The game is ready to play"}
    (s.site / "gate-ready").write_text("go")
    wait_for(tray.music_checked, "the music mark after two game-ready messages")
    assert bus.notifications[1:] == [ready]  # at most one a second
    time.sleep(1.1)
    (s.site / "gate-again").write_text("go")
    wait_for(lambda: not tray.music_checked(), "the music mark after the third")
    assert bus.notifications[1:] == [ready, ready]  # and no second hint


def test_without_a_tray_host_a_close_minimises_with_no_hint_and_hides_once_a_host_comes(bus, shell):
    bus.serve_notifications()
    s = shell(env={"DBUS_SESSION_BUS_ADDRESS": bus.address})
    window = s.wait_page_shown()
    Tray(bus, s)  # the item is on the bus, with no watcher to show it
    marker = s.data_root / "tray-hint.txt"

    seen = len(s.events())
    x("wmctrl", "-i", "-c", hex(window))
    wait_for(lambda: "_NET_WM_STATE_HIDDEN" in s.net_wm_state(window), "the minimised window", timeout=15)
    s.wait_event("window-hidden", seen)
    time.sleep(1)  # room for a hint, which must not come
    assert not bus.notifications and not marker.exists()
    assert s.proc.poll() is None

    # A tray host comes: a close hides the window, and the first one offers the hint.
    watcher = TrayWatcher(bus.address, host=False)
    try:
        watcher.wait_known_to()
        asked = watcher.asked
        watcher.set_host(True)
        watcher.wait_known_to(asked)
        seen = len(s.events())
        x("xdotool", "windowactivate", str(window))
        s.wait_event("window-shown", seen)
        wait_for(lambda: "_NET_WM_STATE_HIDDEN" not in s.net_wm_state(window), "the restored window")
        x("wmctrl", "-i", "-c", hex(window))
        wait_for(lambda: bus.notifications, "the hint", timeout=15)
        assert bus.notifications[0]["summary"] == "Virelo is still running"
        wait_for(lambda: not s.windows(), "the window to leave the screen")
        assert "_NET_WM_STATE_HIDDEN" not in s.net_wm_state(window)  # hidden, not minimised
        wait_for(marker.exists, "the hint marker")
    finally:
        watcher.close()


@pytest.mark.parametrize("file_manager", [True, False], ids=["file-manager-on-the-bus", "none-on-the-bus"])
def test_a_folder_goes_to_the_file_managers_interface_first_and_else_to_the_default_handler(
        bus, shell, tmp_path, file_manager):
    games = tmp_path / "games"
    if file_manager:
        bus.serve_file_manager()
    s = shell("""gate("open").then(() => post({ type: "open-game-folder" }));""",
              env={"VIRELO_DEVHOST_GAME_DIR": str(games), "DBUS_SESSION_BUS_ADDRESS": bus.address}, start=False)
    opened = register_browser(s)
    s.start()
    s.wait_report("loaded")
    (s.site / "gate-open").write_text("go")
    if file_manager:
        wait_for(lambda: bus.shown or opened.exists(), "the folder opened")
        assert bus.shown, "the default handler opened the folder, not the file manager"
        [(uris, startup_id)] = bus.shown
        assert uris == [games.as_uri()]
        # The start-up the file manager's window completes, with the user's time.
        assert re.search(r"_TIME[1-9][0-9]*$", startup_id), startup_id
        time.sleep(1)  # room for a second opening, which must not come
        assert not opened.exists()
    else:
        wait_for(opened.exists, "the default handler for folders")
        assert opened.read_text().splitlines()[0] in (str(games), games.as_uri())
        assert re.search(r"_TIME[1-9][0-9]*$", startup_ids(s)[0]), startup_ids(s)
