#!/usr/bin/env python3
"""Start-up and memory of the real program in the environment users run.

    app_start_bench.py <path to kelvara> <work folder> [--runs N] [--env users|old-tests] [--plain-only]
                       [--trivial <path to kvr-two-windows> [--frames <web dist folder>]]
                       [--rendering cpu|engine]

Starts the program as scripts/run.sh does on a machine without a display: on
a virtual X display (Xvfb, screen 2600x900x24) with the caller's own
environment; only the home and XDG folders point at a fresh folder per run,
so every run is a first start. Nothing WebKit- or GL-specific is set: the
program chooses its rendering itself. "--env old-tests" adds the variables
that the real-program tests used to set, for comparison.

Per run:
- a plain start (no arguments): the time from starting the process until
  both windows show their pages, seen from outside in X screenshots, and
  the CPU time the program and its web processes had used by then (less
  dependent on what else the machine is doing); then,
  two seconds later, the resident memory of the native process and of every
  process it started (web and network processes), as RSS and as PSS (shared
  pages counted once);
- unless "--plain-only" is given, a "--self-check" start: the program's own figure, from the start of main
  until both pages had rendered and painted twice over.
With "--trivial", every run of the program is paired with runs of
kvr-two-windows (a program that only opens two web windows drawing as the
program's do, each with a small page in its window's colour), started and
timed the same way on its own display: the floor the program's start-up is
measured against. It runs twice per pair: bare ("bare": web data in memory,
pages handed over as text), and opening its pages as the program must
("stored_scheme": web data kept in folders, pages from an application
scheme). With "--frames", a third floor ("own_frames") draws the program's
own first frames: the two pages of the web build with their style sheets and
the console's first frame in place, but without their scripts, so the
engine alone lays out and paints what the program first shows. Its style
sheets keep their font lists as written; the program serves them cut to
the families the machine has, which spares the engine a lookup of every
missing family for every size and weight it draws. The pairs alternate which goes first; the report gives the
medians and the ratio of the medians for time and CPU against each floor.

"--rendering" sets KELVARA_RENDERING for both programs (the choice of how the
views draw; left out, each program chooses itself).

Prints every run and the medians as JSON. Use a release build.
"""
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from app_env import fresh_home, read_self_check, shows_page, start_xvfb  # noqa: E402

OLD_TEST_VARS = {"LIBGL_ALWAYS_SOFTWARE": "1", "WEBKIT_DISABLE_DMABUF_RENDERER": "1"}


def users_env(home, display_name):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update(HOME=home, XDG_DATA_HOME=os.path.join(home, "data"), XDG_CACHE_HOME=os.path.join(home, "cache"),
               XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_RUNTIME_DIR=os.path.join(home, "runtime"),
               DISPLAY=display_name)
    return env


def children_of(pid):
    out = []
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as f:
                out += [int(c) for c in f.read().split()]
    except OSError:
        pass
    return out


def tree(pid):
    pids, todo = [], [pid]
    while todo:
        p = todo.pop()
        pids.append(p)
        todo += children_of(p)
    return pids


def memory_kb(pid):
    """(RSS, PSS) of one process in kB."""
    rss = pss = 0
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    rss = int(line.split()[1])
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    pss = int(line.split()[1])
    except OSError:
        pass
    return rss, pss


