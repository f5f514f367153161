// Timing, run on demand (KVR_FAKE_BENCH=1 with playwright.config.ts): song
// files imported by the built console page in Chromium, with the longest
// main-thread task seen while each import runs (the page's "longtask"
// entries: every task over 50 ms) and the time from choosing the files to
// the status line's report. Cases: a VideoPsalm songbook of 1,000 songs, a
// 50 MB bundle (1,000 songs and a large picture), a 46 KB bundle that
// unpacks past the total bound, and (KVR_BENCH_BIG_JSON=1) a 50 MB
// VideoPsalm songbook. The longest task is given for the import itself and
// for the two seconds after its report, which hold the drawing of the new
// songs and the library's save (on this ring the save's text crosses a
// Playwright binding, which costs the page more than the program's own
// message handler does). KVR_BENCH_CPU_SLOWDOWN=4 runs the page on a CPU
// slowed that many times, as on a loaded machine.
//
//   KVR_FAKE_BENCH=1 KVR_WEB_DIST=… npx playwright test -c playwright.config.ts import.bench
import type { Page } from "@playwright/test";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { sharedStreamBundle, songBundle, songbookText } from "../../src/console/songs/archive.fixture";
import { answerConsoleStart, expect, OUT, test } from "./fixtures";

const RUNS = Number(process.env.KVR_BENCH_RUNS ?? 5);

function median(v: number[]): number {
  const s = [...v].sort((a, b) => a - b);
  return s[Math.floor((s.length - 1) / 2)];
}

const SLOWDOWN = Number(process.env.KVR_BENCH_CPU_SLOWDOWN ?? 1);

interface Run {
  longest: number;
  after: number;
  ms: number;
}

async function importOnce(page: Page, file: string, done: RegExp): Promise<Run> {
  await page.reload();
  await page.getByRole("tab", { name: "Service" }).click();
  await expect(page.getByRole("heading", { name: /^Songs · / })).toBeVisible();
  await page.evaluate(() => {
    const w = window as unknown as { __tasks: { start: number; duration: number }[]; __obs?: PerformanceObserver };
    w.__tasks = [];
    w.__obs = new PerformanceObserver((list) => {
      for (const e of list.getEntries()) w.__tasks.push({ start: e.startTime, duration: e.duration });
    });
    w.__obs.observe({ type: "longtask" });
  });
  const start = Date.now();
  await page.locator("[data-song-import]").setInputFiles(file);
  await expect(page.getByRole("status")).toHaveText(done, { timeout: 600_000 });
  const ms = Date.now() - start;
  const reported = await page.evaluate(() => performance.now());
  // The drawing and the save follow the report; entries are delivered
  // after their task.
  await page.evaluate(() => new Promise((r) => setTimeout(r, 2000)));
  const tasks = await page.evaluate(() => (window as unknown as { __tasks: { start: number; duration: number }[] }).__tasks);
  const longest = (list: { duration: number }[]) => list.reduce((m, t) => Math.max(m, t.duration), 0);
  return { longest: longest(tasks.filter((t) => t.start < reported)), after: longest(tasks.filter((t) => t.start >= reported)), ms };
}

test("song import: longest main-thread task while importing", async ({ hub }) => {
  const dir = join(OUT, "import-bench");
  mkdirSync(dir, { recursive: true });
  const cases: { name: string; file: string; done: RegExp; runs: number }[] = [];
  const put = (name: string, file: string, bytes: Uint8Array | string, done: RegExp, runs = RUNS) => {
    writeFileSync(join(dir, file), bytes);
    cases.push({ name, file: join(dir, file), done, runs });
  };
  put("songbook .json, 1,000 songs", "book-1000.json", songbookText(1000), /^Imported 1000 songs/);
  put(".vpagd 50 MB (1,000 songs + picture)", "bundle-50mb.vpagd", songBundle(1000, 50 * 1024 * 1024), /^Imported 1000 songs/);
  put(".vpagd 46 KB unpacking past 200 MB", "inflating.vpagd", sharedStreamBundle(60, 45 * 1024 * 1024), /^No songs found/);
  // The loose-JSON reader copies a songbook character by character: 50 MB
  // take many minutes in the worker, so this case runs only when asked.
  if (process.env.KVR_BENCH_BIG_JSON === "1") {
    put("songbook .json 50 MB (1,000 songs)", "book-50mb.json", songbookText(1000, 50 * 1024 * 1024), /^Imported 1000 songs/, 1);
  }

  let library = "";
  answerConsoleStart(hub)
    .answer("load_library", { handler: () => library })
    .answer("save_library", { value: null });
  library = JSON.stringify({ version: 1, songs: [], agendas: [{ id: "s", name: "S", date: "2026-12-13", items: [] }], currentAgendaId: "s" });
  const page = await hub.open("console", "index.html", { width: 1280, height: 820 });
  if (SLOWDOWN !== 1) await (await page.context().newCDPSession(page)).send("Emulation.setCPUThrottlingRate", { rate: SLOWDOWN });
  console.log(`CPU slowdown ${SLOWDOWN}; longest main-thread task, 0 = none over 50 ms`);
  for (const c of cases) {
    const runs: Run[] = [];
    for (let i = 0; i < c.runs; i++) runs.push(await importOnce(page, c.file, c.done));
    const figure = (v: number[]) => `median ${median(v).toFixed(0)} ms, max ${Math.max(...v).toFixed(0)} ms`;
    console.log(
      `${c.name.padEnd(40)} importing: ${figure(runs.map((r) => r.longest))}; after: ${figure(runs.map((r) => r.after))}` +
        `; import ${median(runs.map((r) => r.ms))} ms; ${c.runs} runs`,
    );
  }
});
