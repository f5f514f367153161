#!/usr/bin/env python3
"""How long the window thread stalls while a page makes a large call, in the
real program.

    page_stall_bench.py <path to kelvara (release)> <work folder> [rounds]

The program runs as users start it (under WebKitWebDriver only so that the
pages can be driven), on Xvfb with openbox. The projector page calls a cheap
main-thread command (`media_folders`) back to back and timestamps every round
trip; meanwhile the console page makes one large call at a time:

  save_library        a 5 MB library text
  load_library        the same 5 MB back
  import_translation  a 4.2 MB JSON Bible
  list_media          5,000 entries in the media index
  import_media        one small file into a library of 5,000 entries

A round trip of the probe that overlaps a call is as long as the window
thread was busy with something else meanwhile (the probe's own page does
nothing else), so the longest one is the call's stall on the window thread.
Each figure is the median over the rounds of the longest probe round trip
while the call ran, with the probe's median round trip at rest beside it.
The page that makes the call converts its own argument and answer on its own
thread; that is not the window thread and is not counted.

The second figure is the program's own: with KVR_LOOP_WATCH set, its main
loop records how late it came back to a timer due every 2 ms, and the
longest lateness while the call ran is the stall on the window thread
itself, whatever else the probe's trip waited on.
"""
import json
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
if len(sys.argv) < 3:
    sys.exit(__doc__)

import realapp_webdriver as rw  # noqa: E402  (reads the program's path from argv)

ROUNDS = int(sys.argv[3]) if len(sys.argv) > 3 else 5
MEDIA_ENTRIES = 5000


def seed_media(home):
    """A media index of MEDIA_ENTRIES videos (empty files) and
    one small file to import."""
    media = os.path.join(home, "data", "com.kelvara.desktop", "media")
    os.makedirs(media, exist_ok=True)
    items = []
    for i in range(MEDIA_ENTRIES):
        items.append({"id": f"clip-{i:05d}", "folder": "general-video", "kind": "video",
                      "title": f"Sunday clip number {i} with a longer title", "file": f"clip-{i:05d}.mp4",
                      "duration_s": 120.5, "youtube_id": None, "channel": None, "source_url": None,
                      "added": 1700000000 + i, "path": ""})
    with open(os.path.join(media, "index.json"), "w") as f:
        json.dump(items, f)
    # Entries whose file is missing are left out of the answers.
    folder = os.path.join(media, "general-video")
    os.makedirs(folder, exist_ok=True)
    for item in items:
        open(os.path.join(folder, item["file"]), "wb").close()
    small = os.path.join(home, "import-me.mp3")
    with open(small, "wb") as f:
        f.write(b"\0" * 4096)
    return small


# Page-side makers of the large arguments (built in the page: a 5 MB
# argument through the driver's own protocol would measure the driver).
MAKE_LIBRARY = (
    "const songs = [];"
    "let size = 0, i = 0;"
    "while (size < 5e6) {"
    "  const s = { id: 'song-' + i, title: 'Song number ' + i, author: 'Anon', "
    "    lyrics: ('[Verse 1]\\nAmazing grace how sweet the sound ' + i + '\\n').repeat(8) };"
    "  size += JSON.stringify(s).length; songs.push(s); i++;"
    "}"
    "const library = JSON.stringify({ version: 1, songs });"
)
MAKE_BIBLE = (
    # A book map is read only when it names most books (a whole New
    # Testament at least): 30 books of 20 chapters.
    "const books = ['Genesis','Exodus','Leviticus','Matthew','Mark','Luke','John','Acts','Romans',"
    "  '1 Corinthians','2 Corinthians','Galatians','Ephesians','Philippians','Colossians',"
    "  '1 Thessalonians','2 Thessalonians','1 Timothy','2 Timothy','Titus','Philemon','Hebrews','James',"
    "  '1 Peter','2 Peter','1 John','2 John','3 John','Jude','Revelation'];"
    "const bible = {};"
    "for (const b of books) { const book = {}; for (let c = 1; c <= 20; c++) { const ch = {};"
    "  for (let v = 1; v <= 60; v++) ch[v] = 'And it came to pass in those days that ' + b + ' ' + c + ':' + v + "
    "    ' was read aloud to all the people who had gathered there.';"
    "  book[c] = ch; } bible[b] = book; }"
    "const content = JSON.stringify(bible);"
)

