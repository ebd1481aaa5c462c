"""The host as the real shell starts it and lives with it: what it inherits, and its end."""

import os
import signal
from pathlib import Path

from conftest import DEVHOST, wait_for, x


def write_host(path: Path, before_exec: str) -> Path:
    """A host that runs `before_exec` (Python) and then becomes the host stand-in."""
    path.write_text("#!/usr/bin/python3\nimport os, sys\n" + before_exec +
                    f"\nos.execv({str(DEVHOST)!r}, [{str(DEVHOST)!r}] + sys.argv[1:])\n")
    path.chmod(0o755)
    return path


def alerts(s):
    return [w for w in s.windows()
            if "_NET_WM_WINDOW_TYPE_DIALOG" in x("xprop", "-id", str(w), "_NET_WM_WINDOW_TYPE", check=False)]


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


def test_a_host_that_dies_is_reaped_and_the_alert_quits(shell, tmp_path):
    s = shell()
    s.wait_page_shown()
    host = s.host_pid()
    os.kill(host, signal.SIGKILL)
    alert = wait_for(lambda: alerts(s), "the alert")[0]
    assert x("xdotool", "getwindowname", str(alert)) == "Virelo Launcher"
    # Reaped by the shell that still runs: not even a zombie is left.
    wait_for(lambda: not Path(f"/proc/{host}").exists(), "the host to be reaped")
    assert s.proc.poll() is None  # waits for the user
    x("xdotool", "windowactivate", "--sync", str(alert), "key", "--clearmodifiers", "Return")
    assert s.wait_exit() == 0

