#!/usr/bin/env python3
"""Smoke tests of the real executable on a virtual display (Xvfb).

    app_smoke.py <path to kelvara> <work folder> [--bench N]

Each case starts the application in a fresh home. The application's own
"--self-check" run checks the bridge from inside the pages; this script
checks what only the outside can see: the X windows with their titles and
sizes, closing them one by one, exit codes, the data folder and the log.
A screenshot is left in the work folder as "windows.png".

With "--bench N" it runs the self-check N times instead and prints the
medians of its measurements (use a release build).
"""
import json
import os
import select
import signal
import subprocess
import sys
import time

from Xlib import X, display, protocol

from app_env import app_env, fresh_home as shared_fresh_home, read_self_check

EXE = os.path.abspath(sys.argv[1])
WORK = os.path.abspath(sys.argv[2])
SCREEN = (2600, 900)

results = []


def case(fn):
    if "--bench" in sys.argv:
        return fn
    name = fn.__name__
    try:
        fn()
        results.append((name, None))
        print(f"ok   {name}", flush=True)
    except Exception as e:  # noqa: BLE001 - report every failure and go on
        results.append((name, e))
        print(f"FAIL {name}: {e}", flush=True)
    return fn


def fresh_home(name):
    return shared_fresh_home(WORK, name)