PROBE_START = (
    "const done = arguments[arguments.length - 1];"
    "window.__probe = { on: true, trips: [] };"
    "(async () => {"
    "  const p = window.__probe;"
    "  while (p.on) {"
    "    const a = performance.timeOrigin + performance.now();"
    "    await window.__KVR_IPC__.invoke('media_folders', {});"
    "    p.trips.push([a, performance.timeOrigin + performance.now()]);"
    "  }"
    "})();"
    "done(true);"
)


def main():
    home = rw.fresh_home("page-stall")
    small = seed_media(home)
    calls = [
        ("save_library", MAKE_LIBRARY, "{ json: library }", "library.length"),
        ("load_library", "", "{}", "0"),
        ("import_translation", MAKE_BIBLE, "{ content, filename: 'Stall-Bench.json' }", "content.length"),
        ("list_media", "", "{}", "0"),
        ("import_media", "", "{ paths: [arguments[0]], folder: 'song-audio' }", "0"),
    ]
    stalls = {name: [] for name, *_ in calls}
    spans = {name: [] for name, *_ in calls}
    sizes = {}
    watch = os.path.join(home, "loop-watch.txt")
    windows = {name: [] for name, *_ in calls}
    rest = []
    with rw.Display(home, "xvfb", [(0, 0, 1920, 1080)]) as disp:
        disp.env["KVR_LOOP_WATCH"] = watch
        run_calls(disp, calls, small, stalls, spans, sizes, windows, rest)
    # The program's own record of its main loop, written when it ended.
    late = []
    with open(watch) as f:
        for line in f:
            at, ms = line.split()
            late.append((int(at), float(ms)))
    loop = {name: [max([ms for at, ms in late if at >= a and at - ms <= b] or [0.0]) for a, b in windows[name]]
            for name, *_ in calls}
    report(calls, rest, stalls, spans, sizes, loop)


def run_calls(disp, calls, small, stalls, spans, sizes, windows, rest):
    with rw.App(disp) as app:
        app.projector_ready()
        app.use("output")
        assert app.execute_async(PROBE_START) is True
        time.sleep(1.0)
        rest.extend(b - a for a, b in app.read("output", "window.__probe.trips.splice(0)"))
        for _ in range(ROUNDS):
            for name, make, args, size in calls:
                app.use("console")
                r = app.execute_async(
                    "const done = arguments[arguments.length - 1];" + make +
                    "const bytes = " + size + ";"
                    "const a = performance.timeOrigin + performance.now();"
                    "window.__KVR_IPC__.invoke('" + name + "', " + args + ").then("
                    "  (v) => done({ ok: true, a, b: performance.timeOrigin + performance.now(), bytes,"
                    "                answer: typeof v === 'string' ? v.length : JSON.stringify(v).length }),"
                    "  (e) => done({ ok: false, error: String(e), a, b: performance.timeOrigin + performance.now(),"
                    "                bytes, answer: 0 }));",
                    small)
                # A refused import has still read its whole argument: the stall counts all the same.
                if not r.get("ok"):
                    print(f"page_stall/{name} answered an error: {r.get('error')}", flush=True)
                time.sleep(0.3)  # the probe's trip that ends after the call
                trips = app.read("output", "window.__probe.trips.splice(0)")
                overlapping = [b - a for a, b in trips if b >= r["a"] and a <= r["b"]]
                stalls[name].append(max(overlapping) if overlapping else r["b"] - r["a"])
                spans[name].append(r["b"] - r["a"])
                windows[name].append((r["a"], r["b"]))
                sizes[name] = (r["bytes"], r["answer"])
                time.sleep(0.2)
        app.use("output")
        app.execute("window.__probe.on = false; return true;")


def report(calls, rest, stalls, spans, sizes, loop):
    print(f"page_stall/probe round trip at rest p50: {statistics.median(rest):.2f} ms "
          f"(max {max(rest):.1f} ms, {len(rest)} trips)")
    for name, *_ in calls:
        arg, answer = sizes[name]
        print(f"page_stall/{name} longest window-thread stall median: {statistics.median(stalls[name]):.1f} ms "
              f"(max {max(stalls[name]):.1f}; call {statistics.median(spans[name]):.0f} ms; "
              f"argument {arg / 1e6:.2f} MB, answer {answer / 1e6:.2f} MB; {ROUNDS} rounds)")
        print(f"page_stall/{name} longest main-loop stall (the program's own timer) median: "
              f"{statistics.median(loop[name]):.1f} ms (max {max(loop[name]):.1f})")


if __name__ == "__main__":
    os.makedirs(rw.WORK, exist_ok=True)
    main()
