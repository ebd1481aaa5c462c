"""The undecorated window as a desktop window: resize edges and corners with their pointer shapes."""

import ctypes

import pytest

from conftest import wait_for, x

MIN_SIZE = (1024, 640)  # the launcher window's minimum content size


class _CursorImage(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short), ("width", ctypes.c_ushort),
                ("height", ctypes.c_ushort), ("xhot", ctypes.c_ushort), ("yhot", ctypes.c_ushort),
                ("serial", ctypes.c_ulong), ("pixels", ctypes.c_void_p), ("atom", ctypes.c_ulong),
                ("name", ctypes.c_char_p)]


def cursor_name():
    """The name of the pointer's shape on screen now (XFixes), as the cursor theme names it."""
    xlib, xfixes = ctypes.CDLL("libX11.so.6"), ctypes.CDLL("libXfixes.so.3")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XCloseDisplay.argtypes = xlib.XFree.argtypes = [ctypes.c_void_p]
    xfixes.XFixesGetCursorImage.restype = ctypes.POINTER(_CursorImage)
    xfixes.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]
    display = xlib.XOpenDisplay(None)
    assert display, "cannot open the X display"
    try:
        image = xfixes.XFixesGetCursorImage(display)
        name = (image.contents.name or b"").decode()
        xlib.XFree(image)
        return name
    finally:
        xlib.XCloseDisplay(display)


# Where the press starts (from the window's width and height), the drag, and what becomes of
# the window's x, y, width and height.
RESIZES = [
    ("south-east-corner", lambda w, h: (w - 2, h - 2), (100, 80), "se-resize", lambda g: (g[0], g[1], g[2] + 100, g[3] + 80)),
    ("north-west-corner", lambda w, h: (1, 1), (-50, -40), "nw-resize", lambda g: (g[0] - 50, g[1] - 40, g[2] + 50, g[3] + 40)),
    ("east-edge", lambda w, h: (w - 2, h // 2), (100, 80), "e-resize", lambda g: (g[0], g[1], g[2] + 100, g[3])),
    ("north-edge", lambda w, h: (w // 2, 1), (40, -60), "n-resize", lambda g: (g[0], g[1] - 60, g[2], g[3] + 60)),
    ("past-the-minimum", lambda w, h: (w - 2, h - 2), (-2000, -2000), "se-resize", lambda g: (g[0], g[1], *MIN_SIZE)),
]


@pytest.mark.parametrize("start, drag, shape, expected", [r[1:] for r in RESIZES], ids=[r[0] for r in RESIZES])
def test_a_drag_from_an_edge_or_corner_resizes_that_side_and_keeps_the_minimum(shell, start, drag, shape, expected):
    s = shell()
    window = s.wait_page_shown()
    before = s.geometry(window)
    px, py = start(before[2], before[3])
    x("xdotool", "mousemove", "--window", str(window), str(px), str(py))
    wait_for(lambda: cursor_name() == shape, f"the {shape} pointer at the edge", timeout=10)
    x("xdotool", "mousedown", "1")
    x("xdotool", "mousemove_relative", "--", str(drag[0]), str(drag[1]))
    x("xdotool", "mouseup", "1")
    want = expected(before)
    wait_for(lambda: all(abs(a - b) <= 2 for a, b in zip(s.geometry(window), want)),
             f"the window at {want} (from {before})", timeout=10)
    # Inside the window the page's own pointer comes back.
    _, _, width, height = s.geometry(window)
    x("xdotool", "mousemove", "--window", str(window), str(width // 2), str(height // 2))
    wait_for(lambda: not cursor_name().endswith("resize"), "the page's pointer inside", timeout=10)