class Xvfb:
    def __enter__(self):
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24", "-nolisten", "tcp"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(r, 16)
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            number += chunk
        os.close(r)
        self.name = ":" + number.decode().strip()
        self.display = display.Display(self.name)
        return self

    def __exit__(self, *exc):
        self.display.close()
        self.proc.terminate()
        self.proc.wait(timeout=10)

    def window(self, title):
        net_name = self.display.intern_atom("_NET_WM_NAME")
        utf8 = self.display.intern_atom("UTF8_STRING")
        for w in self.display.screen().root.query_tree().children:
            prop = w.get_full_property(net_name, utf8)
            if prop and prop.value.decode() == title:
                return w
        return None

    def close(self, w):
        protocols = self.display.intern_atom("WM_PROTOCOLS")
        delete = self.display.intern_atom("WM_DELETE_WINDOW")
        ev = protocol.event.ClientMessage(window=w, client_type=protocols,
                                          data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        w.send_event(ev, event_mask=X.NoEventMask)
        self.display.flush()


def start(args, env, cwd=None):
    # The error stream goes to a file: a chatty web process must never block on a full pipe.
    err = open(os.path.join(env.get("XDG_CACHE_HOME", WORK), "stderr.txt"), "w+")
    proc = subprocess.Popen([EXE, *args], env=env, cwd=cwd, stdout=subprocess.PIPE, stderr=err,
                            text=True, start_new_session=True)
    proc.err_file = err
    return proc


def stderr_of(proc):
    proc.err_file.seek(0)
    return proc.err_file.read()[-4000:]


def read_report(proc, timeout=120):
    report = read_self_check(proc, timeout)
    if report is None:
        raise AssertionError("no self-check report; stderr:\n" + stop(proc))
    return report


def stop(proc):
    if proc.poll() is None:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait(timeout=10)
    return stderr_of(proc)


def failed_checks(report):
    return [c for c in report["checks"] if not c["ok"]]


@case
def no_display_exits_101_without_a_log():
    home = fresh_home("no-display")
    proc = start([], app_env(home))
    proc.wait(timeout=60)
    err = stderr_of(proc)
    assert proc.returncode == 101, f"exit code {proc.returncode}: {err}"
    assert "error occurred while running the application" in err, err
    assert not os.path.exists(os.path.join(home, "data", "com.kelvara.desktop")), "data folder was created"


@case
def windows_open_talk_and_close_one_by_one():
    home = fresh_home("main")
    # A former data folder with a log: the run's start line must follow its lines.
    legacy_logs = os.path.join(home, "data", "com.velmortolvi.desktop", "logs")
    os.makedirs(legacy_logs)
    with open(os.path.join(legacy_logs, "kelvara.log"), "w") as f:
        f.write("2020-01-01 00:00:00 INFO  an earlier run\n")
    with Xvfb() as x:
        proc = start(["--self-check=keep"], app_env(home, x.name))
        try:
            report = read_report(proc)
            assert report["ok"], f"self-check failed: {failed_checks(report)}"
            print("bench " + json.dumps(report["bench"]), flush=True)
            expected = {"Kelvara · Console": (1280, 820, 900, 600), "Kelvara · Output": (1280, 720, 640, 360)}
            windows = {}
            for title, (w, h, mw, mh) in expected.items():
                win = x.window(title)
                assert win is not None, f"no window titled {title}"
                geo = win.get_geometry()
                hints = win.get_wm_normal_hints()
                assert (geo.width, geo.height) == (w, h), f"{title}: {geo.width}x{geo.height}"
                assert (hints.min_width, hints.min_height) == (mw, mh), f"{title}: min {hints.min_width}x{hints.min_height}"
                windows[title] = win
            # Side by side for the picture (there is no window manager to place them).
            windows["Kelvara · Output"].configure(x=1300, y=60)
            x.display.flush()
            time.sleep(1.5)
            shot = os.path.join(WORK, "windows.png")
            subprocess.run(["import", "-display", x.name, "-window", "root", shot], check=True, timeout=60)

            x.close(windows["Kelvara · Console"])
            time.sleep(1.5)
            assert proc.poll() is None, "closing the console ended the program"
            assert x.window("Kelvara · Console") is None, "console still open"
            x.close(windows["Kelvara · Output"])
            proc.wait(timeout=20)
            assert proc.returncode == 0, f"exit code {proc.returncode}"
        finally:
            stop(proc)
    data = os.path.join(home, "data", "com.kelvara.desktop")
    with open(os.path.join(data, "logs", "kelvara.log")) as f:
        lines = f.read().splitlines()
    assert lines[0].endswith("an earlier run"), lines[:2]
    assert "Kelvara" in lines[1] and "started" in lines[1], lines[:2]
    assert not os.path.exists(os.path.join(home, "data", "com.velmortolvi.desktop")), "not migrated"
    # The web view keeps its storage outside the data folder.
    for root, dirs, files in os.walk(data):
        for name in dirs + files:
            assert "webkit" not in name.lower() and "localstorage" not in name.lower(), os.path.join(root, name)


def light_pixels(win):
    """How many channel values in sampled blocks of the window are 0x80 or
    more. The blocks lie along the window's edges, away from the idle page's
    small centred caption; small enough to take many shots in a tenth of a
    second (a light frame fills the whole window)."""
    geo = win.get_geometry()
    b = 48
    xs, ys = (0, (geo.width - b) // 2, geo.width - b), (0, (geo.height - b) // 2, geo.height - b)
    spots = [(x0, y0) for x0 in xs for y0 in ys if (x0, y0) != (xs[1], ys[1])]
    light = bytes(0 if i < 0x80 else 1 for i in range(256))
    count = 0
    for x0, y0 in spots:
        data = win.get_image(x0, y0, b, b, X.ZPixmap, 0xFFFFFFFF).data
        if isinstance(data, str):
            data = data.encode("latin-1")
        # 32 bits per pixel, blue-green-red-pad; translate and count run at C speed.
        count += sum(data[k::4].translate(light).count(1) for k in range(3))
    return count


def shows_caption(win):
    """The idle projector page has drawn: its small grey caption is in the
    middle of the window."""
    geo = win.get_geometry()
    w, h = 160, 40
    data = win.get_image((geo.width - w) // 2, (geo.height - h) // 2, w, h, X.ZPixmap, 0xFFFFFFFF).data
    if isinstance(data, str):
        data = data.encode("latin-1")
    return any(data[k::4].translate(bytes(0 if i < 0x60 else 1 for i in range(256))).count(1) for k in range(3))


def light_share(win):
    """The share of pixels with a light channel (0x80 or more) along four
    rows across the window. A light frame (GTK's grey, a web view's white, a
    page drawn in its light colours) fills nearly all of them; the console's
    dark page, with its text and its few light buttons, a small part."""
    geo = win.get_geometry()
    light = bytes(0 if i < 0x80 else 1 for i in range(256))
    lit = total = 0
    for y in (geo.height // 8, 3 * geo.height // 8, 5 * geo.height // 8, 7 * geo.height // 8):
        data = win.get_image(0, y, geo.width, 1, X.ZPixmap, 0xFFFFFFFF).data
        if isinstance(data, str):
            data = data.encode("latin-1")
        # A pixel is lit when any of its channels is: OR the three channel bytes.
        channels = [data[k::4].translate(light) for k in range(3)]
        lit += bytes(a | b | c for a, b, c in zip(*channels)).count(1)
        total += len(channels[0])
    return lit / total


def not_plain(win):
    """Some row across the window holds more than one colour: its page has
    drawn (the fresh console soon dims itself under the first-start wizard,
    so its own background colour cannot be what is looked for)."""
    geo = win.get_geometry()
    for y in range(geo.height // 20, geo.height, geo.height // 10):
        data = win.get_image(0, y, geo.width, 1, X.ZPixmap, 0xFFFFFFFF).data
        if isinstance(data, str):
            data = data.encode("latin-1")
        if data.count(data[:4]) * 4 != len(data):
            return True
    return False


@case
def windows_are_dark_from_their_first_frame():
    """X screenshots of both windows from their mapping until their pages
    have drawn: the projector shows no light pixel at all (not GTK's grey,
    not the web view's white), the console never a light frame (its page in
    light colours before its stored mode applies, or white)."""
    home = fresh_home("first-frame")
    titles = ("Kelvara · Output", "Kelvara · Console")
    with Xvfb() as x:
        root = x.display.screen().root
        root.change_attributes(event_mask=X.SubstructureNotifyMask)
        x.display.sync()
        proc = start([], app_env(home, x.name))
        try:
            mapped = {}
            deadline = time.time() + 60
            while len(mapped) < 2 and time.time() < deadline:
                if not x.display.pending_events():
                    select.select([x.display.fileno()], [], [], 0.5)
                    continue
                ev = x.display.next_event()
                if ev.type != X.MapNotify:
                    continue
                for title in titles:
                    if title not in mapped and getattr(x.window(title), "id", None) == ev.window.id:
                        mapped[title] = (ev.window, time.monotonic())
                        if title == "Kelvara · Output":
                            # Without a window manager both open at the same
                            # place; side by side, both can be seen.
                            ev.window.configure(x=1300, y=0)
                            x.display.flush()
            assert len(mapped) == 2, f"mapped: {sorted(mapped)}; " + stderr_of(proc)
            projector, projector_mapped = mapped["Kelvara · Output"]
            console, console_mapped = mapped["Kelvara · Console"]
            shots, frames, drawn = [], [], {}
            while len(drawn) < 2 or time.monotonic() - max(drawn.values()) < 0.3:
                now = time.monotonic()
                assert now - min(projector_mapped, console_mapped) < 120, f"pages never drew: {sorted(drawn)}"
                shots.append((round((now - projector_mapped) * 1000), light_pixels(projector)))
                frames.append((round((now - console_mapped) * 1000), round(light_share(console), 3)))
                if "output" not in drawn and shows_caption(projector):
                    drawn["output"] = time.monotonic()
                if "console" not in drawn and not_plain(console):
                    drawn["console"] = time.monotonic()
            assert shots[0][0] <= 100 and len(shots) >= 3, f"too few shots: {shots[:5]}"
            bright = [(ms, n) for ms, n in shots if n]
            assert not bright, f"projector: light pixels (ms after mapping, count): {bright[:5]} of {len(shots)} shots"
            light = [(ms, share) for ms, share in frames if share > 0.5]
            assert not light, f"console: light frames (ms after mapping, share): {light[:5]} of {len(frames)} shots"
        finally:
            stop(proc)


@case
def runs_without_a_data_folder():
    home = fresh_home("no-data")
    with Xvfb() as x:
        env = app_env(home, x.name)
        del env["HOME"]
        env["XDG_DATA_HOME"] = "relative/not-usable"
        proc = start(["--self-check"], env, cwd=home)
        try:
            report = read_report(proc)
            assert report["ok"], f"self-check failed: {failed_checks(report)}"
            proc.wait(timeout=20)
            assert proc.returncode == 0, f"exit code {proc.returncode}"
        finally:
            stop(proc)
    found = [os.path.join(r, f) for r, _, fs in os.walk(home) for f in fs if f.endswith(".log")]
    assert not found, f"a log was written: {found}"


def bench(runs):
    import statistics
    samples = []
    for i in range(runs):
        home = fresh_home(f"bench-{i}")
        # A 5 MB library file, so "load_library" answers a 5 MB reply.
        data = os.path.join(home, "data", "com.kelvara.desktop")
        os.makedirs(data)
        songs = [{"id": f"s{n}", "title": f"Song {n}", "lyrics": "Amazing grace how sweet the sound " * 30}
                 for n in range(5000)]
        with open(os.path.join(data, "library.json"), "w") as f:
            json.dump({"version": 1, "songs": songs, "agendas": [], "currentAgendaId": None}, f)
        with Xvfb() as x:
            proc = start(["--self-check"], app_env(home, x.name))
            try:
                report = read_report(proc)
                proc.wait(timeout=30)
            finally:
                stop(proc)
        assert report["ok"], failed_checks(report)
        samples.append(report["bench"])

    def med(path):
        values = []
        for b in samples:
            v = b
            for key in path:
                v = v.get(key) if isinstance(v, dict) else None
            if v is not None:
                values.append(v)
        return round(statistics.median(values), 2) if values else None

    figures = {
        "start_to_both_painted_ms": med(["start_to_both_painted_ms"]),
        "command_round_trip_p50_ms": med(["command_round_trip_ms", "p50"]),
        "command_round_trip_p99_ms": med(["command_round_trip_ms", "p99"]),
        "command_round_trip_mean_ms": med(["command_round_trip_ms", "mean"]),
        "event_5mb_page_native_page_ms": med(["event_5mb_page_native_page_ms", "median"]),
        "reply_5mb_load_library_ms": med(["reply_load_library_ms", "median"]),
        "events_100_per_s_max_lag_ms": med(["events_100_per_s", "output", "max"]),
        "native_rss_mb": (med(["native_rss_kb"]) or 0) / 1024,
    }
    print(json.dumps({"runs": runs, "median": figures}, indent=1))


if __name__ == "__main__":
    if len(sys.argv) > 4 and sys.argv[3] == "--bench":
        bench(int(sys.argv[4]))
        sys.exit(0)
    passed = sum(1 for _, e in results if e is None)
    failed = len(results) - passed
    print(f"{passed} passed, {failed} failed")
    sys.exit(1 if failed else 0)
