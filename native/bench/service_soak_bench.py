#!/usr/bin/env python3
"""Memory through a long simulated service, in the real program.

    service_soak_bench.py <path to kelvara (release)> <work folder> [minutes] [pass every N minutes]

Defaults: 120 minutes with a pass every 10 minutes (a two-hour service). The
program runs as users start it (under WebKitWebDriver only so that the pages
can be driven), on Xvfb with openbox, with a short video in the media
library and a looping motion background in the backgrounds folder.

Throughout, a verse goes up every 3 to 5 s (show_verse, from the console
page) and now and then a cover (the logo or a blank screen). Every pass
through the order of service (the first at once, then every N minutes):
the console shows its Service tab (whose order of service holds a video item
and an item on the motion background, so their previews are drawn), the
projector's look turns to the motion background, three slides are shown on
it, then the video item plays for 20 s, then the look goes back to the
gradient and the console back to its Live tab.

Every process of the program (the program and its web, network and other
helper processes) is measured by its resident memory (RSS) 10 s after each
pass; the figure is each process's memory at the end against its memory
after the first pass (goal: within 10 %).
"""
import json
import os
import random
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
if len(sys.argv) < 3:
    sys.exit(__doc__)

import realapp_webdriver as rw  # noqa: E402  (reads the program's path from argv)

MINUTES = float(sys.argv[3]) if len(sys.argv) > 3 else 120.0
PASS_EVERY_MIN = float(sys.argv[4]) if len(sys.argv) > 4 else 10.0
REFERENCES = ["John 3:16", "Romans 8:28", "Psalm 23:1", "Genesis 1:1", "Isaiah 40:31", "Matthew 5:14",
              "Philippians 4:13", "Proverbs 3:5", "Jeremiah 29:11", "Hebrews 11:1", "1 John 4:8",
              "Micah 6:8", "Joshua 1:9", "Psalm 46:1", "John 14:6", "Ephesians 2:8", "Luke 2:10",
              "Romans 12:2", "Galatians 5:22", "2 Timothy 1:7"]


def make_video(path, seconds, source):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", f"{source}=size=1280x720:rate=30",
                    "-t", str(seconds), "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", path],
                   check=True, timeout=300)


def seed(home):
    data = os.path.join(home, "data", "com.kelvara.desktop")
    clip = os.path.join(data, "media", "general-video", "soak-clip.mp4")
    loop = os.path.join(data, "backgrounds", "soak-loop.mp4")
    make_video(clip, 30, "testsrc")
    make_video(loop, 8, "testsrc2")
    with open(os.path.join(data, "media", "index.json"), "w") as f:
        json.dump([{"id": "soak-clip", "folder": "general-video", "kind": "video", "title": "Soak clip",
                    "file": "soak-clip.mp4", "duration_s": 30.0, "youtube_id": None, "channel": None,
                    "source_url": None, "added": 1700000000, "path": ""}], f)
    return clip, loop


def library(loop_url):
    """An order of service holding a video item and an item on the motion background."""
    items = [
        {"id": "i1", "kind": "text", "title": "Welcome", "body": "Welcome to our service",
         "bg": {"bgKind": "video", "video": loop_url, "overlay": 0.3}},
        {"id": "i2", "kind": "video", "title": "Soak clip", "mediaId": "soak-clip"},
        {"id": "i3", "kind": "scripture", "title": "John 3:16", "reference": "John 3:16"},
        {"id": "i4", "kind": "text", "title": "Notices", "body": "Tea and coffee after the service"},
    ]
    return {"version": 1, "songs": [],
            "agendas": [{"id": "a1", "name": "Soak service", "date": "2026-12-20", "items": items}],
            "currentAgendaId": "a1"}


def tree(root):
    """The pids under `root` (itself included), by their parent links."""
    parents = {}
    for d in os.listdir("/proc"):
        if d.isdigit():
            try:
                with open(f"/proc/{d}/stat") as f:
                    parents[int(d)] = int(f.read().rsplit(")", 1)[1].split()[1])
            except OSError:
                pass
    out, todo = [], [root]
    while todo:
        p = todo.pop()
        out.append(p)
        todo += [c for c, pp in parents.items() if pp == p]
    return out


