"""The keyboard belongs to the page: keys typed once the page is on screen reach it with no click,
at start, after the host was replaced and after the page was brought back."""

import os
import signal

import test_page_recovery as recovery
from conftest import wait_for, x

# Every key the page receives, with whether the document has the focus then.
KEYS = """
  document.addEventListener("keydown", (e) => report("key", { key: e.key, focus: document.hasFocus() }));
"""


def type_into_the_page(s, window, key):
    """Types `key` with no click, the launcher window being the active one, and asserts that the
    page received it with the focus."""
    wait_for(lambda: x("xdotool", "getactivewindow", check=False) == str(window), "the launcher as the active window",
             timeout=10)
    x("xdotool", "key", "--clearmodifiers", key)
    got = wait_for(lambda: [r for r in s.reports("key") if r["key"] == key], f"the key {key!r} in the page",
                   timeout=10)
    assert got[0]["focus"], got


def test_keys_reach_the_page_at_start_after_a_host_restart_and_after_a_recovery(shell):
    s = shell(KEYS)
    window = s.wait_page_shown()
    _, _, width, height = s.geometry(window)
    type_into_the_page(s, window, "a")

    # The host ends and the supervisor starts another; its page comes up in the same view.
    first_host = s.host_pid()
    os.kill(first_host, signal.SIGKILL)
    (s.site / "host.pid").unlink(missing_ok=True)
    wait_for(lambda: len(s.reports("loaded")) == 2, "the page from the new host")
    wait_for(lambda: s.pixel(window, width - 5, height - 5) == recovery.PAGE, "the new host's page on screen")
    assert s.host_pid() != first_host
    type_into_the_page(s, window, "b")

    # The page's content process ends and the page is brought back.
    recovery.end_content_process(s)
    recovery.wait_page_back(s, window, (width, height), 3)
    type_into_the_page(s, window, "c")
