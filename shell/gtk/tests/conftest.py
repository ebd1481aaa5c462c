"""Runs the real shell binary under the X display of the test run (xvfb-run), against the host
stand-in in its test mode, with real WebKit. The probe page (page/) reports to the host; the
window is driven and inspected from outside with xdotool, xprop and import."""

import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[3]
PAGE = Path(__file__).resolve().parent / "page"
DEVHOST = REPO / "devhost" / "virelo-devhost"
SHELL = Path(os.environ.get("VIRELO_SHELL_BINARY", REPO / "build" / "test" / "shell" / "gtk" / "virelo"))
WAIT = 60.0  # generous bound for anything asynchronous; no test measures time
# What ASan, LSan and UBSan write when they find something; the shell's helpers share its stderr.
SANITIZER_REPORT = re.compile(rb"runtime error:|ERROR: \w*Sanitizer|SUMMARY: \w*Sanitizer")


def wait_for(predicate, what, timeout=WAIT):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.05)


def x(*args, check=True):
    return subprocess.run(args, capture_output=True, text=True, check=check).stdout.strip()


@pytest.fixture(scope="session", autouse=True)
def window_manager():
    """A real window manager, so minimise, zoom, focus and moves behave as on a desktop."""
    assert os.environ.get("DISPLAY"), "run under xvfb-run"
    log = tempfile.TemporaryFile()
    wm = None

    def running():
        # openbox has been seen to end at start-up on a busy machine, leaving the display without
        # a manager for good: start it again, and say what it printed if it never stays.
        nonlocal wm
        if wm is None or wm.poll() is not None:
            wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=log, stderr=log)
        return "_NET_SUPPORTING_WM_CHECK" in x("xprop", "-root", check=False)

    try:
        wait_for(running, "the window manager")
    except AssertionError:
        log.seek(0)
        raise AssertionError("no window manager came up; openbox said: " + log.read().decode(errors="replace"))
    yield
    wm.terminate()
    wm.wait(10)