def memory(driver_pid):
    """{name: RSS MiB} for the program and its helpers (the driver left out)."""
    out = {}
    for pid in tree(driver_pid):
        if pid == driver_pid:
            continue
        try:
            with open(f"/proc/{pid}/comm") as f:
                comm = f.read().strip()
            with open(f"/proc/{pid}/status") as f:
                rss = next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))
        except (OSError, StopIteration):
            continue
        out[f"{comm}[{pid}]"] = rss / 1024
    return out


def main():
    home = rw.fresh_home("soak")
    clip, loop = seed(home)
    random.seed(7)
    with rw.Display(home, "xvfb", [(0, 0, 1920, 1080)]) as disp, rw.App(disp) as app:
        app.projector_ready()
        loop_url = app.read("console", f"window.__KVR_IPC__.convertFileSrc({json.dumps(loop)})")
        clip_url = app.read("console", f"window.__KVR_IPC__.convertFileSrc({json.dumps(clip)})")
        app.call("save_library", {"json": json.dumps(library(loop_url))})
        # The console reads its library when it starts: start it again on it.
        app.use("console")
        app.execute("location.reload(); return true;")
        rw.wait_until("the console again", lambda: app.read("console", "!!document.querySelector('[data-tab]')"),
                      timeout=60)
        hits = [app.call("lookup", {"input": r})[0] for r in REFERENCES]
        motion = {"bgKind": "video", "video": loop_url, "gradient": "", "image": "", "overlay": 0.3,
                  "textColor": "#f3ecdc", "accent": "#e9c465", "font": "serif", "textScale": 1}
        plain = dict(motion, bgKind="gradient", video="",
                     gradient="radial-gradient(120% 95% at 50% 0%,#24314e,#101827 55%,#090d14)")

        def tab(name):
            app.use("console")
            app.execute(f"const t = document.querySelector('[data-tab=\"{name}\"]'); if (t) t.click(); return true;")

        def verse():
            app.call("show_verse", {"hit": random.choice(hits)})

        def one_pass():
            tab("service")
            app.call("plugin:event|emit", {"event": "output-theme", "payload": motion})
            for text in ("Welcome to our service", "Let us pray", "Notices"):
                app.call("show_slide", {"kind": "text", "title": "", "body": text, "sub": ""})
                time.sleep(3)
            app.call("show_slide", {"kind": "video", "title": "", "body": clip_url, "sub": ""})
            time.sleep(20)
            app.call("plugin:event|emit", {"event": "output-theme", "payload": plain})
            verse()
            tab("live")

        started = time.time()
        end = started + MINUTES * 60
        next_pass = started
        next_cover = started + 45
        samples = []
        while True:
            now = time.time()
            if now >= next_pass:
                one_pass()
                time.sleep(10)
                samples.append((round((time.time() - started) / 60, 1), memory(app.driver.pid)))
                print(f"soak/after pass {len(samples)} at {samples[-1][0]} min: "
                      + ", ".join(f"{k} {v:.0f} MiB" for k, v in sorted(samples[-1][1].items())), flush=True)
                next_pass += PASS_EVERY_MIN * 60
                if next_pass > end:
                    break
                continue
            if now >= next_cover:
                app.call("show_slide", {"kind": random.choice(["logo", "blank"]), "title": "", "body": "", "sub": ""})
                next_cover = now + random.uniform(40, 80)
            else:
                verse()
            time.sleep(random.uniform(3, 5))
    first, last = samples[0][1], samples[-1][1]
    worst = 0.0
    for name in sorted(first):
        if name not in last:
            continue
        ratio = last[name] / first[name]
        worst = max(worst, ratio)
        print(f"soak/{name} after the first pass {first[name]:.0f} MiB, at the end {last[name]:.0f} MiB "
              f"({(ratio - 1) * 100:+.1f} %; {len(samples)} passes over {samples[-1][0]} min)")
    print(f"soak/largest growth after the first pass: {(worst - 1) * 100:+.1f} % (goal: within 10 %)")


if __name__ == "__main__":
    os.makedirs(rw.WORK, exist_ok=True)
    main()
