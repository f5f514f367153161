// Benchmark of the quote matcher's page-thread work with a full-size index
// (31,102 verses x 384), in a real browser: loading the two index files
// (fetch, JSON, one Float32Array over the buffer) and the scan for the best
// row (the page's own bestRow, bundled from src/console/live/quotes.ts).
// The index is the tool's synthetic one (stand-in vectors over the KJV),
// written under its synthetic names into a temporary folder.
//
//   node scripts/bench-quote-scan.mjs chromium        Debian's Chromium, headless
//   node scripts/bench-quote-scan.mjs webkit          WebKitGTK's MiniBrowser under Xvfb (the app's engine)
//
// Prints one figure per line. The real embedding (the model) cannot be
// measured without the model host.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "esbuild";

const web = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const repo = resolve(web, "..");
const engine = process.argv[2] ?? "chromium";
const RUNS = Number(process.env.KVR_BENCH_RUNS ?? 200);

const dir = mkdtempSync(join(tmpdir(), "kvr-quote-bench-"));
execFileSync(process.execPath, [join(repo, "scripts/verse-index"), "--synthetic", "--out", dir], { stdio: ["ignore", "ignore", "inherit"] });

const bundle = await build({
  stdin: {
    contents: `import { bestRow } from "./src/console/live/quotes.ts"; globalThis.bestRow = bestRow;`,
    resolveDir: web,
    loader: "ts",
  },
  bundle: true,
  format: "iife",
  target: "es2022",
  write: false,
  minify: true,
  // The worker's address is never used here.
  define: { "import.meta.url": '"http://127.0.0.1/"' },
});

// The page: loads the index as the matcher does, then times the scan with
// queries that are rows of the index (so every scan finds a best row).
const page = `<!doctype html><meta charset="utf-8"><script src="/bench.js"></script><script src="/run.js"></script>`;
const run = `
(async () => {
  const t0 = performance.now();
  const head = await fetch("/synthetic-verse-index.json");
  const json = await head.json();
  const body = await fetch("/synthetic-verse-index.bin");
  const vecs = new Float32Array(await body.arrayBuffer());
  const load = performance.now() - t0;
  const dim = 384, rows = json.count;
  const queries = [];
  for (let i = 0; i < 16; i++) queries.push(vecs.slice(((i * 7919) % rows) * dim, ((i * 7919) % rows + 1) * dim));
  for (let i = 0; i < 20; i++) bestRow(vecs, queries[i % 16]);
  const heap = () => (performance.memory ? performance.memory.usedJSHeapSize : NaN);
  const times = new Float64Array(${RUNS});
  let found = 0;
  const before = heap();
  for (let i = 0; i < ${RUNS}; i++) {
    const s = performance.now();
    const best = bestRow(vecs, queries[i % 16]);
    times[i] = performance.now() - s;
    if (best.row >= 0) found++;
  }
  const after = heap();
  times.sort();
  await fetch("/result", { method: "POST", body: JSON.stringify({ load, rows, found, times: Array.from(times), heapGrowth: after - before, ua: navigator.userAgent }) });
})();`;

let resolveResult;
const result = new Promise((r) => (resolveResult = r));
const server = createServer((req, res) => {
  if (req.method === "POST" && req.url === "/result") {
    let text = "";
    req.on("data", (c) => (text += c));
    req.on("end", () => {
      res.end("ok");
      resolveResult(JSON.parse(text));
    });
    return;
  }
  const files = {
    "/bench.html": ["text/html", page],
    "/bench.js": ["text/javascript", bundle.outputFiles[0].text],
    "/run.js": ["text/javascript", run],
  };
  if (files[req.url]) {
    res.writeHead(200, { "Content-Type": files[req.url][0] }).end(files[req.url][1]);
  } else if (/^\/synthetic-verse-index\.(json|bin)$/.test(req.url)) {
    const data = readFileSync(join(dir, req.url.slice(1)));
    res.writeHead(200, { "Content-Length": data.length }).end(data);
  } else {
    res.writeHead(404).end();
  }
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const url = `http://127.0.0.1:${server.address().port}/bench.html`;

let stop;
if (engine === "chromium") {
  const { chromium } = await import("@playwright/test");
  const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--enable-precise-memory-info"] });
  const p = await browser.newPage();
  await p.goto(url);
  stop = () => browser.close();
} else {
  const mini = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
  if (!existsSync(mini)) throw new Error(`${mini} is missing`);
  const child = spawn("xvfb-run", ["-a", mini, url], { stdio: "ignore", detached: true });
  stop = () => process.kill(-child.pid, "SIGTERM");
}
const r = await Promise.race([result, new Promise((_, reject) => setTimeout(() => reject(new Error("no result in 120 s")), 120_000))]).finally(() => {
  stop();
  server.close();
});
const pct = (p) => r.times[Math.min(r.times.length - 1, Math.ceil((p / 100) * r.times.length) - 1)];
const label = engine === "chromium" ? "Chromium" : "WebKitGTK";
console.log(`quote scan ${r.rows} x 384 (${label}): p50 ${pct(50).toFixed(2)} ms, p95 ${pct(95).toFixed(2)} ms, ${r.times.length} runs, ${r.found} found`);
console.log(`quote index load, fetch + view (${label}): ${r.load.toFixed(0)} ms`);
if (typeof r.heapGrowth === "number") console.log(`quote scan heap growth over ${r.times.length} scans (${label}): ${r.heapGrowth} bytes`);
