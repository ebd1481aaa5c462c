"""The page's engine kept to what the launcher needs: it saves nothing, shows a page whose load
never finishes, and a page stuck in a script loop comes back by itself."""

import os
import time

from conftest import alerts, wait_for, x

SPLASH = "#0b0b0d"
PAGE = "#12ab34"
# The page is shown this long after its document committed at the latest (the core's bound),
# with room for a loaded machine.
SHOW_BOUND = 3 + 7


DOWNLOAD_CANCELLED = b"a download the page started was cancelled"


def files_under(folder):
    return sorted(str(p.relative_to(folder)) for p in folder.rglob("*") if p.is_file())


def home_env(tmp_path):
    """A home of the test's own, with its download folder, and caches elsewhere."""
    home = tmp_path / "home"
    (home / "Downloads").mkdir(parents=True)
    return home, {"HOME": str(home), "XDG_CACHE_HOME": str(tmp_path / "cache"),
                  "XDG_DOWNLOAD_DIR": str(home / "Downloads")}


def test_a_page_answered_as_a_file_is_not_saved_but_asked_for_again_then_the_alert(shell, tmp_path):
    home, env = home_env(tmp_path)
    s = shell(env={"VIRELO_DEVHOST_PAGE_ATTACHMENT": "1", **env})
    window = s.window()
    _, _, width, height = s.geometry(window)

    def splash_until_alert():
        assert s.pixel(window, width - 5, height - 5) == SPLASH
        return alerts(s)

    # Retried as a failed load (0.5 s, 1 s, 2 s ... up to 30 s), then the alert.
    wait_for(lambda: len(s.requests("/")) >= 2, "the page asked for again", 15)
    alert = wait_for(splash_until_alert, "the alert", 45)[0]
    assert files_under(home) == []
    assert not s.reports("loaded")
    # Refused as a response: no download was even started.
    assert DOWNLOAD_CANCELLED not in (s.root / "shell.err").read_bytes()
    x("xdotool", "windowactivate", "--sync", str(alert), "key", "--clearmodifiers", "Return")
    assert s.wait_exit() == 0


def test_a_download_the_page_starts_is_cancelled_and_the_page_stays(shell, tmp_path):
    home, env = home_env(tmp_path)
    s = shell('gate("download").then(() => { const a = Object.assign(document.createElement("a"),'
              ' { href: "/test/probe.js", download: "probe.js" }); document.body.appendChild(a); a.click();'
              ' report("clicked"); });', env=env)
    window = s.wait_page_shown()
    _, _, width, height = s.geometry(window)
    (s.site / "gate-download").write_text("go")
    s.wait_report("clicked")
    wait_for(lambda: DOWNLOAD_CANCELLED in (s.root / "shell.err").read_bytes(), "the download's cancel", 15)
    time.sleep(1)  # what a download that went on would have written by now
    assert files_under(home) == []
    assert s.pixel(window, width - 5, height - 5) == PAGE
    assert len(s.reports("loaded")) == 1


def test_a_page_whose_image_never_arrives_is_shown_within_the_bound(shell):
    # Added while the document parses: the load cannot finish before the image has arrived.
    s = shell('document.body.appendChild(Object.assign(document.createElement("img"), { src: "/test/never" }));')
    window = s.window()
    _, _, width, height = s.geometry(window)
    s.wait_report("loaded")
    assert s.requests("/test/never")
    start = time.monotonic()
    wait_for(lambda: s.pixel(window, width - 5, height - 5) == PAGE, "the page on screen", SHOW_BOUND)
    print(f"shown {time.monotonic() - start:.1f} s after the page's script ran")
    wait_for(lambda: s.requests("/shell/status"), "the status request once shown", 10)


def test_a_page_stuck_in_a_script_loop_comes_back_by_itself(shell):
    s = shell('gate("loop").then(() => report("looping")).then(() => { for (;;) {} });')
    window = s.wait_page_shown()
    _, _, width, height = s.geometry(window)
    first = s.wait_report("loaded")

    (s.site / "gate-loop").write_text("go")
    s.wait_report("looping")
    (s.site / "gate-loop").unlink()  # the page that comes back does not loop
    hung = time.monotonic()
    # The engine notices a page that does not answer when it has input for it: the user's click
    # (on no link or field) and key.
    s.click(window, width // 2, height - 40)
    x("xdotool", "key", "shift")

    # The shell answers meanwhile: a second start is handled by the first copy, which comes forward.
    assert s.run_again(timeout=15) == 0

    wait_for(lambda: len(s.reports("loaded")) == 2, "the page loaded again", 25)
    wait_for(lambda: s.pixel(window, width - 5, height - 5) == PAGE, "the page on screen again", 10)
    print(f"back {time.monotonic() - hung:.1f} s after the loop started")
    again = s.reports("loaded")[-1]
    assert again["hasWebview"] and again["origin"] == first["origin"]
    assert again["token"] == first["token"] and again["token"]
    assert not alerts(s)