class Shell:
    def __init__(self, root: Path, scenario: str = "", host=DEVHOST, env=None, binary=SHELL):
        self.root = root
        self.site = root / "site"
        self.data_home = root / "data"
        self.data_root = self.data_home / "Virelo"
        self.cache_home = root / "cache"
        self.runtime = root / "runtime"
        self.config = root / "config"
        if not self.site.exists():
            shutil.copytree(PAGE, self.site)
        (self.site / "scenario.js").write_text(scenario)
        for folder in (self.data_home, self.cache_home, self.config):
            folder.mkdir(exist_ok=True)
        self.runtime.mkdir(mode=0o700, exist_ok=True)
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("DBUS_SESSION_BUS")}
        self.env.update({
            "XDG_DATA_HOME": str(self.data_home), "XDG_CONFIG_HOME": str(self.config),
            "XDG_CACHE_HOME": str(self.cache_home),
            "XDG_RUNTIME_DIR": str(self.runtime), "NO_AT_BRIDGE": "1", "GDK_BACKEND": "x11",
            "VIRELO_DEVHOST_TEST_DIR": str(self.site), "VIRELO_DEVHOST_WINE": "",
            "VIRELO_BRIDGE_EXE": str(root / "no-bridge.exe"),
            "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "detect_leaks=0"),
            "UBSAN_OPTIONS": os.environ.get("UBSAN_OPTIONS", "print_stacktrace=1"),
        })
        if host is not None:
            self.env["VIRELO_HOST_BINARY"] = str(host)
        else:
            self.env.pop("VIRELO_HOST_BINARY", None)
        self.env.update(env or {})
        self.binary = binary
        self.proc = None
        self.expected_exit = 0  # a test whose shell ends otherwise says so

    def start(self):
        self.checked = False
        self.stderr = open(self.root / "shell.err", "ab")
        self.proc = subprocess.Popen([str(self.binary)], env=self.env, stdout=subprocess.DEVNULL,
                                     stderr=self.stderr, cwd=self.root)
        return self

    def run_again(self, timeout=WAIT):
        """Another copy with the same environment, to its end; its exit code."""
        return subprocess.run([str(self.binary)], env=self.env, stdout=subprocess.DEVNULL,
                              stderr=self.stderr, cwd=self.root, timeout=timeout).returncode

    # -- what the host saw ----------------------------------------------------------------

    def _lines(self, name):
        path = self.site / name
        if not path.exists():
            return []
        return [json.loads(line) for line in path.read_text().splitlines() if line.strip()]

    def reports(self, kind=None):
        return [r for r in self._lines("reports.jsonl") if kind is None or r.get("kind") == kind]

    def requests(self, path=None):
        return [r for r in self._lines("requests.jsonl") if path is None or r["path"] == path]

    def events(self):
        return [r["event"]["type"] for r in self.reports("event")]

    def wait_report(self, kind, what=None):
        return wait_for(lambda: self.reports(kind), what or f"the page's {kind!r} report")[-1]

    def wait_page_shown(self):
        """The page on screen with the splash gone, so clicks reach the page."""
        window = self.window()
        self.wait_report("loaded")
        _, _, width, height = self.geometry(window)
        wait_for(lambda: self.pixel(window, width - 5, height - 5) == "#12ab34", "the page on screen")
        wait_for(lambda: self.requests("/shell/status"), "the status request after the load")
        return window

    def wait_event(self, type_, after=0):
        wait_for(lambda: type_ in self.events()[after:], f"shell event {type_!r}")

    def host_pid(self):
        return int(wait_for(lambda: (self.site / "host.pid").exists() and (self.site / "host.pid").read_text(),
                            "the host's pid file"))

    # -- the window ---------------------------------------------------------------------------

    def windows(self, visible_only=True):
        args = ["xdotool", "search"] + (["--onlyvisible"] if visible_only else []) + ["--pid", str(self.proc.pid)]
        return [int(w) for w in x(*args, check=False).split()]

    def window(self):
        return wait_for(lambda: self.windows(), "the shell's window")[0]

    def net_wm_state(self, window):
        return x("xprop", "-id", str(window), "_NET_WM_STATE", check=False)

    def geometry(self, window):
        out = dict(line.split("=", 1) for line in x("xdotool", "getwindowgeometry", "--shell", str(window)).splitlines())
        return int(out["X"]), int(out["Y"]), int(out["WIDTH"]), int(out["HEIGHT"])

    def pixel(self, window, px, py):
        """The colour at a point of the window, as '#rrggbb', read from a screenshot."""
        out = x("import", "-window", str(window), "-crop", f"1x1+{px}+{py}", "-depth", "8", "txt:-")
        return out.splitlines()[-1].split()[2][:7].lower()

    def click(self, window, px, py, button=1):
        x("xdotool", "mousemove", "--window", str(window), str(px), str(py), "click", str(button))

    # -- the end ------------------------------------------------------------------------------

    def wait_exit(self, timeout=WAIT):
        return self.proc.wait(timeout)

    def stop(self):
        """Ends the shell (SIGTERM, as a session end does) and checks how it ended: with the
        expected exit status and with no sanitizer report from it or a copy run since start."""
        if self.proc is None:
            return
        ended_by_itself = True
        if self.proc and self.proc.poll() is None:
            ended_by_itself = False
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        # Whatever the run left behind (host, web processes) ends with the test.
        pidfile = self.site / "host.pid"
        if pidfile.exists():
            try:
                os.kill(int(pidfile.read_text()), signal.SIGKILL)
            except (ProcessLookupError, ValueError):
                pass
        self.stderr.close()
        if self.checked:
            return
        self.checked = True
        problems = []
        code = self.proc.returncode
        if code != self.expected_exit:
            how = "on its own" if ended_by_itself else "after SIGTERM"
            problems.append(f"the shell ended {how} with status {code}, expected {self.expected_exit}")
        err = (self.root / "shell.err").read_bytes()
        report = SANITIZER_REPORT.search(err)
        if report:
            start = err.rfind(b"\n", 0, max(report.start() - 2000, 0)) + 1
            problems.append("a sanitizer report on stderr:\n" + err[start:report.start() + 4000].decode(errors="replace"))
        if problems:
            raise AssertionError("\n".join(problems))


def active_window():
    out = x("xprop", "-root", "_NET_ACTIVE_WINDOW", check=False)
    return int(out.split()[-1], 16) if "#" in out else 0


def user_time(window):
    out = x("xprop", "-id", str(window), "_NET_WM_USER_TIME", check=False)
    return int(out.split()[-1]) if "=" in out else None


def server_time():
    """The X server's clock now: the time stamp of a change to a scratch property of the root
    window, as GTK reads it. Set again until xev reports it: xev does not say when it watches."""
    name = "_VIRELO_TEST_CLOCK"
    with tempfile.TemporaryFile() as seen:
        watcher = subprocess.Popen(["xev", "-root", "-event", "property"], stdout=seen, stderr=subprocess.DEVNULL)
        try:
            def stamp():
                x("xprop", "-root", "-f", name, "32c", "-set", name, "1")
                seen.seek(0)
                found = re.search(rf"\({name}\), time (\d+)".encode(), seen.read())
                return found and int(found.group(1))
            return wait_for(stamp, "the time stamp of a property change", 10)
        finally:
            watcher.terminate()
            watcher.wait(10)


