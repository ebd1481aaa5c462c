"""The host as the real shell starts it and lives with it: what it inherits, its end, and the
host started in its place."""

import os
import signal
import socket
import threading
import time
import urllib.error
import urllib.request
from pathlib import Path

from conftest import DEVHOST, alerts, process_alive, wait_for, x


def write_host(path: Path, before_exec: str) -> Path:
    """A host that runs `before_exec` (Python) and then becomes the host stand-in."""
    path.write_text("#!/usr/bin/python3\nimport os, sys\n" + before_exec +
                    f"\nos.execv({str(DEVHOST)!r}, [{str(DEVHOST)!r}] + sys.argv[1:])\n")
    path.chmod(0o755)
    return path


def test_the_host_holds_only_the_standard_descriptors(shell, tmp_path):
    listing = tmp_path / "host-fds"
    host = write_host(tmp_path / "listing-host", f"""
d = "/proc/self/fd"
# The listing's own descriptor is closed again by the time each entry is checked.
fds = sorted(int(f) for f in os.listdir(d) if os.path.exists(d + "/" + f))
open({str(listing)!r}, "w").write(" ".join(map(str, fds)))
""")
    s = shell(host=host)
    s.wait_report("loaded")  # the host it became serves the page as usual
    assert listing.read_text() == "0 1 2"
    s.proc.terminate()
    assert s.wait_exit() == 0


def counted_runs(site: Path) -> str:
    """Python for a host wrapper: numbers the service runs (1, 2, ...) in <site>/host-runs, as
    `run`; 0 for any other run."""
    return f"""
run = 0
if sys.argv[1:2] == ["--token-stdin"]:
    runs_file = {str(site / "host-runs")!r}
    run = (int(open(runs_file).read()) if os.path.exists(runs_file) else 0) + 1
    open(runs_file, "w").write(str(run))
"""


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


SPLASH = "#0b0b0d"
PAGE = "#12ab34"


class PortTaker:
    """Binds 127.0.0.1:<port> the moment it is free, as any local program could, and keeps the
    first bytes of every connection that arrives there."""

    def __init__(self, port):
        self.port = port
        self.bound_at = None
        self.arrivals = []  # (monotonic time, bytes)
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.is_set():
            listener = socket.socket()
            listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                listener.bind(("127.0.0.1", self.port))
                break
            except OSError:
                listener.close()
                time.sleep(0.001)
        else:
            return
        self.bound_at = time.monotonic()
        with listener:
            listener.listen(64)
            listener.settimeout(0.05)
            while not self._stop.is_set():
                try:
                    connection, _ = listener.accept()
                except socket.timeout:
                    continue
                with connection:
                    connection.settimeout(1)
                    data = b""
                    try:
                        while b"\r\n\r\n" not in data and len(data) < 8192:
                            chunk = connection.recv(4096)
                            if not chunk:
                                break
                            data += chunk
                    except OSError:
                        pass
                    self.arrivals.append((time.monotonic(), data))

    def close(self):
        self._stop.set()
        self._thread.join(10)
        assert not self._thread.is_alive(), "the port taker did not stop"


def status_code(url):
    try:
        with urllib.request.urlopen(url, timeout=10) as answer:
            return answer.status
    except urllib.error.HTTPError as e:
        return e.code


