"""The game-folder picker: the page asks for it, GTK's own file chooser is driven from the
keyboard like a user would, and the page hears the outcome."""

import pytest

from conftest import wait_for, x

TITLE = "Select the game folder"
# GTK's own dialog, not one drawn by a desktop portal.
OWN_DIALOG = {"GTK_USE_PORTAL": "0"}


@pytest.fixture
def german_keyboard():
    """A layout with the folder name's letters on their own keys. xdotool types a letter the
    layout lacks by remapping a spare key for a moment, and a busy GTK reads the map only after
    it is undone and drops the letter; with the letters on the map, no key changes while typing."""
    before = x("setxkbmap", "-query")
    layout = next(line.split()[1] for line in before.splitlines() if line.startswith("layout:"))
    x("setxkbmap", "-layout", "de")
    yield
    x("setxkbmap", "-layout", layout)


def picker_windows(s):
    return [w for w in s.windows() if x("xdotool", "getwindowname", str(w), check=False) == TITLE]


def open_picker(s):
    """Opens the gate behind which the page asks for the picker; the dialog, once it has the
    keyboard, since keys go wherever the focus is when they arrive."""
    s.wait_page_shown()
    (s.site / "gate-pick").write_text("go")
    dialog = wait_for(lambda: picker_windows(s), "the picker on screen")[0]
    wait_for(lambda: x("xdotool", "getactivewindow", check=False) == str(dialog), "the picker activated")
    wait_for(lambda: x("xdotool", "getwindowfocus", check=False) == str(dialog), "the keyboard in the picker")
    return dialog


def picked(s):
    return [e for e in (r["event"] for r in s.reports("event")) if e["type"] == "folder-picked"]


def test_a_typed_folder_reaches_the_page_as_its_exact_path(shell, tmp_path, german_keyboard):
    games = tmp_path / "games"
    target = games / "Spiele für Jörg"  # alone in its parent, so the entry's completion has one choice
    target.mkdir(parents=True)
    s = shell("""gate("pick").then(() => post({ type: "pick-folder" }));""", env=OWN_DIALOG)
    open_picker(s)

    # The location entry; a closing slash names the folder itself rather than an entry in it.
    x("xdotool", "key", "--clearmodifiers", "ctrl+l", "ctrl+a")
    x("xdotool", "type", "--clearmodifiers", f"{target}/")
    x("xdotool", "key", "--clearmodifiers", "Return")

    wait_for(lambda: picked(s), "the picked folder in the page")
    wait_for(lambda: not picker_windows(s), "the picker to close")
    assert picked(s) == [{"type": "folder-picked", "path": str(target)}]


def test_cancelling_tells_the_page_nothing(shell):
    # The page notes every shell event in arrival order, and sends its list only after a later
    # event, so a late folder-picked cannot slip past the check.
    s = shell("""
      const seen = [];
      chrome.webview.addEventListener("message", (e) => seen.push(e.data.type));
      (async () => {
        await gate("pick");  post({ type: "pick-folder" });
        await gate("after"); post({ type: "window:minimize" });
        await waitEvent("window-hidden");
        report("seen", { types: seen });
      })();
    """, env=OWN_DIALOG)
    open_picker(s)
    x("xdotool", "key", "--clearmodifiers", "Escape")
    wait_for(lambda: not picker_windows(s), "the picker to close")

    (s.site / "gate-after").write_text("go")
    seen = s.wait_report("seen")["types"]
    assert "window-hidden" in seen and "folder-picked" not in seen
    assert not picked(s)
