#!/usr/bin/env python3
"""The real application driven from outside through WebDriver.

    realapp_webdriver.py <path to kelvara> <work folder> [case ...]
    realapp_webdriver.py <path to kelvara> <work folder> --bench N

WebKitWebDriver starts the program with "--automation" (the only way it lets
a driver in) and reaches its windows as browsing contexts: the console page
calls commands through its bridge, the projector page is read back, and the
X server shows what the window manager made of it (full screen, geometry,
stacking). Every case runs in a fresh home on a display of its own:

  single_display  Xvfb + openbox: fill and unfill, identification windows
                  (timer and click), "kvr-play", "projector-closed" once
  two_displays    Xorg's dummy driver with two RandR outputs + openbox
                  (skipped where Xorg cannot start)
  identify_numbers_one_display / identify_numbers_two_displays
                  X screenshots of every identification window from its
                  mapping to its unmapping (no window manager; Xorg's dummy
                  driver for two): each shows its number in every shot and
                  is mapped for about 4 s
  refused_without_flag  started without "--automation", no session
  verse_shown     John 3:16 rendered on the projector page; the screenshot
                  is kept in the work folder as "john-3-16-projector.png"
                  (the projector window) and "john-3-16-screen.png" (the screen)

With "--bench N" it times N calls of show_verse from the console page to the
"slide" event arriving in the projector page (use a release build).

Only the Python standard library and python3-xlib; the W3C WebDriver
protocol is spoken with urllib.
"""
import json
import os
import re
import select
import signal
import socket
import statistics
import subprocess
import sys
import threading
import time
import traceback
import urllib.error
import urllib.request

from Xlib import display as xdisplay
from Xlib import error as xerror

from app_env import app_env, fresh_home as shared_fresh_home, shows_page

EXE = os.path.abspath(sys.argv[1])
WORK = os.path.abspath(sys.argv[2])
OUTPUT_TITLE = "Kelvara · Output"


# --- processes and folders -----------------------------------------------------

def fresh_home(name):
    return shared_fresh_home(WORK, name)


def stop_group(proc, grace=3.0):
    """Ends a process started here in a session of its own, with its children."""
    if proc is None or proc.poll() is not None:
        return
    try:
        os.killpg(proc.pid, signal.SIGTERM)
        proc.wait(timeout=grace)
    except (subprocess.TimeoutExpired, ProcessLookupError):
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait(timeout=10)


def start_with_displayfd(argv, log_path):
    """Starts an X server that picks a free display number and writes it to a pipe."""
    r, w = os.pipe()
    log = open(log_path, "w")
    proc = subprocess.Popen([*argv, "-displayfd", str(w)], pass_fds=(w,), stdout=log, stderr=log,
                            start_new_session=True)
    os.close(w)
    number = b""
    deadline = time.time() + 30
    while not number.endswith(b"\n") and time.time() < deadline:
        chunk = os.read(r, 16)
        if not chunk:
            break
        number += chunk
    os.close(r)
    if not number.strip():
        stop_group(proc)
        raise RuntimeError(f"{argv[0]} did not start; see {log_path}")
    return proc, ":" + number.decode().strip()


def wait_until(what, fn, timeout=20.0, interval=0.1):
    deadline = time.time() + timeout
    last = None
    while time.time() < deadline:
        try:
            last = fn()
        except xerror.XError as e:  # a window that went away while it was read
            last = e
        if last and not isinstance(last, xerror.XError):
            return last
        time.sleep(interval)
    raise AssertionError(f"timed out waiting for {what} (last: {last!r})")


# --- displays --------------------------------------------------------------------

class Skip(Exception):
    pass


