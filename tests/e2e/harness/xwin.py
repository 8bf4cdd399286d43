"""X11 helpers for the private Xvfb display: finding the client's windows,
real input through xdotool, screenshots (ImageMagick's import), and closing a
window the way a window manager's close button does (a WM_DELETE_WINDOW
message; there is no window manager on the test display)."""

import ctypes
import subprocess


def xdotool(display: str, *args: str, check: bool = True) -> str:
    done = subprocess.run(["xdotool", *args], env={"DISPLAY": display}, capture_output=True,
                          text=True, timeout=20)
    if check and done.returncode != 0:
        raise AssertionError(f"xdotool {' '.join(args)} failed: {done.stderr.strip()}")
    return done.stdout


def visible_windows(display: str, pid: int) -> list[int]:
    """The mapped top-level windows of process `pid`, in stacking order."""
    out = xdotool(display, "search", "--onlyvisible", "--pid", str(pid), check=False)
    return [int(w) for w in out.split()]


def windows_of_class(display: str, instance: str) -> list[int]:
    """Visible windows whose WM_CLASS instance name is exactly `instance` (what
    a desktop entry's StartupWMClass is matched against)."""
    pattern = "^" + "".join(c if c.isalnum() or c == "-" else f"[{c}]" for c in instance) + "$"
    out = xdotool(display, "search", "--onlyvisible", "--classname", pattern, check=False)
    return [int(w) for w in out.split()]


def geometry(display: str, window: int) -> tuple[int, int, int, int]:
    """x, y, width, height of a window on the screen."""
    out = xdotool(display, "getwindowgeometry", "--shell", str(window))
    values = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def window_name(display: str, window: int) -> str:
    return xdotool(display, "getwindowname", str(window), check=False).strip()


def click(display: str, window: int, x: int | None = None, y: int | None = None) -> None:
    """A real left click (XTEST) at x, y inside the window (its centre by default)."""
    _, _, w, h = geometry(display, window)
    x = w // 2 if x is None else x
    y = h // 2 if y is None else y
    # xdotool's synced move waits about 15 s for a pointer that is at its
    # target already (a restarted client's window lies where the last one
    # did, and tests click the same point twice), so the pointer leaves that
    # point first.
    wx, wy, _, _ = geometry(display, window)
    out = xdotool(display, "getmouselocation", "--shell")
    pointer = dict(line.split("=", 1) for line in out.split() if "=" in line)
    if (int(pointer["X"]), int(pointer["Y"])) == (wx + x, wy + y):
        xdotool(display, "mousemove", "--sync", str(wx + x + 1), str(wy + y))
    xdotool(display, "mousemove", "--sync", "--window", str(window), str(x), str(y))
    xdotool(display, "click", "1")


def key(display: str, window: int, keys: str) -> None:
    """A real key press (XTEST) with the window focused, e.g. "ctrl+w"."""
    # No --sync on the move: xdotool waits for the pointer to move, which it
    # never does when it is at that point already.
    xdotool(display, "mousemove", "--window", str(window), "20", "20")
    xdotool(display, "windowfocus", "--sync", str(window))
    xdotool(display, "key", "--clearmodifiers", keys)


def focused_window(display: str) -> int | None:
    """The top-level window that has the keyboard focus, if any."""
    out = xdotool(display, "getwindowfocus", check=False).strip()
    return int(out) if out.isdigit() else None


def raise_and_focus(display: str, window: int) -> None:
    """Puts a window on top of the others and gives it the keyboard focus, as
    a window manager does when the user picks it."""
    xdotool(display, "windowraise", str(window))
    xdotool(display, "windowfocus", "--sync", str(window))


class Screenshot:
    """What the screen shows of one window: pixels as (r, g, b), x and y
    relative to the window's top-left corner."""

    def __init__(self, width: int, height: int, rgb: bytes):
        if len(rgb) != width * height * 3:
            raise AssertionError(f"a {width}x{height} screenshot came with {len(rgb)} bytes")
        self.width = width
        self.height = height
        self._rgb = rgb

    def pixel(self, x: int, y: int) -> tuple[int, int, int]:
        if not (0 <= x < self.width and 0 <= y < self.height):
            raise AssertionError(f"({x}, {y}) is outside the {self.width}x{self.height} screenshot")
        i = (y * self.width + x) * 3
        return self._rgb[i], self._rgb[i + 1], self._rgb[i + 2]

    def colour(self, x: int, y: int) -> str:
        """The pixel as "#rrggbb"."""
        return "#%02x%02x%02x" % self.pixel(x, y)


def screenshot(display: str, window: int) -> Screenshot:
    """The window as it is on the screen (the root window's pixels where the
    window lies, so whatever is drawn over it counts too)."""
    x, y, w, h = geometry(display, window)
    done = subprocess.run(["import", "-display", display, "-silent", "-window", "root",
                           "-crop", f"{w}x{h}+{x}+{y}", "-depth", "8", "rgb:-"],
                          capture_output=True, timeout=30)
    if done.returncode != 0:
        raise AssertionError(f"import failed: {done.stderr.decode(errors='replace').strip()}")
    return Screenshot(w, h, done.stdout)


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def request_close(display: str, window: int) -> None:
    """Asks the window to close, as a window manager's close button does."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(display.encode())
    if not dpy:
        raise AssertionError(f"cannot open display {display}")
    try:
        event = _XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window
        event.xclient.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        x11.XSendEvent(dpy, window, 0, 0, ctypes.byref(event))
        x11.XFlush(dpy)
    finally:
        x11.XCloseDisplay(dpy)