def test_a_host_that_exits_is_replaced_and_nothing_with_a_token_reaches_its_old_port(shell, tmp_path):
    s = shell("""
      let socket;
      const connect = () => {
        socket = new WebSocket("ws://localhost:1/ws");
        socket.onopen = () => report("ws-open", { url: socket.url });
        // As the launcher page does: again after a short while. What the first page asks for
        // after its host's end must not be done.
        socket.onclose = () => {
          setTimeout(connect, 300);
          setTimeout(() => post({ type: "window:minimize" }), 1500);
        };
      };
      connect();
      gate("channel").then(() => {
        post({ type: "season", season: "Spring" });
        post({ type: "window:minimize" });
      });
    """, start=False)
    host = write_host(tmp_path / "host-once", counted_runs(s.site) + f"""
import signal, time
site = {str(s.site)!r}
def gate(name):
    while not os.path.exists(os.path.join(site, "gate-" + name)):
        time.sleep(0.05)
if run == 1:
    host = os.getpid()
    if os.fork() == 0:
        # Ends the first host once the test says so, at once, as a crash does, holding none of
        # the shell's pipes meanwhile.
        null = os.open(os.devnull, os.O_RDWR)
        os.dup2(null, 0)
        os.dup2(null, 1)
        gate("exit")
        os.kill(host, signal.SIGKILL)
        os._exit(0)
elif run > 1:
    gate("second")
    os.environ["VIRELO_DEVHOST_PORT"] = open(os.path.join(site, "second-port")).read()
""")
    s.env["VIRELO_HOST_BINARY"] = str(host)
    s.start()
    window = s.wait_page_shown()
    first = s.wait_report("loaded")
    s.wait_report("ws-open")
    first_host = s.host_pid()
    old_port = int(first["origin"].rsplit(":", 1)[1])
    _, _, width, height = s.geometry(window)
    # A free port now, while the first host holds its own: the new origin differs for sure.
    port = free_port()
    (s.site / "second-port").write_text(str(port))

    taker = PortTaker(old_port)
    try:
        (s.site / "gate-exit").write_text("go")
        wait_for(lambda: not process_alive(first_host), "the first host's end")
        wait_for(lambda: taker.bound_at, "the first host's port to be taken", timeout=10)
        wait_for(lambda: s.pixel(window, width - 5, height - 5) == SPLASH, "the splash over the page")
        time.sleep(2.5)  # the host comes back after this; the first page's late message is due
        assert s.proc.poll() is None and not alerts(s)

        (s.site / "gate-second").write_text("go")
        wait_for(lambda: len(s.reports("loaded")) == 2, "the page from the new host")
        second = s.reports("loaded")[-1]
        assert second["origin"] == f"http://127.0.0.1:{port}" != first["origin"]
        # A token of its own, given to the new host on its stdin.
        assert second["hasWebview"] and len(second["token"]) == 64 and second["token"] != first["token"]
        wait_for(lambda: len(s.reports("ws-open")) == 2, "the new page's WebSocket")
        ws = [r for r in s.requests("/ws") if r["host"] == f"127.0.0.1:{port}"]
        assert len(ws) == 1 and ws[0]["tokenOk"]
        wait_for(lambda: s.pixel(window, width - 5, height - 5) == PAGE, "the splash faded")
        wait_for(lambda: [r for r in s.requests("/shell/status")
                          if r["host"] == f"127.0.0.1:{port}" and r["tokenOk"]], "the new host's status")
        status = f"http://127.0.0.1:{port}/shell/status?token="
        assert status_code(status + first["token"]) in (401, 403)  # the old one died with its host
        assert status_code(status + second["token"]) == 200
    finally:
        taker.close()

    # The first page was discarded at its host's end: none of it reached the old port later, and
    # nothing that did arrive there in the moment before carried a token.
    late = [data for at, data in taker.arrivals if at > taker.bound_at + 1.5]
    assert not late, f"the old page still ran after its host's end: {late[:3]}"
    for _, data in taker.arrivals:
        assert first["token"].encode() not in data and second["token"].encode() not in data, data
    assert "HIDDEN" not in s.net_wm_state(window)  # the first page's late message was not done

    # Both ways through the new page's channel.
    seen = len(s.events())
    (s.site / "gate-channel").write_text("go")
    season = s.data_root / "season.txt"
    wait_for(season.exists, "season.txt")
    assert season.read_text() == "Spring"
    wait_for(lambda: "HIDDEN" in s.net_wm_state(window), "the window minimised by the new page")
    s.wait_event("window-hidden", seen)
    x("xdotool", "windowactivate", str(window))
    s.wait_event("window-shown", seen)

    second_host = s.host_pid()
    assert second_host != first_host
    x("xdotool", "windowactivate", "--sync", str(window), "key", "--clearmodifiers", "ctrl+q")
    assert s.wait_exit() == 0
    wait_for(lambda: not process_alive(second_host), "the new host to end with the shell")
    assert (s.site / "host-runs").read_text() == "2"


def test_a_host_that_cannot_be_brought_back_ends_in_the_alert_that_quits(shell, tmp_path):
    s = shell(start=False)
    # Every service run after the first ends at once, before it names a port.
    host = write_host(tmp_path / "host-once", counted_runs(s.site) + "if run > 1: sys.exit(3)\n")
    s.env["VIRELO_HOST_BINARY"] = str(host)
    s.start()
    s.wait_page_shown()
    host = s.host_pid()
    os.kill(host, signal.SIGKILL)
    alert = wait_for(lambda: alerts(s), "the alert")[0]
    assert x("xdotool", "getwindowname", str(alert)) == "Virelo Launcher"
    assert (s.site / "host-runs").read_text() == "4"  # started again three times
    # Reaped by the shell that still runs: not even a zombie is left.
    wait_for(lambda: not Path(f"/proc/{host}").exists(), "the host to be reaped")
    assert s.proc.poll() is None  # waits for the user
    x("xdotool", "windowactivate", "--sync", str(alert), "key", "--clearmodifiers", "Return")
    assert s.wait_exit() == 0
