"""The undecorated window as a desktop window: resize edges and corners with their pointer shapes,
and the splash drawn at the screen's scale."""

import ctypes
import signal
import subprocess
import time

import gi
import pytest

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

from conftest import REPO, wait_for, x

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


BACKGROUND = (0x0b, 0x0b, 0x0d)  # the splash's
LOGO = REPO / "shell" / "resources" / "virelo-logo.png"
LOGO_BOX = 120  # the splash's logo, in the window's units


def _over_background(pixbuf):
    """Rows of RGB tuples: the image drawn over the splash's background."""
    size = pixbuf.get_width()
    ground = GdkPixbuf.Pixbuf.new(GdkPixbuf.Colorspace.RGB, True, 8, size, size)
    ground.fill((BACKGROUND[0] << 24) | (BACKGROUND[1] << 16) | (BACKGROUND[2] << 8) | 0xff)
    pixbuf.composite(ground, 0, 0, size, size, 0, 0, 1, 1, GdkPixbuf.InterpType.NEAREST, 255)
    data, stride = ground.get_pixels(), ground.get_rowstride()
    return [[tuple(data[y * stride + x * 4:y * stride + x * 4 + 3]) for x in range(size)] for y in range(size)]


def _screenshot(window, width):
    """The middle `width` columns of the window, as rows of RGB tuples."""
    geometry = x("xdotool", "getwindowgeometry", "--shell", str(window))
    g = dict(line.split("=", 1) for line in geometry.splitlines())
    left, height = (int(g["WIDTH"]) - width) // 2, int(g["HEIGHT"])
    raw = subprocess.run(["import", "-window", str(window), "-crop", f"{width}x{height}+{left}+0", "-depth", "8", "rgb:-"],
                         capture_output=True, check=True).stdout
    assert len(raw) == width * height * 3, f"the window is not all on screen: {len(raw)} bytes for {width}x{height}"
    return [[tuple(raw[(y * width + x) * 3:(y * width + x) * 3 + 3]) for x in range(width)] for y in range(height)]


def _distance(shot, ref, left, top, step=1):
    """Mean squared difference of the reference placed at (left, top) in the screenshot."""
    total = count = 0
    for y in range(0, len(ref), step):
        row, ref_row = shot[top + y], ref[y]
        for x_ in range(0, len(ref_row), step):
            a, b = row[left + x_], ref_row[x_]
            total += (a[0] - b[0]) ** 2 + (a[1] - b[1]) ** 2 + (a[2] - b[2]) ** 2
            count += 1
    return total / count


def _best_fit(shot, ref):
    """Where the reference lies in the screenshot: found along the centre column, then refined."""
    size, height, width = len(ref), len(shot), len(shot[0])
    left = (width - size) // 2
    column = [r[size // 2] for r in ref]

    def column_distance(top):
        return sum(sum((a - b) ** 2 for a, b in zip(shot[top + y][left + size // 2], column[y])) for y in range(size))

    top = min(range(0, height - size), key=column_distance)
    places = [(l, t) for l in range(left - 4, left + 5) for t in range(max(0, top - 3), min(height - size, top + 4))]
    return min(places, key=lambda p: _distance(shot, ref, *p, step=4))


class XSettings:
    """A desktop's settings manager (xsettingsd) that says the window scale, as GNOME's does on a
    2x screen; `scale(n)` changes it, as moving to another screen does."""

    def __init__(self, folder, scale):
        self.config = folder / "xsettingsd.conf"
        self.config.write_text(f"Gdk/WindowScalingFactor {scale}\n")
        self.log = folder / "xsettingsd.log"
        with open(self.log, "wb") as log:
            self.proc = subprocess.Popen(["xsettingsd", "-c", str(self.config)], stdout=log, stderr=log)
        wait_for(lambda: "Took ownership" in self.log.read_text() or self.proc.poll() is not None,
                 "the settings manager", timeout=10)
        assert self.proc.poll() is None, "xsettingsd ended: " + self.log.read_text()

    def scale(self, factor):
        self.config.write_text(f"Gdk/WindowScalingFactor {factor}\n")
        self.proc.send_signal(signal.SIGHUP)

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)


@pytest.fixture
def xsettings(tmp_path):
    manager = XSettings(tmp_path, 1)
    yield manager
    manager.close()


@pytest.mark.parametrize("how", ["at-start", "changed-while-shown"])
def test_at_scale_2_the_splash_logo_is_drawn_from_the_files_pixels(xsettings, shell, tmp_path, how):
    """At scale 2 the logo has twice the pixels of its 1x size: drawn from the file at 240
    pixels, not drawn at 120 and blown up; so too when the scale changes under a shown window."""
    silent = tmp_path / "silent-host"  # never announces its port: the splash stays
    silent.write_text("#!/bin/sh\nexec sleep 300\n")
    silent.chmod(0o755)
    s = shell(host=silent, env={"GDK_SCALE": "2"} if how == "at-start" else {})
    window = s.window()
    wait_for(lambda: s.pixel(window, 5, 5) == "#%02x%02x%02x" % BACKGROUND, "the splash background")
    if how == "changed-while-shown":
        width = s.geometry(window)[2]
        xsettings.scale(2)
        wait_for(lambda: s.geometry(window)[2] == 2 * width, "the window at twice its pixels", timeout=10)
        time.sleep(0.5)  # its next frame drawn
    logo = GdkPixbuf.Pixbuf.new_from_file(str(LOGO))
    interp = GdkPixbuf.InterpType.BILINEAR
    sharp = _over_background(logo.scale_simple(2 * LOGO_BOX, 2 * LOGO_BOX, interp))
    blown_up = _over_background(logo.scale_simple(LOGO_BOX, LOGO_BOX, interp).scale_simple(2 * LOGO_BOX, 2 * LOGO_BOX, interp))
    shot = _screenshot(window, 2 * LOGO_BOX + 16)
    place = _best_fit(shot, sharp)
    near_sharp, near_blown_up = (_distance(shot, ref, *place, step=2) for ref in (sharp, blown_up))
    assert near_sharp < near_blown_up / 2, f"closer to the logo blown up from 1x: {near_sharp} vs {near_blown_up}"
