"""Start-up against the host stand-in: token, page, splash, status request; start-up failures."""

import re
import socket
import subprocess
import time
from pathlib import Path

from conftest import DEVHOST, WAIT, process_alive, wait_for, x

GREEN = "#12ab34"  # the probe page's background


def test_page_loads_from_the_announced_port_with_the_token_and_replaces_the_splash(shell):
    s = shell()
    window = s.window()
    assert x("xdotool", "getwindowname", str(window)) == "Virelo Launcher"
    loaded = s.wait_report("loaded")

    # The page came from the port the host announced, and the host got the token on stdin:
    # the shell's own status request carries that token and the host accepted it.
    status = wait_for(lambda: s.requests("/shell/status"), "the status request")[0]
    assert status["tokenOk"] and status["method"] == "GET"
    assert loaded["origin"] == f"http://{status['host']}" and status["host"].startswith("127.0.0.1:")
    assert re.fullmatch(r"[0-9a-f]{64}", loaded["token"])
    assert loaded["tokenWritable"] is False and loaded["tokenEnumerable"] is False
    assert loaded["hasWebview"]

    # The page is on screen and the splash has faded away above it.
    _, _, width, height = s.geometry(window)
    wait_for(lambda: s.pixel(window, width // 2, height - 20) == GREEN, "the page to show through")


def test_splash_shows_logo_spinner_label_on_the_dark_background_until_the_page_loads(shell, tmp_path):
    # A host that never announces its port keeps the splash up.
    silent = tmp_path / "silent-host"
    silent.write_text("#!/bin/sh\nexec sleep 300\n")
    silent.chmod(0o755)
    s = shell(host=silent)
    window = s.window()
    _, _, width, height = s.geometry(window)
    assert (width, height) >= (1024, 640)
    wait_for(lambda: s.pixel(window, 5, 5) == "#0b0b0d", "the splash background")
    # Something other than the background is drawn in the centre column (logo, spinner, label).
    column = x("import", "-window", str(window), "-crop", f"1x{height}+{width // 2}+0", "-depth", "8", "txt:-")
    colours = {line.split()[2][:7].lower() for line in column.splitlines()[1:]}
    assert len(colours) > 3
    # The logo becomes the window's icon once the splash is up (GTK's generic icon sets no
    # pixmap in the hints).
    wait_for(lambda: "bitmap id # to use for icon" in x("xprop", "-id", str(window), "WM_HINTS"),
             "the logo as the window's icon", timeout=5)


def test_missing_host_shows_the_alert_and_quits_after_close(shell):
    s = shell(host=None)
    alert = wait_for(lambda: [w for w in s.windows() if x("xdotool", "getwindowname", str(w)) == "Virelo Launcher"
                              and "_NET_WM_WINDOW_TYPE_DIALOG" in x("xprop", "-id", str(w), "_NET_WM_WINDOW_TYPE")],
                     "the alert")[0]
    assert s.proc.poll() is None  # waits for the user
    x("xdotool", "windowactivate", "--sync", str(alert), "key", "--clearmodifiers", "Return")
    assert s.wait_exit() == 0


def test_host_that_exits_without_a_port_brings_the_alert_at_once(shell, tmp_path):
    quitter = tmp_path / "quitting-host"
    quitter.write_text("#!/bin/sh\nread token\necho \"$token\" > \"$0.token\"\nexit 3\n")
    quitter.chmod(0o755)
    s = shell(host=quitter)
    # Well inside the 30 s port wait: the end of the host's output ends the wait.
    wait_for(lambda: any("_NET_WM_WINDOW_TYPE_DIALOG" in x("xprop", "-id", str(w), "_NET_WM_WINDOW_TYPE")
                         for w in s.windows()), "the alert", timeout=20)
    assert re.fullmatch(r"[0-9a-f]{64}\n", (tmp_path / "quitting-host.token").read_text())
    s.proc.terminate()
    assert s.wait_exit() == 0


def engine_processes(pid):
    """WebKit's helper processes started below the shell (its web and network processes)."""
    children, names = {}, {}
    for stat in Path("/proc").glob("[0-9]*/stat"):
        try:
            text = stat.read_text()
            cmdline = (stat.parent / "cmdline").read_bytes()
        except OSError:
            continue
        child = int(stat.parent.name)
        children.setdefault(int(text.rsplit(") ", 1)[1].split()[1]), []).append(child)
        names[child] = cmdline.split(b"\0")[0].decode(errors="replace")
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            todo.append(child)
            if "WebKit" in names[child]:
                found.append(names[child])
    return found


def gated_host(tmp_path, then):
    """A host whose service waits for `<host>.go` before it does `then` (with its stdin, the
    token line, untouched); its update check runs at once."""
    host = tmp_path / "gated-host"
    host.write_text(f'#!/bin/sh\nif [ "$1" = --token-stdin ]; then\n'
                    f'  while [ ! -e "$0.go" ]; do sleep 0.05; done\n  {then}\nfi\n'
                    f'exec "{DEVHOST}" "$@"\n')
    host.chmod(0o755)
    return host


def splash_drawn(s, window):
    """Logo, spinner and label in the centre column, as only the splash draws them."""
    _, _, width, height = s.geometry(window)
    column = x("import", "-window", str(window), "-crop", f"1x{height}+{width // 2}+0", "-depth", "8", "txt:-")
    return len({line.split()[2][:7].lower() for line in column.splitlines()[1:]}) > 3


def test_the_engine_starts_before_the_port_and_only_the_hosts_page_ends_the_splash(shell, tmp_path):
    host = gated_host(tmp_path, ":")
    s = shell(host=host)
    window = s.window()
    # The engine is up while the host still holds back its port, and its blank document is no
    # page: the splash stays, and no status request is made.
    wait_for(lambda: engine_processes(s.proc.pid), "the web engine's processes before the port")
    time.sleep(2)
    assert splash_drawn(s, window)
    assert not s.requests()

    (tmp_path / "gated-host.go").touch()
    s.wait_page_shown()
    loaded = s.reports("loaded")
    assert len(loaded) == 1 and loaded[0]["hasWebview"]
    assert re.fullmatch(r"[0-9a-f]{64}", loaded[0]["token"])
    time.sleep(1)  # room for a second status request, which must not come
    assert len(s.requests("/shell/status")) == 1


def test_a_host_that_ends_after_the_engine_started_brings_the_alert_and_closing_it_quits(shell, tmp_path):
    host = gated_host(tmp_path, "exit 3")
    s = shell(host=host)
    wait_for(lambda: engine_processes(s.proc.pid), "the web engine's processes before the port")
    (tmp_path / "gated-host.go").touch()
    alert = wait_for(lambda: [w for w in s.windows()
                              if "_NET_WM_WINDOW_TYPE_DIALOG" in x("xprop", "-id", str(w), "_NET_WM_WINDOW_TYPE")],
                     "the alert")[0]
    assert s.proc.poll() is None
    x("xdotool", "windowactivate", "--sync", str(alert), "key", "--clearmodifiers", "Return")
    assert s.wait_exit() == 0


def test_start_in_a_comma_decimal_language_keeps_the_theme_and_the_splash_colour(shell, tmp_path):
    # GTK takes the C library's locale from the user's: a number printed for its CSS with the
    # locale's decimal comma is a parsing error, and the window's and splash's colours are lost.
    assert "de_DE.utf8" in x("locale", "-a").split(), "no de_DE.UTF-8 locale (scripts/setup makes it)"
    silent = tmp_path / "silent-host"
    silent.write_text("#!/bin/sh\nexec sleep 300\n")
    silent.chmod(0o755)
    s = shell(host=silent, env={"LC_ALL": "de_DE.UTF-8", "LANG": "de_DE.UTF-8"})
    window = s.window()
    wait_for(lambda: s.pixel(window, 5, 5) == "#0b0b0d", "the splash background", timeout=20)
    wait_for(lambda: splash_drawn(s, window), "logo, spinner and label", timeout=10)
    err = (s.root / "shell.err").read_text(errors="replace")
    assert "Gtk-WARNING" not in err and "Theme parsing error" not in err, err


# Half a second of a 440 Hz tone, made in the page: no file, and not muted, so that only the
# policy for sound with no click decides.
SOUND = """
  (async () => {
    const rate = 8000, samples = 4000, data = new DataView(new ArrayBuffer(44 + samples * 2));
    const text = (at, s) => [...s].forEach((c, i) => data.setUint8(at + i, c.charCodeAt(0)));
    text(0, "RIFF"); data.setUint32(4, 36 + samples * 2, true); text(8, "WAVEfmt ");
    data.setUint32(16, 16, true); data.setUint16(20, 1, true); data.setUint16(22, 1, true);
    data.setUint32(24, rate, true); data.setUint32(28, rate * 2, true);
    data.setUint16(32, 2, true); data.setUint16(34, 16, true);
    text(36, "data"); data.setUint32(40, samples * 2, true);
    for (let i = 0; i < samples; i++)
      data.setInt16(44 + i * 2, Math.round(8000 * Math.sin(2 * Math.PI * 440 * i / rate)), true);
    const audio = new Audio(URL.createObjectURL(new Blob([data.buffer], { type: "audio/wav" })));
    audio.volume = 1;
    const ended = new Promise((resolve) => { audio.onended = resolve; });
    try {
      await audio.play();
      await ended;
      report("sound", { played: true, at: audio.currentTime });
    } catch (e) {
      report("sound", { played: false, error: e.name, message: String(e.message) });
    }
  })();
"""


def test_a_sound_at_load_may_play_without_a_click(shell):
    # Refused, play() rejects with NotAllowedError. Xvfb has no sound device: GStreamer's
    # automatic sink then plays into a fake sink on the pipeline's clock, so the tone still runs
    # to its end, which shows it played rather than only being let through.
    s = shell(SOUND)
    sound = wait_for(lambda: s.reports("sound"), "the outcome of the page's play() and its end", timeout=20)[0]
    assert sound["played"] and sound["at"] >= 0.4, sound


def test_the_engines_data_and_cache_stay_in_the_shells_own_folders(shell, tmp_path):
    """Website data and cache under $XDG_DATA_HOME/Virelo and $XDG_CACHE_HOME/Virelo, so that
    removing those two removes all of the app; nothing of WebKit's under another name."""
    home = tmp_path / "home"
    home.mkdir()
    s = shell("""
      (async () => {
        localStorage.setItem("probe", "kept");
        await new Promise((resolve) => {
          const open = indexedDB.open("probe", 1);
          open.onupgradeneeded = () => open.result.createObjectStore("s");
          open.onsuccess = () => {
            const tx = open.result.transaction("s", "readwrite");
            tx.objectStore("s").put("kept", "k");
            tx.oncomplete = resolve;
          };
          open.onerror = resolve;
        });
        await fetch("/test/next.html");
        report("stored");
      })();
    """, env={"HOME": str(home)})
    s.wait_report("stored")
    s.wait_page_shown()
    s.stop()
    # Libraries below the engine keep caches of their own under their own names.
    others = {"fontconfig", "mesa_shader_cache", "mesa_shader_cache_db", "gstreamer-1.0"}
    written = sorted(p.relative_to(tmp_path).parts for folder in (s.data_home, s.cache_home, s.config, home)
                     for p in folder.rglob("*"))
    stray = ["/".join(p) for p in written if p[:2] not in (("data", "Virelo"), ("cache", "Virelo")) and p[1] not in others]
    assert not stray, stray
    # And the engine did write: the page's storage and the engine's cache are in those folders.
    assert ("data", "Virelo", "WebKit", "localstorage") in written, written
    assert ("cache", "Virelo", "WebKit", "WebKitCache") in written, written


def test_the_page_keeps_what_it_stored_under_the_earlier_folder_names(shell, tmp_path):
    """An earlier build let WebKit keep the page's storage under the program's name; it moves
    into the shell's folder, so the page finds what it stored."""
    earlier = tmp_path / "data" / "app.virelo.Launcher"
    with socket.socket() as probe:  # one origin for both runs: storage is the origin's
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    s = shell("""localStorage.setItem("probe", "kept"); report("stored");""",
              env={"VIRELO_DEVHOST_PORT": str(port)})
    s.wait_report("stored")
    s.stop()
    # The earlier layout: the same files under the program's name.
    (s.data_root / "WebKit").rename(earlier)
    (s.site / "scenario.js").write_text('report("found", { value: localStorage.getItem("probe") });')
    s.start()
    assert s.wait_report("found")["value"] == "kept"
    assert not earlier.exists() and (s.data_root / "WebKit" / "localstorage").is_dir()