class Display:
    """A virtual X display with openbox on it; `monitors` as (x, y, w, h)."""

    def __init__(self, home, kind="xvfb", monitors=((0, 0, 1600, 900),), wm=True):
        self.home, self.kind, self.monitors, self.wm = home, kind, list(monitors), wm
        self.procs = []
        self.x = None
        self.virtual_monitors = False

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.__exit__()
            raise
        return self

    def _start(self):
        width = max(x + w for x, _, w, _ in self.monitors)
        height = max(y + h for _, y, _, h in self.monitors)
        if self.kind == "xorg":
            # Xvfb is no stand-in here: it keeps one RandR monitor whatever
            # "xrandr --setmonitor" asks for, so GTK would see one display.
            try:
                proc, self.name = self._start_xorg(width, height)
                self.procs.append(proc)
                self._xrandr_outputs()
            except (RuntimeError, subprocess.CalledProcessError) as e:
                raise Skip(f"Xorg with the dummy driver cannot run here: {e}") from None
        else:
            proc, self.name = start_with_displayfd(
                ["Xvfb", "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp"],
                os.path.join(self.home, "xvfb.log"))
            self.procs.append(proc)
        self.env = app_env(self.home, self.name)
        self.x = xdisplay.Display(self.name)
        if self.wm:
            log = open(os.path.join(self.home, "openbox.log"), "w")
            self.procs.append(subprocess.Popen(["openbox", "--sm-disable"], env=self.env, stdout=log,
                                               stderr=log, start_new_session=True))
            wait_until("openbox", lambda: self.root_property("_NET_SUPPORTING_WM_CHECK"))

    def _start_xorg(self, width, height):
        folder = os.path.join(self.home, "xorg")
        os.makedirs(os.path.join(folder, "conf.d"), exist_ok=True)
        conf = os.path.join(folder, "xorg.conf")
        with open(conf, "w") as f:
            f.write(f"""Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual {max(width, 1920)} {max(height, 1080)}
  EndSubSection
EndSection
""")
        return start_with_displayfd(
            ["Xorg", "-noreset", "+extension", "RANDR", "-nolisten", "tcp", "-config", conf, "-configdir",
             os.path.join(folder, "conf.d"), "-logfile", os.path.join(folder, "xorg.log")],
            os.path.join(folder, "stderr.txt"))

    def _xrandr(self, *args):
        subprocess.run(["xrandr", "-display", self.name, *args], check=True, timeout=30,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def _xrandr_outputs(self):
        # The dummy driver offers outputs DUMMY0..DUMMY15; switch on one per monitor.
        argv = []
        for i, (x, y, w, h) in enumerate(self.monitors):
            mode = f"{w}x{h}"
            if i > 0:
                subprocess.run(["xrandr", "-display", self.name, "--addmode", f"DUMMY{i}", mode], timeout=30,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            argv += ["--output", f"DUMMY{i}", "--mode", mode, "--pos", f"{x}x{y}"]
            if i == 0:
                argv.append("--primary")
        self._xrandr(*argv)
        # The server notes a switched-on output as connected only at its next
        # probe; GTK reads the current state without probing, so probe once.
        self._xrandr("--query")

    def __exit__(self, *exc):
        if self.x is not None:
            self.x.close()
        for p in reversed(self.procs):
            stop_group(p)

    # X queries, always fresh from the server.
    def atom(self, name):
        return self.x.intern_atom(name)

    def root_property(self, name):
        prop = self.x.screen().root.get_full_property(self.atom(name), 0)
        return list(prop.value) if prop else None

    def windows(self):
        ids = self.root_property("_NET_CLIENT_LIST")
        if ids is None:  # no window manager: the top-level windows themselves
            return self.x.screen().root.query_tree().children
        return [self.x.create_resource_object("window", i) for i in ids]

    def title(self, w):
        try:
            prop = w.get_full_property(self.atom("_NET_WM_NAME"), self.atom("UTF8_STRING"))
        except xerror.XError:  # gone meanwhile
            return None
        return prop.value.decode() if prop else None

    def find(self, title):
        for w in self.windows():
            if self.title(w) == title:
                return w
        return None

    def states(self, w):
        prop = w.get_full_property(self.atom("_NET_WM_STATE"), 0)
        return {self.x.get_atom_name(a) for a in prop.value} if prop else set()

    def geometry(self, w):
        """The client area in root coordinates: (x, y, width, height)."""
        g = w.get_geometry()
        t = w.translate_coords(self.x.screen().root, 0, 0)
        return (-t.x, -t.y, g.width, g.height)

    def frame_extents(self, w):
        prop = w.get_full_property(self.atom("_NET_FRAME_EXTENTS"), 0)
        return tuple(prop.value) if prop else (0, 0, 0, 0)  # left, right, top, bottom

    def run(self, *argv):
        return subprocess.run(list(argv), env=self.env, check=True, timeout=30, capture_output=True, text=True)


# --- WebDriver ---------------------------------------------------------------------

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WebDriverError(AssertionError):
    pass


class App:
    """The application under a WebKitWebDriver session, on `disp`."""

    def __init__(self, disp, extra_args=(), automation=True):
        self.disp = disp
        self.extra_args = (["--automation"] if automation else []) + list(extra_args)
        self.driver = None
        self.session = None
        self.session_timeout = 120
        self.labels = {}

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.__exit__()
            raise
        return self

    def _start(self):
        err = open(os.path.join(self.disp.home, "driver.txt"), "w")
        for attempt in range(5):
            self.port = free_port()
            # The driver hands its own environment (home, display) to the program.
            self.driver = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}", "--host=127.0.0.1"],
                                           env=self.disp.env, stdout=err, stderr=err, start_new_session=True)
            try:
                wait_until("the driver", lambda: self._status_ok(), timeout=10)
                break
            except AssertionError:
                stop_group(self.driver)
                if attempt == 4:
                    raise
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": EXE, "args": self.extra_args}}}}
        value = self.request("POST", "/session", caps, timeout=self.session_timeout)
        self.session = value["sessionId"]
        self.request("POST", f"/session/{self.session}/timeouts", {"script": 60000})
        wait_until("the console and the projector", lambda: {"console", "output"} <= set(self.refresh_labels()),
                   timeout=60, interval=0.5)
        self.use("console")
        wait_until("the console bridge", lambda: self.execute("return !!window.__KVR_IPC__"), timeout=30)

    def _status_ok(self):
        try:
            return self.request("GET", "/status", timeout=2).get("ready")
        except (OSError, WebDriverError):
            return False

    def __exit__(self, *exc):
        if self.session:
            try:
                self.request("DELETE", f"/session/{self.session}", timeout=15)
            except (OSError, WebDriverError):
                pass
        stop_group(self.driver)

    def request(self, method, path, body=None, timeout=90):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
                                     headers={"Content-Type": "application/json; charset=utf-8"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                answer = json.loads(r.read().decode() or "{}")
        except urllib.error.HTTPError as e:
            text = e.read().decode(errors="replace")
            raise WebDriverError(f"{method} {path}: HTTP {e.code}: {text[:800]}") from None
        return answer.get("value")

    def s(self, tail):
        return f"/session/{self.session}{tail}"

    def execute(self, script, *args):
        return self.request("POST", self.s("/execute/sync"), {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        return self.request("POST", self.s("/execute/async"), {"script": script, "args": list(args)})

    def handles(self):
        return self.request("GET", self.s("/window/handles"))

    def switch(self, handle):
        self.request("POST", self.s("/window"), {"handle": handle})

    def refresh_labels(self):
        """Maps every window's label to its WebDriver handle."""
        labels = {}
        for h in self.handles():
            try:
                self.switch(h)
                label = self.execute("return window.__KVR_IPC__ ? window.__KVR_IPC__.label : null")
            except WebDriverError:
                continue  # a window closing right now
            if label:
                labels[label] = h
        self.labels = labels
        return labels

    def use(self, label):
        if label not in self.labels:
            self.refresh_labels()
        self.switch(self.labels[label])

    def invoke(self, cmd, args=None):
        """Calls a command through the console page's bridge; answers (ok, value or error)."""
        self.use("console")
        r = self.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.__KVR_IPC__.invoke(arguments[0], arguments[1]).then("
            "  (v) => done({ ok: true, json: JSON.stringify(v === undefined ? null : v) }),"
            "  (e) => done({ ok: false, error: String(e) }));",
            cmd, args or {})
        # As JSON text: the driver's own conversion does not keep key order.
        if r.get("ok"):
            return {"ok": True, "value": json.loads(r["json"])}
        return r

    def call(self, cmd, args=None):
        r = self.invoke(cmd, args)
        assert r["ok"], f"{cmd} failed: {r.get('error')}"
        return r["value"]

    def listen(self, label, event, box):
        """Counts the deliveries of `event` in the page of `label` into window[box]."""
        self.use(label)
        return self.execute_async(
            "const [event, box] = [arguments[0], arguments[1]];"
            "const done = arguments[arguments.length - 1];"
            "const ipc = window.__KVR_IPC__;"
            "window[box] = [];"
            "const cb = ipc.transformCallback((r) => window[box].push("
            "  { payload: r.payload, at: performance.timeOrigin + performance.now(), wall: Date.now() }));"
            "ipc.invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler: cb })"
            "  .then(() => done(true), (e) => done(String(e)));",
            event, box)

    def projector_ready(self):
        """Waits until the projector page's own listeners are registered."""
        wait_until("the projector page", lambda: self.read("output", "!!document.querySelector('.output')"),
                   timeout=30)
        # The page asked for its listeners when it mounted; the host answers a
        # page's calls in order, so once a later listen of ours is answered
        # theirs are in place.
        assert self.listen("output", "kvr-test-ready", "__ready") is True

    def read(self, label, expression):
        self.use(label)
        return self.execute(f"return {expression};")


# --- the cases -----------------------------------------------------------------------

results = []


def case(fn):
    fn.is_case = True
    return fn


def client(disp, title=OUTPUT_TITLE):
    return disp.find(title)


def assert_dark_from_first_frame(w, seconds=0.6):
    """Samples blocks along the window's edges from now on (the window has
    just appeared) and fails on a near-white one: GTK's light grey or the web
    view's white. The pages' own light details (a yellow border, a grey
    caption) are not near-white."""
    from Xlib import X
    started = time.monotonic()
    shots = 0
    while time.monotonic() - started < seconds:
        geo = w.get_geometry()
        b = 32
        seen = False
        for x0 in (0, (geo.width - b) // 2, geo.width - b):
            for y0 in (0, geo.height - b):
                try:
                    data = w.get_image(x0, y0, b, b, X.ZPixmap, 0xFFFFFFFF).data
                except xerror.BadMatch:  # not mapped yet
                    continue
                seen = True
                if isinstance(data, str):
                    data = data.encode("latin-1")
                white = [p for p in range(0, len(data) - 3, 4) if min(data[p], data[p + 1], data[p + 2]) >= 0xC0]
                assert not white, (f"near-white pixels {round((time.monotonic() - started) * 1000)} ms after the "
                                   f"window appeared, block at {(x0, y0)}")
        shots += seen
    assert shots >= 2, "too few shots"


def glyph_share(w, rect):
    """The share of the pixels in `rect` (x, y, width, height in the window)
    that stand far apart from the box's most common colour: the strokes of
    text on the slide's background. 0 for a box of one colour."""
    from Xlib import X
    x, y, width, height = rect
    data = w.get_image(x, y, width, height, X.ZPixmap, 0xFFFFFFFF).data
    if isinstance(data, str):
        data = data.encode("latin-1")
    pixels = [(data[p], data[p + 1], data[p + 2]) for p in range(0, len(data) - 3, 4)]
    if not pixels:
        return 0.0
    common = {}
    for px in pixels:
        common[px] = common.get(px, 0) + 1
    background = max(common, key=common.get)
    far = sum(1 for px in pixels if sum(abs(a - b) for a, b in zip(px, background)) > 150)
    return far / len(pixels)


def assert_close(actual, expected, slack, what):
    assert all(abs(a - e) <= slack for a, e in zip(actual, expected)), f"{what}: {actual} != {expected}"


def windowed(mon):
    """The projector as a window on monitor (x, y, w, h): two thirds, centred, at least 640x360."""
    x, y, w, h = mon
    ww, hh = max(2 * w // 3, 640), max(2 * h // 3, 360)
    return (x if ww > w else x + (w - ww) // 2, y if hh > h else y + (h - hh) // 2, ww, hh)


def check_filled(disp, mon):
    def filled():
        w = client(disp)
        return w is not None and "_NET_WM_STATE_FULLSCREEN" in disp.states(w) and disp.geometry(w) == tuple(mon)
    try:
        wait_until("the projector filling its monitor", filled, timeout=15)
    except AssertionError:
        w = client(disp)
        raise AssertionError(f"not filled: {disp.states(w) if w else 'no window'} "
                             f"{disp.geometry(w) if w else ''}, monitor {mon}") from None


def check_windowed(disp, mon):
    x, y, w, h = windowed(mon)

    def placed():
        win = client(disp)
        if win is None or "_NET_WM_STATE_FULLSCREEN" in disp.states(win):
            return False
        gx, gy, gw, gh = disp.geometry(win)
        left, _, top, _ = disp.frame_extents(win)
        # The size is the page's; the position is the frame's top-left corner.
        return (gw, gh) == (w, h) and abs(gx - left - x) <= 2 and abs(gy - top - y) <= 2
    try:
        wait_until("the projector as a centred window", placed, timeout=15)
    except AssertionError:
        win = client(disp)
        got = (disp.geometry(win), disp.frame_extents(win), disp.states(win)) if win else "no window"
        raise AssertionError(f"windowed frame {(x, y, w, h)} expected, got {got}") from None


def identify_windows(disp):
    return [w for w in disp.windows() if disp.title(w) == "Display"]


@case
def single_display():
    home = fresh_home("single-display")
    mon = (0, 0, 1600, 900)
    with Display(home, "xvfb", [mon]) as disp, App(disp) as app:
        assert app.listen("console", "projector-closed", "__closed") is True

        # Filling and back.
        app.call("projector_to_display", {"index": 0, "fill": True})
        check_filled(disp, mon)
        app.call("projector_toggle_fill")
        check_windowed(disp, mon)

        # The retry of a refused video start reaches the page.
        app.use("output")
        app.execute("window.__plays = 0; window.addEventListener('kvr-play', () => window.__plays++);")
        app.call("projector_play")
        wait_until("one kvr-play", lambda: app.read("output", "window.__plays") == 1, timeout=10)

        # Identification: one window per display, closed by its timer after about 4 s.
        app.call("identify_displays")
        started = time.time()
        shown = wait_until("the identification window", lambda: identify_windows(disp), timeout=10, interval=0.01)
        assert len(shown) == 1, f"{len(shown)} identification windows"
        w = shown[0]
        assert_dark_from_first_frame(w)
        assert "_NET_WM_STATE_ABOVE" in disp.states(w), disp.states(w)
        assert disp.frame_extents(w) == (0, 0, 0, 0), f"decorated: {disp.frame_extents(w)}"
        assert (disp.root_property("_NET_ACTIVE_WINDOW") or [0])[0] != w.id, "the identification window took focus"
        gx, gy, gw, gh = disp.geometry(w)
        assert (gw, gh) == (420, 300), (gw, gh)
        assert_close((gx, gy), ((mon[2] - 420) // 2, (mon[3] - 300) // 2), 1, "identification position")
        wait_until("the identification window to close", lambda: not identify_windows(disp), timeout=10)
        lasted = time.time() - started
        assert 3.0 <= lasted <= 6.5, f"closed after {lasted:.1f} s"

        # ... and at once by a click on it (well before its timer).
        for _ in range(3):
            app.refresh_labels()
            app.call("identify_displays")
            started = time.time()
            w = wait_until("the identification window", lambda: identify_windows(disp), timeout=10)[0]
            label = wait_until("its page", lambda: next(
                (l for l in app.refresh_labels() if l.startswith("identify-")), None), timeout=5)
            wait_until("the identification page", lambda: app.read(label, "!!document.querySelector('.identify')"),
                       timeout=5)
            app.use("console")  # leave the window alone before it closes
            gx, gy, gw, gh = disp.geometry(w)
            clicked = time.time()
            if clicked - started > 2.5:
                wait_until("the timer", lambda: not identify_windows(disp), timeout=10)
                continue  # too slow to tell a click from the timer: again
            disp.run("xdotool", "mousemove", str(gx + gw // 2), str(gy + gh // 2), "click", "1")
            wait_until("the click to close it", lambda: not identify_windows(disp), timeout=10)
            gone = time.time()
            assert gone - started < 3.8, f"closed {gone - started:.1f} s after opening: by its timer, not the click"
            break
        else:
            raise AssertionError("the identification page never came up quickly enough to be clicked")

        # Closing: "projector-closed" once per close, full screen or not.
        app.call("projector_to_display", {"index": 0, "fill": True})
        check_filled(disp, mon)
        app.call("projector_close")
        wait_until("the projector to close", lambda: client(disp) is None, timeout=10)
        time.sleep(1.0)
        assert app.read("console", "window.__closed.length") == 1
        assert app.read("console", "window.__closed[0].payload") is None

        app.call("projector_show")
        win = wait_until("the projector again", lambda: client(disp), timeout=20, interval=0.01)
        assert_dark_from_first_frame(win)
        assert disp.geometry(win)[2:] == (1280, 720), disp.geometry(win)
        disp.run("wmctrl", "-i", "-c", hex(win.id))
        wait_until("the projector to close", lambda: client(disp) is None, timeout=10)
        time.sleep(1.0)
        assert app.read("console", "window.__closed.length") == 2


@case
def two_displays():
    home = fresh_home("two-displays")
    left, right = (0, 0, 1920, 1080), (1920, 0, 1280, 720)
    with Display(home, "xorg", [left, right]) as disp, App(disp) as app:
        displays = app.call("list_displays")
        names = ["DUMMY0", "DUMMY1"]  # the RandR output names
        assert [(d["index"], d["name"], d["width"], d["height"], d["primary"]) for d in displays] == [
            (0, names[0], 1920, 1080, True), (1, names[1], 1280, 720, False)], displays
        assert list(displays[0].keys()) == ["index", "name", "width", "height", "primary", "projector"]

        app.call("projector_to_display", {"index": 1, "fill": True})
        check_filled(disp, right)
        displays = app.call("list_displays")
        assert [d["projector"] for d in displays] == [False, True], displays

        app.call("projector_to_display", {"index": 1, "name": names[1], "fill": False})
        check_windowed(disp, right)
        app.call("projector_to_display", {"index": 0, "fill": True})
        check_filled(disp, left)
        r = app.invoke("projector_to_display", {"index": 2, "fill": True})
        assert r == {"ok": False, "error": "That display is no longer connected."}, r


def number_pixels(w):
    """How many pixels in the middle of an identification window (420 x 300,
    where its large number sits, away from its frame and the lines under the
    number) have the number's amber colour: many when the number shows, none
    on the plain dark box."""
    from Xlib import X
    data = w.get_image(150, 50, 120, 140, X.ZPixmap, 0xFFFFFFFF).data
    if isinstance(data, str):
        data = data.encode("latin-1")
    # Blue-green-red-pad: red and green high, blue low.
    return sum(1 for p in range(0, len(data) - 3, 4) if data[p + 2] >= 0xC0 and data[p + 1] >= 0x90
               and data[p] <= 0x80)


def watch_identification(disp, app, count):
    """Starts "Which display is which?" and takes X screenshots of its windows
    from the moment each is mapped until it is unmapped. Answers, per window:
    (ms from mapping to the first shot, [(ms after mapping, number pixels)],
    seconds mapped)."""
    from Xlib import X
    watcher = xdisplay.Display(disp.name)
    try:
        root = watcher.screen().root
        root.change_attributes(event_mask=X.SubstructureNotifyMask)
        watcher.sync()
        app.call("identify_displays")
        title_atom, utf8 = watcher.intern_atom("_NET_WM_NAME"), watcher.intern_atom("UTF8_STRING")
        live, done = {}, {}
        deadline = time.monotonic() + 15
        while (len(done) < count or live) and time.monotonic() < deadline:
            while watcher.pending_events():
                ev = watcher.next_event()
                now = time.monotonic()
                if ev.type == X.MapNotify:
                    try:
                        prop = ev.window.get_full_property(title_atom, utf8)
                    except xerror.XError:
                        continue
                    if prop and prop.value.decode() == "Display":
                        live[ev.window.id] = {"win": ev.window, "mapped": now, "shots": []}
                elif ev.type in (X.UnmapNotify, X.DestroyNotify) and ev.window.id in live:
                    rec = live.pop(ev.window.id)
                    done[ev.window.id] = (rec, now)
            for wid, rec in list(live.items()):
                at = time.monotonic()
                try:
                    n = number_pixels(rec["win"])
                except xerror.XError:  # unmapped meanwhile: its event follows
                    continue
                rec["shots"].append((round((at - rec["mapped"]) * 1000), n))
            if not live:
                select.select([watcher.fileno()], [], [], 0.05)
        assert not live, "identification windows still open after 15 s"
        assert len(done) == count, f"{len(done)} identification windows, {count} displays"
        out = []
        for rec, gone in done.values():
            shots = rec["shots"]
            out.append((shots[0][0] if shots else None, shots, gone - rec["mapped"]))
        return out
    finally:
        watcher.close()


def check_numbers_from_first_frame(windows):
    for first, shots, lasted in windows:
        assert first is not None and first <= 100 and len(shots) >= 10, f"too few shots: {shots[:5]}"
        blank = [(ms, n) for ms, n in shots if n < 200]
        assert not blank, (f"no number (ms after mapping, amber pixels): {blank[:3]} ... {blank[-2:]}, "
                           f"{len(blank)} of {len(shots)} shots")
        assert 3.5 <= lasted <= 5.0, f"mapped for {lasted:.2f} s"


@case
def identify_numbers_one_display():
    home = fresh_home("identify-one")
    with Display(home, "xvfb", [(0, 0, 1600, 900)], wm=False) as disp, App(disp) as app:
        check_numbers_from_first_frame(watch_identification(disp, app, 1))


@case
def identify_numbers_two_displays():
    home = fresh_home("identify-two")
    with Display(home, "xorg", [(0, 0, 1920, 1080), (1920, 0, 1280, 720)], wm=False) as disp, App(disp) as app:
        windows = watch_identification(disp, app, 2)
        check_numbers_from_first_frame(windows)


@case
def verse_shown():
    home = fresh_home("verse-shown")
    with Display(home, "xvfb", [(0, 0, 1280, 720)], wm=False) as disp, App(disp) as app:
        app.projector_ready()
        hits = app.call("lookup", {"input": "John 3:16"})
        assert hits, "no hit for John 3:16"
        hit = hits[0]
        assert hit["label"].startswith("John 3:16"), hit
        slide = app.call("show_verse", {"hit": hit})
        assert list(slide.items()) == [("kind", "verse"), ("title", hit["label"]), ("body", hit["text"]),
                                       ("sub", hit["translation"])], slide

        words = " ".join(hit["text"].split())

        def shown():
            text = app.read("output", "document.body.innerText")
            return " ".join(text.split()) if words in " ".join(text.split()) else None
        text = wait_until("the verse on the projector page", shown, timeout=15)
        # The reference line is drawn in capitals (a style), so compared without case.
        assert hit["label"].upper() in text.upper(), text
        # Where the page lays the verse out, the window's pixels must show
        # glyphs: a projector that paints nothing, or paints the text in the
        # background's colour, fails here.
        win = client(disp)
        box = app.read("output", "(() => { const e = document.querySelector('.vtxt'); const r = e.getBoundingClientRect();"
                                 " return [r.left, r.top, r.width, r.height, window.devicePixelRatio,"
                                 " window.innerWidth, window.innerHeight, e.textContent]; })()")
        left, top, width, height, ratio, inner_w, inner_h, vtxt = box
        assert " ".join(vtxt.split()) == words, vtxt
        geo = win.get_geometry()
        assert (round(inner_w * ratio), round(inner_h * ratio)) == (geo.width, geo.height), (box, geo)
        rect = (round(left * ratio), round(top * ratio), round(width * ratio), round(height * ratio))
        assert rect[2] > 100 and rect[3] > 20, rect
        # Waited for: the slide may still be fading in.
        def glyphs():
            share = glyph_share(win, rect)
            return share if share >= 0.01 else None
        share = wait_until("the verse's glyphs in the window", glyphs, timeout=10)
        assert share <= 0.6, f"{share:.3f} of the verse's box stands out from its background"
        # From the X server: WebKitWebDriver's screenshot waits for a compositing
        # step that never comes on a display without GPU.
        shot = os.path.join(WORK, "john-3-16-projector.png")
        disp.run("import", "-display", disp.name, "-window", hex(win.id), shot)
        with open(shot, "rb") as f:
            assert f.read(8).startswith(b"\x89PNG"), "not a PNG"
        disp.run("import", "-display", disp.name, "-window", "root", os.path.join(WORK, "john-3-16-screen.png"))


POLICY_PROBE = (
    "const done = arguments[arguments.length - 1];"
    "(async () => {"
    "  const metas = [...document.head.querySelectorAll('meta[http-equiv=\"Content-Security-Policy\"]')];"
    "  const served = await fetch(location.pathname, { cache: 'no-store' });"
    "  let evalRan = false;"
    "  try { eval('1'); evalRan = true; } catch (e) { /* refused by the policy */ }"
    "  done({ href: location.href, origin: location.origin, secure: isSecureContext,"
    "         metaFirst: metas.length === 1 && document.head.firstElementChild === metas[0],"
    "         meta: metas.map((m) => m.content), header: served.headers.get('content-security-policy'),"
    "         evalRan, probe: localStorage.getItem('kvr-probe') });"
    "})().catch((e) => done({ error: String(e) }));")


def page_back(app, label):
    """Waits for a window's page after a navigation: loaded, bridged, drawn."""
    def back():
        try:
            return app.read(label, "document.readyState === 'complete' && !!window.__KVR_IPC__"
                                   " && document.getElementById('root').childElementCount > 0")
        except (WebDriverError, OSError, KeyError):
            # A page in a new web process may have a new handle.
            app.labels = {}
            return False
    wait_until(f"the {label} page back", back, timeout=30, interval=0.2)


@case
def pages_open_with_their_policy():
    # The windows' first pages reach their views with the load, not through
    # the scheme: each must still be at its own address, under the same
    # policy as the scheme's answer, and share its stored data with the
    # same page opened through the scheme.
    home = fresh_home("page-policy")
    with Display(home, "xvfb", [(0, 0, 1280, 720)], wm=False) as disp, App(disp) as app:
        app.projector_ready()
        for label, page in (("console", "index.html"), ("output", "output.html")):
            app.use(label)
            first = app.execute_async(POLICY_PROBE)
            assert first.get("href") == f"kelvara://localhost/{page}", first
            assert first["secure"] and first["metaFirst"], first
            assert first["header"] and first["meta"] == [first["header"]], first
            assert first["evalRan"] is False, first
            app.execute("localStorage.setItem('kvr-probe', arguments[0]);", label)
            # The same page through the scheme: same origin, same data, same policy.
            app.execute("location.replace(location.pathname + '?probe=1');")
            page_back(app, label)
            app.use(label)
            scheme = app.execute_async(POLICY_PROBE)
            assert scheme["href"] == f"kelvara://localhost/{page}?probe=1", scheme
            assert scheme["origin"] == first["origin"] and scheme["probe"] == label, (first, scheme)
            assert scheme["meta"] == [] and scheme["evalRan"] is False, scheme
            # A reload keeps the page whole and under its policy.
            app.execute("location.reload();")
            page_back(app, label)
            app.use(label)
            again = app.execute_async(POLICY_PROBE)
            assert again["probe"] == label and again["evalRan"] is False, again
            app.execute("localStorage.removeItem('kvr-probe'); location.replace(location.pathname);")
            page_back(app, label)
        # Still one program: a verse reaches the projector's reloaded page.
        app.projector_ready()
        hit = app.call("lookup", {"input": "John 3:16"})[0]
        app.call("show_verse", {"hit": hit})
        words = " ".join(hit["text"].split()[:6])
        wait_until("the verse on the reloaded projector",
                   lambda: words in " ".join(app.read("output", "document.body.innerText").split()), timeout=15)


# The machine's own font configuration, plus "Segoe UI" drawn by a
# metric-compatible stand-in, as some machines are set up: the family stays in
# the pages' lists only if the program keeps what the engine would draw with.
FONT_CONFIG = """<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <include ignore_missing="no">/etc/fonts/fonts.conf</include>
  <alias binding="same"><family>Segoe UI</family><accept><family>Liberation Sans</family></accept></alias>
</fontconfig>
"""

FONT_PROBE = (
    "const probe = (family) => {"
    "  const s = document.createElement('span');"
    "  s.textContent = 'Kelvara Mmwiil 1234 \u2014 \u201cLook\u201d';"
    "  s.style.cssText = 'position:absolute;white-space:nowrap;font-size:37px;font-weight:600'"
    "    + (family ? ';font-family:' + family : '');"
    "  document.body.appendChild(s);"
    "  const w = s.getBoundingClientRect().width;"
    "  s.remove();"
    "  return w;"
    "};"
    "return { body: getComputedStyle(document.body).fontFamily, inherited: probe(null),"
    "         declared: probe(arguments[0]), generic: probe('sans-serif') };")


def declared_sans():
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "web", "src", "console",
                           "console.css")) as f:
        m = re.search(r"--font-sans:\s*([^;]+);", f.read())
    assert m, "no --font-sans in console.css"
    return m.group(1).strip()


@case
def pages_draw_in_their_declared_fonts():
    # The style sheets reach the pages with the families this machine lacks
    # left out of their font lists: each page must still draw its text in
    # exactly the font its full list gives.
    home = fresh_home("page-fonts")
    conf = os.path.join(home, "fonts.conf")
    with open(conf, "w") as f:
        f.write(FONT_CONFIG)
    declared = declared_sans()
    assert "Segoe UI" in declared and "Inter" in declared, declared
    with Display(home, "xvfb", [(0, 0, 1280, 720)], wm=False) as disp:
        disp.env["FONTCONFIG_FILE"] = conf
        with App(disp) as app:
            app.projector_ready()
            for label in ("console", "output"):
                # Loaded again: a sheet asked for before the program had read
                # the font configuration comes with its lists as written.
                app.use(label)
                app.execute("location.reload();")
                page_back(app, label)
                app.use(label)
                got = app.execute(FONT_PROBE, declared)
                # What the machine lacks is gone; the stand-in's name stays.
                assert "Inter" not in got["body"] and "Segoe UI" in got["body"], (label, got)
                assert got["inherited"] == got["declared"], (label, got)
                # The stand-in is what draws: its text is not the generic font's.
                assert got["inherited"] != got["generic"], (label, got)


def children(pid):
    out = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        if int(stat[stat.rindex(")") + 2:].split()[1]) == pid:
            out.append((int(entry), comm))
    return out


@case
def pages_come_back_after_their_process_ends():
    # A web process that dies (killed, out of memory) takes its page with it;
    # the window must draw its page again on its own. The driver's session
    # ends with the page, so the windows are watched from the X server.
    home = fresh_home("process-ends")
    with Display(home, "xvfb", [(0, 0, 2600, 900)], wm=False) as disp, App(disp) as app:
        app.projector_ready()
        windows = {"Kelvara · Console": (10, 13, 18), OUTPUT_TITLE: (7, 9, 14)}
        # Side by side, so that neither covers the other.
        disp.find(OUTPUT_TITLE).configure(x=1300, y=0)
        disp.x.sync()

        def showing(expected):
            return all(shows_page(disp.find(title), bg) == expected for title, bg in windows.items())
        wait_until("both pages drawn", lambda: showing(True), timeout=15, interval=0.05)
        program = [pid for pid, _ in children(app.driver.pid)
                   if os.path.realpath(f"/proc/{pid}/exe") == os.path.realpath(EXE)]
        assert len(program) == 1, children(app.driver.pid)
        pages = [pid for pid, comm in children(program[0]) if comm == "WebKitWebProces"]
        assert len(pages) == 2, children(program[0])
        for pid in pages:
            os.kill(pid, signal.SIGKILL)
        # Each window on its own: one may already be drawn again before the
        # other is seen empty.
        gone = set()

        def both_gone():
            gone.update(title for title, bg in windows.items() if not shows_page(disp.find(title), bg))
            return len(gone) == len(windows)
        wait_until("both pages gone with their processes", both_gone, timeout=15, interval=0.02)
        wait_until("both pages drawn again", lambda: showing(True), timeout=30, interval=0.1)
        assert len([pid for pid, comm in children(program[0]) if comm == "WebKitWebProces"]) == 2


@case
def large_calls_in_pieces():
    # A library of a few hundred thousand characters goes out and comes back
    # in pieces: neither a surrogate pair on the page's side nor a UTF-8
    # character on the program's side may be cut. The four leads move the
    # repeated text against the cuts so that every kind of character meets one.
    home = fresh_home("large-calls")
    with Display(home, "xvfb", [(0, 0, 1280, 720)], wm=False) as disp, App(disp) as app:
        # The console writes its first library itself on a first start; ours
        # go after it.
        wait_until("the console's first library", lambda: app.call("load_library"), timeout=30)
        app.use("console")
        r = app.execute_async(
            "const done = arguments[arguments.length - 1];"
            "const ipc = window.__KVR_IPC__;"
            "(async () => {"
            "  const same = [];"
            "  for (const lead of ['', 'x', 'xy', 'xyz']) {"
            "    const text = lead + 'é\\u{1F600}—'.repeat(180000);"
            "    const library = JSON.stringify({ version: 1, songs: [{ id: 'big', title: 'Big',"
            "      sections: [{ tag: 'V1', text }] }] });"
            "    await ipc.invoke('save_library', { json: library });"
            "    const back = await ipc.invoke('load_library');"
            "    same.push(back === library ? 'same' : `differs (${back.length} against ${library.length})`);"
            "  }"
            "  done({ ok: true, same });"
            "})().catch((e) => done({ ok: false, error: String(e) }));")
        assert r == {"ok": True, "same": ["same"] * 4}, r
        # A small call right after still gets its own answer.
        assert isinstance(app.call("media_folders"), list)


@case
def refused_without_flag():
    # Started without "--automation", the program lets no driver in.
    home = fresh_home("refused")
    with Display(home, "xvfb", [(0, 0, 1280, 720)], wm=False) as disp:
        app = App(disp, automation=False)
        app.session_timeout = 15
        outcome = []

        def ask():
            try:
                app._start()
                outcome.append("a WebDriver session was created without --automation")
            except (WebDriverError, OSError) as e:
                outcome.append(e)
        asking = threading.Thread(target=ask)
        asking.start()
        try:
            # The program starts and opens its windows while the driver waits...
            wait_until("the program's console window", lambda: disp.find("Kelvara · Console"), timeout=60)
            asking.join(timeout=60)
        finally:
            asking.join(timeout=60)
            app.__exit__()
        # ... and the driver either reports the refusal or never gets an answer.
        e = outcome[0]
        assert not isinstance(e, str), e
        assert isinstance(e, OSError) or "session not created" in str(e), e


# --- benchmark --------------------------------------------------------------------------

def bench(n):
    home = fresh_home("bench")
    with Display(home, "xvfb", [(0, 0, 1920, 1080)], wm=False) as disp, App(disp) as app:
        app.projector_ready()
        hit = app.call("lookup", {"input": "John 3:16"})[0]
        assert app.listen("output", "slide", "__slides") is True
        app.use("console")
        sent = app.execute_async(
            "const [hit, n] = [arguments[0], arguments[1]];"
            "const done = arguments[arguments.length - 1];"
            "(async () => {"
            "  const out = [];"
            "  for (let i = 0; i < n; i++) {"
            "    const h = Object.assign({}, hit, { label: hit.label + ' #' + i });"
            "    const at = performance.timeOrigin + performance.now(), wall = Date.now();"
            "    await window.__KVR_IPC__.invoke('show_verse', { hit: h });"
            "    out.push({ at, wall, answered: performance.timeOrigin + performance.now() });"
            "    await new Promise((r) => setTimeout(r, 15));"
            "  }"
            "  return out;"
            "})().then(done, (e) => done(String(e)));",
            hit, n)
        assert isinstance(sent, list), sent
        # The page clock's step: WebKit coarsens performance.now().
        step = app.execute("let a = performance.now(), b;"
                           "do { b = performance.now(); } while (b === a);"
                           "return b - a;")
        got = wait_until("every slide", lambda: (lambda s: s if len(s) >= n else None)(
            app.read("output", "window.__slides")), timeout=60)
    arrived = {}
    for g in got:
        i = int(g["payload"]["title"].rsplit("#", 1)[1])
        arrived[i] = g
    one_way = sorted(arrived[i]["at"] - s["at"] for i, s in enumerate(sent))
    wall = sorted(arrived[i]["wall"] - s["wall"] for i, s in enumerate(sent))
    answer = sorted(s["answered"] - s["at"] for s in sent)

    def pct(v, p):
        return v[min(len(v) - 1, int(p / 100 * len(v)))]
    # One line per figure, as the other benchmarks print them.
    print(f"realapp/page clock step: {step:.3f} ms")
    for name, values in (("show_verse_to_slide_in_projector", one_way),
                         ("show_verse_to_slide_in_projector_by_date_now", wall),
                         ("show_verse_answer_in_console", answer)):
        for p in (50, 99):
            print(f"realapp/{name} p{p}: {pct(values, p):.1f} ms ({n} calls)")
        if name == "show_verse_to_slide_in_projector":
            print(f"realapp/{name} mean: {statistics.mean(values):.2f} ms ({n} calls)")


if __name__ == "__main__":
    os.makedirs(WORK, exist_ok=True)
    if len(sys.argv) > 4 and sys.argv[3] == "--bench":
        bench(int(sys.argv[4]))
        sys.exit(0)
    chosen = sys.argv[3:]
    cases = [f for f in list(globals().values()) if getattr(f, "is_case", False)]
    for fn in cases:
        if chosen and fn.__name__ not in chosen:
            continue
        t0 = time.time()
        try:
            fn()
            results.append((fn.__name__, None))
            print(f"ok   {fn.__name__} ({time.time() - t0:.1f} s)", flush=True)
        except Skip as e:
            print(f"skip {fn.__name__}: {e}", flush=True)
        except Exception as e:  # noqa: BLE001 - report every failure and go on
            results.append((fn.__name__, e))
            print(f"FAIL {fn.__name__} ({time.time() - t0:.1f} s): {e}", flush=True)
            traceback.print_exc()
    failed = sum(1 for _, e in results if e is not None)
    print(f"{len(results) - failed} passed, {failed} failed")
    sys.exit(1 if failed or not results else 0)
