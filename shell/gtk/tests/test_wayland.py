"""The shell on a Wayland compositor (weston, headless): what GTK 3 does not report there."""

import os
import subprocess

import pytest

from conftest import wait_for


@pytest.fixture
def compositor(tmp_path):
    """A headless weston; its socket's path, for WAYLAND_DISPLAY. Requested before `shell`, so
    that it ends after the shell."""
    runtime = tmp_path / "weston-runtime"
    runtime.mkdir(mode=0o700)
    log_path = tmp_path / "weston.log"
    with open(log_path, "wb") as log:
        weston = subprocess.Popen(["weston", "--backend=headless-backend.so", "--socket=wayland-virelo", "--idle-time=0"],
                                  env={**os.environ, "XDG_RUNTIME_DIR": str(runtime)}, stdout=log, stderr=log)
    socket = runtime / "wayland-virelo"
    try:
        wait_for(lambda: socket.exists() or weston.poll() is not None, "weston's socket", timeout=20)
        assert weston.poll() is None, "weston ended at start: " + log_path.read_text(errors="replace")
        yield str(socket)
    finally:
        weston.terminate()
        try:
            weston.wait(10)
        except subprocess.TimeoutExpired:
            weston.kill()
            weston.wait()


def test_a_minimise_is_told_to_the_page_each_time_though_the_compositor_never_reports_it(compositor, shell):
    s = shell("""
      (async () => {
        await gate("min-1"); post({ type: "window:minimize" });
        await gate("min-2"); post({ type: "window:minimize" });
      })();
    """, env={"GDK_BACKEND": "wayland", "WAYLAND_DISPLAY": compositor, "DISPLAY": ""})
    s.wait_report("loaded")

    def hidden_after(seen):
        wait_for(lambda: "window-hidden" in s.events()[seen:], "the page to hear of the minimise", timeout=20)

    (s.site / "gate-min-1").write_text("go")
    hidden_after(0)
    seen = len(s.events())
    assert s.run_again() == 0  # a second start brings the window back
    s.wait_event("window-shown", seen)
    # Back on screen, the window can be minimised again, and the page hears of that too.
    seen = len(s.events())
    (s.site / "gate-min-2").write_text("go")
    hidden_after(seen)