def cpu_ms(pid):
    """CPU time (user + system) of one process and of the children it has
    reaped, in milliseconds."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return 0.0
    # Fields 14 to 17 of the line (utime, stime, cutime, cstime); the text
    # after the command's closing parenthesis starts at field 3.
    ticks = sum(int(v) for v in fields[11:15])
    return ticks * 1000.0 / os.sysconf("SC_CLK_TCK")


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def find_window(d, title):
    net_name, utf8 = d.intern_atom("_NET_WM_NAME"), d.intern_atom("UTF8_STRING")
    for w in d.screen().root.query_tree().children:
        prop = w.get_full_property(net_name, utf8)
        if prop and prop.value.decode() == title:
            return w
    return None


WINDOWS = {"Kelvara · Console": (10, 13, 18), "Kelvara · Output": (7, 9, 14)}


HERE = os.path.dirname(os.path.abspath(__file__))
FIRST_FRAME_SOURCE = os.path.join(HERE, "..", "..", "web", "src", "console", "firstFrame.ts")


def own_frames(dist, into):
    """Writes the program's two pages as the floor serves them (0.html the
    console, 1.html the projector): the web build's pages without their
    scripts, the console's first frame in its root, and the files they ask
    for before drawing (style sheets, the logo)."""
    with open(FIRST_FRAME_SOURCE) as f:
        m = re.search(r"CONSOLE_FIRST_FRAME =\s*`([^`$]*)`;", f.read())
    if m is None:
        raise RuntimeError(f"no first frame in {FIRST_FRAME_SOURCE}")
    os.makedirs(into, exist_ok=True)
    for page, name in (("index.html", "0.html"), ("output.html", "1.html")):
        with open(os.path.join(dist, page)) as f:
            html = re.sub(r"<script\b[^>]*>\s*</script>", "", f.read())
        if page == "index.html":
            if '<div id="root"></div>' not in html:
                raise RuntimeError("the console page has no empty root")
            html = html.replace('<div id="root"></div>', f'<div id="root">{m.group(1)}</div>')
        for wanted in re.findall(r'href="/([^"]+)"', html):
            os.makedirs(os.path.dirname(os.path.join(into, wanted)), exist_ok=True)
            shutil.copyfile(os.path.join(dist, wanted), os.path.join(into, wanted))
        with open(os.path.join(into, name), "w") as f:
            f.write(html)
    shutil.copyfile(os.path.join(dist, "logo.svg"), os.path.join(into, "logo.svg"))
    return into


def plain_run(exe, work, i, extra_env, args=()):
    """Starts the program with no arguments, as a user does; times from the
    start until both windows show their pages (seen from outside, in X
    screenshots), then reads the memory of it and its web processes."""
    from Xlib import display as xdisplay
    home = fresh_home(work, f"start-{i}")
    xvfb, name = start_xvfb()
    d = xdisplay.Display(name)
    env = users_env(home, name)
    env.update(extra_env)
    err = open(os.path.join(home, "stderr.txt"), "w")
    started = time.monotonic()
    proc = subprocess.Popen([exe, *args], env=env, stdout=subprocess.DEVNULL, stderr=err, start_new_session=True)
    try:
        painted, moved, cpu_at_paint = {}, False, None
        while len(painted) < len(WINDOWS):
            if time.monotonic() - started > 120 or proc.poll() is not None:
                raise RuntimeError("the windows never showed their pages")
            for title, background in WINDOWS.items():
                if title in painted:
                    continue
                w = find_window(d, title)
                if w is not None and title == "Kelvara · Output" and not moved:
                    # Without a window manager both windows open at the same
                    # place; side by side, both can be seen (2600 pixels wide).
                    w.configure(x=1300, y=0)
                    d.flush()
                    moved = True
                try:
                    if w is not None and shows_page(w, background):
                        painted[title] = (time.monotonic() - started) * 1000
                except Exception:  # noqa: BLE001 - a window not yet mapped cannot be read
                    pass
            if len(painted) == len(WINDOWS):
                # What the start cost in CPU, whatever else the machine was doing.
                cpu_at_paint = sum(cpu_ms(p) for p in tree(proc.pid))
            time.sleep(0.005)
        # Let the pages settle (their first timers and caches) before reading memory.
        time.sleep(2.0)
        pids = tree(proc.pid)
        per = {p: memory_kb(p) for p in pids}
    finally:
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)
        proc.wait(timeout=10)
        d.close()
        xvfb.terminate()
        xvfb.wait(timeout=10)
        err.close()
    return {
        "start_to_both_painted_ms": max(painted.values()),
        "painted_ms": {title.split(" · ")[1].lower(): round(ms, 1) for title, ms in painted.items()},
        "cpu_to_both_painted_ms": cpu_at_paint,
        "native_rss_mb": per[proc.pid][0] / 1024,
        "native_pss_mb": per[proc.pid][1] / 1024,
        "total_rss_mb": sum(v[0] for v in per.values()) / 1024,
        "total_pss_mb": sum(v[1] for v in per.values()) / 1024,
        "processes": sorted(comm(p) for p in pids if p != proc.pid),
    }


def self_check_run(exe, work, i, extra_env):
    """The program's own figure: from the start of main until both pages
    had rendered and painted twice over (its "--self-check" report)."""
    home = fresh_home(work, f"check-{i}")
    xvfb, name = start_xvfb()
    env = users_env(home, name)
    env.update(extra_env)
    err = open(os.path.join(home, "stderr.txt"), "w")
    proc = subprocess.Popen([exe, "--self-check"], env=env, stdout=subprocess.PIPE, stderr=err,
                            start_new_session=True)
    try:
        report = read_self_check(proc, 120)
        if report is None:
            raise RuntimeError("no self-check report")
    finally:
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)
        proc.wait(timeout=10)
        xvfb.terminate()
        xvfb.wait(timeout=10)
        err.close()
    if not report.get("ok"):
        raise RuntimeError(f"self-check failed: {[c for c in report['checks'] if not c['ok']]}")
    return report["bench"].get("start_to_both_painted_ms")


def main():
    exe = os.path.abspath(sys.argv[1])
    work = os.path.abspath(sys.argv[2])
    runs = int(sys.argv[sys.argv.index("--runs") + 1]) if "--runs" in sys.argv else 7
    which = sys.argv[sys.argv.index("--env") + 1] if "--env" in sys.argv else "users"
    extra = dict(OLD_TEST_VARS) if which == "old-tests" else {}
    if "--rendering" in sys.argv:
        extra["KELVARA_RENDERING"] = sys.argv[sys.argv.index("--rendering") + 1]
    trivial = os.path.abspath(sys.argv[sys.argv.index("--trivial") + 1]) if "--trivial" in sys.argv else None
    os.makedirs(work, exist_ok=True)
    samples = []
    # The bare floor, and the floor opening its pages as the program must
    # (stored web data, pages from an application scheme).
    floors = {"bare": ([], ()), "stored_scheme": ([], ("--stored", "--scheme"))} if trivial else {}
    if trivial and "--frames" in sys.argv:
        pages = own_frames(os.path.abspath(sys.argv[sys.argv.index("--frames") + 1]), os.path.join(work, "own-frames"))
        floors["own_frames"] = ([], ("--stored", "--scheme", "--pages", pages))

    def run_floors(i):
        for name, (runs_of, args) in floors.items():
            runs_of.append(plain_run(trivial, work, f"trivial-{name}-{i}", extra, args))
            t = runs_of[-1]
            print(json.dumps({f"trivial_{name}": {**{k: round(t[k], 1) for k in ("start_to_both_painted_ms",
                                                                                   "cpu_to_both_painted_ms",
                                                                                   "total_pss_mb")},
                                                   "painted_ms": t["painted_ms"]}}), flush=True)

    for i in range(runs):
        if i % 2 == 1:
            run_floors(i)
        s = plain_run(exe, work, i, extra)
        if i % 2 == 0:
            run_floors(i)
        s["self_check_painted_ms"] = None if "--plain-only" in sys.argv else self_check_run(exe, work, i, extra)
        print(json.dumps({k: (round(v, 1) if isinstance(v, float) else v) for k, v in s.items()}), flush=True)
        samples.append(s)
    keys = ["start_to_both_painted_ms", "cpu_to_both_painted_ms", "self_check_painted_ms", "native_rss_mb", "native_pss_mb",
            "total_rss_mb", "total_pss_mb"]
    median = {k: round(statistics.median(v), 1) for k in keys if (v := [s[k] for s in samples if s[k] is not None])}
    for window in ("console", "output"):
        median[f"{window}_painted_ms"] = round(statistics.median(s["painted_ms"][window] for s in samples), 1)
    report = {"env": which, "runs": runs, "median": median,
              "min_start_ms": round(min(s["start_to_both_painted_ms"] for s in samples), 1)}
    for name, (runs_of, _) in floors.items():
        t_med = {k: round(statistics.median(t[k] for t in runs_of), 1)
                 for k in ("start_to_both_painted_ms", "cpu_to_both_painted_ms", "total_pss_mb")}
        report[f"trivial_{name}_median"] = t_med
        report[f"ratio_time_{name}"] = round(median["start_to_both_painted_ms"] / t_med["start_to_both_painted_ms"], 2)
        report[f"ratio_cpu_{name}"] = round(median["cpu_to_both_painted_ms"] / t_med["cpu_to_both_painted_ms"], 2)
    print(json.dumps(report, indent=1))


if __name__ == "__main__":
    main()
