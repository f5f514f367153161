#!/usr/bin/env python3
"""How fast a verse reaches the projector's screen under each way of drawing,
side by side, in the real program.

    paint_policy_bench.py <path to kelvara (release)> <work folder> [rounds] [verses]

The same build runs in turns with KELVARA_RENDERING=cpu (the views draw with
the CPU, as the program chooses on a machine without a GPU) and
KELVARA_RENDERING=engine (the web engine's own policy), on Xvfb at
1920x1080, driven through WebKitWebDriver. Each run shows `verses` verses
from the console page, one every 250 ms, and the projector page records for
each: when the verse's text is in its DOM (a mutation observer), and when
the frame that holds it has been painted (two animation frames later: the
first runs before that frame is painted, the second once it has been).
Prints, per policy, the medians over the rounds of each run's p50 and p95
from `show_verse` to the DOM and to the painted frame, the CPU time the
program and its web processes used per verse, and the ratio of the two
policies' figures.
"""
import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
if len(sys.argv) < 3:
    sys.exit(__doc__)

import realapp_webdriver as rw  # noqa: E402  (reads the program's path from argv)
from app_start_bench import cpu_ms as process_cpu_ms, tree  # noqa: E402

ROUNDS = int(sys.argv[3]) if len(sys.argv) > 3 else 3
VERSES = int(sys.argv[4]) if len(sys.argv) > 4 else 40
POLICIES = ("cpu", "engine")

WATCH = (
    "const done = arguments[arguments.length - 1];"
    "window.__seen = {};"
    "const now = () => performance.timeOrigin + performance.now();"
    "new MutationObserver(() => {"
    "  const m = /#(\\d+)/.exec(document.body.textContent);"
    "  if (!m || window.__seen[m[1]]) return;"
    "  const rec = window.__seen[m[1]] = { dom: now(), painted: null };"
    "  requestAnimationFrame(() => requestAnimationFrame(() => { rec.painted = now(); }));"
    "}).observe(document.body, { subtree: true, childList: true, characterData: true });"
    "done(true);"
)

SEND = (
    "const [hit, n] = [arguments[0], arguments[1]];"
    "const done = arguments[arguments.length - 1];"
    "(async () => {"
    "  const out = [];"
    "  for (let i = 0; i < n; i++) {"
    "    const h = Object.assign({}, hit, { label: hit.label + ' #' + i });"
    "    out.push(performance.timeOrigin + performance.now());"
    "    await window.__KVR_IPC__.invoke('show_verse', { hit: h });"
    "    await new Promise((r) => setTimeout(r, 250));"
    "  }"
    "  return out;"
    "})().then(done, (e) => done(String(e)));"
)


def pct(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(p / 100 * len(values)))]


def cpu_ms(pids):
    return sum(process_cpu_ms(pid) for pid in pids)


def one_run(policy, i):
    home = rw.fresh_home(f"paint-{policy}-{i}")
    with rw.Display(home, "xvfb", [(0, 0, 1920, 1080)], wm=False) as disp:
        disp.env["KELVARA_RENDERING"] = policy
        with rw.App(disp) as app:
            app.projector_ready()
            hit = app.call("lookup", {"input": "John 3:16"})[0]
            app.use("output")
            assert app.execute_async(WATCH) is True
            # The driver and everything under it: the program and its web processes.
            pids = tree(app.driver.pid)
            cpu_before = cpu_ms(pids)
            app.use("console")
            sent = app.execute_async(SEND, hit, VERSES)
            assert isinstance(sent, list), sent
            seen = rw.wait_until("every verse painted", lambda: (lambda s: s if len(s) >= VERSES and all(
                r["painted"] for r in s.values()) else None)(app.read("output", "window.__seen")), timeout=60)
            cpu = (cpu_ms(pids) - cpu_before) / VERSES
    dom = [seen[str(k)]["dom"] - at for k, at in enumerate(sent)]
    painted = [seen[str(k)]["painted"] - at for k, at in enumerate(sent)]
    return {"dom50": pct(dom, 50), "dom95": pct(dom, 95), "paint50": pct(painted, 50), "paint95": pct(painted, 95),
            "cpu_per_verse": cpu}


def main():
    runs = {p: [] for p in POLICIES}
    for i in range(ROUNDS):
        for policy in POLICIES:
            r = one_run(policy, i)
            runs[policy].append(r)
            print(f"paint/{policy} round {i + 1}: " + ", ".join(f"{k} {v:.1f}" for k, v in r.items()), flush=True)
    med = {p: {k: statistics.median(r[k] for r in runs[p]) for k in runs[p][0]} for p in POLICIES}
    for p in POLICIES:
        m = med[p]
        print(f"paint/{p} show_verse to DOM p50 {m['dom50']:.1f} ms, p95 {m['dom95']:.1f} ms; "
              f"to painted frame p50 {m['paint50']:.1f} ms, p95 {m['paint95']:.1f} ms; "
              f"CPU {m['cpu_per_verse']:.1f} ms per verse ({ROUNDS} rounds of {VERSES} verses)")
    for k in ("paint50", "paint95", "cpu_per_verse"):
        print(f"paint/engine against cpu, {k}: {med['engine'][k] / med['cpu'][k]:.2f}x")


if __name__ == "__main__":
    os.makedirs(rw.WORK, exist_ok=True)
    main()
