"""Folders and environment for running the real program in tests: a fresh
home of its own per case, and otherwise the environment users run it with.
Nothing here chooses how the web views draw: the program decides that
itself, as it does for users."""
import json
import os
import select
import shutil
import subprocess
import time


LSAN_SUPPRESSIONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "lsan-suppressions.txt")


def fresh_home(work, name):
    home = os.path.join(work, name)
    shutil.rmtree(home, ignore_errors=True)
    for sub in ("data", "cache", "config", "runtime"):
        os.makedirs(os.path.join(home, sub))
    os.chmod(os.path.join(home, "runtime"), 0o700)
    return home


def app_env(home, display_name=None):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update(
        HOME=home,
        XDG_DATA_HOME=os.path.join(home, "data"),
        XDG_CACHE_HOME=os.path.join(home, "cache"),
        XDG_CONFIG_HOME=os.path.join(home, "config"),
        XDG_RUNTIME_DIR=os.path.join(home, "runtime"),
        # No accessibility bus on a virtual display.
        NO_AT_BRIDGE="1",
        GTK_A11Y="none",
    )
    # In a sanitizer build the program runs the leak checker before it ends;
    # what the web engine and the toolkit keep for the life of the process is
    # not ours and is listed there.
    env["LSAN_OPTIONS"] = "suppressions=" + LSAN_SUPPRESSIONS + ":print_suppressions=0"
    if display_name:
        env["DISPLAY"] = display_name
    return env


def start_xvfb(screen="2600x900x24"):
    """A virtual X display of its own; returns the server and its name."""
    r, w = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", screen, "-nolisten", "tcp"],
                            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(r, 16)
        if not chunk:
            raise RuntimeError("Xvfb did not start")
        number += chunk
    os.close(r)
    return proc, ":" + number.decode().strip()


def read_self_check(proc, timeout):
    """The program's self-check report from its standard output, or None when
    it does not come within the time (or the program ends first)."""
    deadline = time.time() + timeout
    buffered = ""
    while time.time() < deadline and proc.poll() is None:
        ready, _, _ = select.select([proc.stdout], [], [], 1.0)
        if not ready:
            continue
        chunk = os.read(proc.stdout.fileno(), 1 << 20).decode()
        if not chunk:
            break
        buffered += chunk
        for line in buffered.splitlines():
            if line.startswith("KELVARA-SELF-CHECK "):
                return json.loads(line[len("KELVARA-SELF-CHECK "):])
    return None


def shows_page(win, background):
    """True when a row across the window is mostly the page's background
    colour and also holds something else (text, a caption, a border): the
    page has drawn. A window still showing one plain colour, light or dark,
    has not."""
    from Xlib import X
    geo = win.get_geometry()
    for y in range(geo.height // 20, geo.height, geo.height // 20):
        data = win.get_image(0, y, geo.width, 1, X.ZPixmap, 0xFFFFFFFF).data
        if isinstance(data, str):
            data = data.encode("latin-1")
        near = other = 0
        for p in range(0, len(data) - 3, 4):
            bgr = data[p], data[p + 1], data[p + 2]
            if all(abs(v - ref) <= 16 for v, ref in zip(bgr, reversed(background))):
                near += 1
            else:
                other += 1
        if other and near * 2 > geo.width:
            return True
    return False