def alerts(s):
    """The shell's alert windows on screen."""
    return [w for w in s.windows()
            if "_NET_WM_WINDOW_TYPE_DIALOG" in x("xprop", "-id", str(w), "_NET_WM_WINDOW_TYPE", check=False)]


def process_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie has ended too.
    try:
        return Path(f"/proc/{pid}/stat").read_text().split(") ")[1][0] != "Z"
    except (FileNotFoundError, IndexError):
        return False


@pytest.fixture
def shell(tmp_path):
    started = []

    def make(scenario="", start=True, **kwargs):
        """A shell on the probe page with `scenario` as the page's script; start=False leaves
        the start to the test, once it has set up what the shell must find at start-up."""
        s = Shell(tmp_path, scenario, **kwargs)
        started.append(s)
        return s.start() if start else s

    yield make
    problems = []
    for s in started:
        try:
            s.stop()
        except AssertionError as e:
            problems.append(str(e))
    if problems:
        pytest.fail("\n".join(problems), pytrace=False)


# ---- A desktop's session bus, with or without a tray ------------------------------------------

def bus_connect(address):
    from gi.repository import Gio
    return Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)


@pytest.fixture
def session_bus():
    """A private session bus with nothing on it; requested before `shell`, so it ends after."""
    daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        yield daemon.stdout.readline().strip()
    finally:
        daemon.terminate()
        daemon.wait(10)


WATCHER_XML = """
<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
  <signal name="StatusNotifierHostUnregistered"/>
</interface></node>"""


class TrayWatcher:
    """A stand-in StatusNotifierWatcher: takes the items' registrations and says whether a tray
    host is there, as a desktop's tray does. `asked` counts the host questions it answered."""

    def __init__(self, address, host=True):
        from gi.repository import Gio, GLib
        self.GLib = GLib
        self.host = host
        self.items = []
        self.asked = 0
        self.loop = None
        ready = threading.Event()

        def run():
            context = GLib.MainContext()
            context.push_thread_default()
            self.conn = bus_connect(address)
            self.context = context
            iface = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]

            def on_call(conn, sender, path, name, method, params, invocation):
                if method == "RegisterStatusNotifierItem":
                    self.items.append(params.unpack()[0])
                    conn.emit_signal(None, path, name, "StatusNotifierItemRegistered",
                                     GLib.Variant("(s)", (params.unpack()[0],)))
                invocation.return_value(None)

            def on_get(conn, sender, path, name, prop):
                if prop == "IsStatusNotifierHostRegistered":
                    self.asked += 1
                    return GLib.Variant("b", self.host)
                if prop == "ProtocolVersion":
                    return GLib.Variant("i", 0)
                return GLib.Variant("as", self.items)

            self.conn.register_object("/StatusNotifierWatcher", iface, on_call, on_get, None)
            self.conn.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                "RequestName", GLib.Variant("(su)", ("org.kde.StatusNotifierWatcher", 4)),
                                None, 0, -1)
            self.loop = GLib.MainLoop(context)
            ready.set()
            self.loop.run()
            self.conn.close_sync(None)

        self.thread = threading.Thread(target=run, daemon=True)
        self.thread.start()
        assert ready.wait(10), "the stand-in tray watcher did not come up"

    def set_host(self, present):
        """A tray host comes (or goes), and the watcher says so."""
        def change():
            self.host = present
            self.conn.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierHostRegistered" if present else "StatusNotifierHostUnregistered",
                                  None)
            return False
        self.context.invoke_full(self.GLib.PRIORITY_DEFAULT, change)

    def wait_known_to(self, asked_before=0):
        """Until the shell's item is registered and the shell has asked about the host since
        `asked_before`; then a moment for its answer to be handled."""
        wait_for(lambda: self.items and self.asked > asked_before, "the shell's item and its host question")
        time.sleep(0.5)

    def close(self):
        if self.loop:
            self.loop.quit()
        self.thread.join(10)


@pytest.fixture
def tray(session_bus):
    """A session bus with a tray host on it; `tray.env` puts a shell on that bus."""
    watcher = TrayWatcher(session_bus)
    watcher.env = {"DBUS_SESSION_BUS_ADDRESS": session_bus}
    yield watcher
    watcher.close()
