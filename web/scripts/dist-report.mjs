// Checks that a page build holds exactly the files the program embeds, and
// prints what each page loads first (scripts and style sheets, raw, gzip and
// Brotli, as the program stores them).
//
//   node scripts/dist-report.mjs <dist folder> [--quiet]
//
// The entries: the two pages, and for each its first script and style sheet
// and the script it loads after its first frame; what both load before their
// first frame ("boot": a script and the slide styles); the shared "slides"
// module (one script), the console's later tabs (one script),
// the public assets (web/public), the console's embedding worker with its
// runtime's WebAssembly, and its song-import worker.
// Exit code 1 names every missing or unexpected file.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { brotliCompressSync, constants, gzipSync } from "node:zlib";

const web = resolve(dirname(fileURLToPath(import.meta.url)), "..");

function listFiles(root) {
  const out = [];
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      if (statSync(path).isDirectory()) walk(path);
      else out.push(relative(root, path).split("\\").join("/"));
    }
  };
  walk(root);
  return out.sort();
}

// What one build must hold: fixed names, and fingerprinted names by pattern.
export function expectedEntries(publicFiles) {
  const pattern = (name, re) => ({ name, test: (f) => re.test(f) });
  return [
    ...["index.html", "output.html", ...publicFiles].map((name) => ({ name, test: (f) => f === name })),
    ...[
      ["main", ["js", "css"]],
      ["output", ["js", "css"]],
      ["slides", ["js"]],
      // What both pages load before their first frame (src/boot).
      ["boot", ["js", "css"]],
      // What each page loads once its first frame is drawn (src/boot/firstFrame.ts).
      ["consoleMain", ["js"]],
      ["outputMain", ["js"]],
    ].flatMap(([chunk, exts]) =>
      exts.map((ext) =>
        pattern(`assets/${chunk}-<hash>.${ext}`, new RegExp(`^assets/${chunk}-[A-Za-z0-9_-]{8}\\.${ext}$`)),
      ),
    ),
    // The console's later tabs, loaded after its first draw (src/console/laterTabs.ts).
    pattern("assets/laterTabs-<hash>.js", /^assets\/laterTabs-[A-Za-z0-9_-]{8}\.js$/),
    // The console's embedding worker and the WebAssembly of its runtime.
    pattern("assets/embed-worker-<hash>.js", /^assets\/embed-worker-[A-Za-z0-9_-]{8}\.js$/),
    pattern("assets/ort-wasm-simd-threaded.jsep-<hash>.wasm", /^assets\/ort-wasm-simd-threaded\.jsep-[A-Za-z0-9_-]{8}\.wasm$/),
    // The console's song-import worker (src/console/songs/import-worker.ts).
    pattern("assets/import-worker-<hash>.js", /^assets\/import-worker-[A-Za-z0-9_-]{8}\.js$/),
  ];
}

// Every file matched by exactly one entry and every entry by one file.
export function checkEntries(files, expected) {
  const problems = [];
  for (const e of expected) {
    const hits = files.filter((f) => e.test(f));
    if (hits.length === 0) problems.push(`missing ${e.name}`);
    if (hits.length > 1) problems.push(`more than one ${e.name}: ${hits.join(", ")}`);
  }
  for (const f of files) if (!expected.some((e) => e.test(f))) problems.push(`unexpected ${f}`);
  return problems;
}

// The files a page asks for before it can draw: its module script, the
// modules it preloads, and its style sheets.
export function firstLoad(html) {
  const scripts = [...html.matchAll(/<script[^>]*\bsrc="\/([^"]+)"/g), ...html.matchAll(/<link[^>]*rel="modulepreload"[^>]*href="\/([^"]+)"/g)].map((m) => m[1]);
  const styles = [...html.matchAll(/<link[^>]*rel="stylesheet"[^>]*href="\/([^"]+)"/g)].map((m) => m[1]);
  return { scripts, styles };
}

// A page may carry no module preload hint: the view fetches a preloaded
// module again when the page imports it, through the window thread.
export function checkPage(name, html) {
  return [...html.matchAll(/<link[^>]*rel="modulepreload"[^>]*href="\/([^"]+)"/g)].map(
    (m) => `${name} preloads ${m[1]}, which the view would fetch twice`,
  );
}

function sizes(dist, files) {
  let raw = 0;
  let gz = 0;
  let br = 0;
  for (const f of files) {
    const bytes = readFileSync(join(dist, f));
    raw += bytes.length;
    gz += gzipSync(bytes, { level: 9 }).length;
    br += brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
  }
  return { raw, gz, br };
}

const kb = (n) => `${(n / 1024).toFixed(1)} KiB`;

function main() {
  const dist = resolve(process.argv[2] ?? join(web, "dist"));
  const quiet = process.argv.includes("--quiet");
  const publicFiles = listFiles(join(web, "public"));
  const files = listFiles(dist);
  const problems = checkEntries(files, expectedEntries(publicFiles));
  for (const page of ["index.html", "output.html"]) {
    if (files.includes(page)) problems.push(...checkPage(page, readFileSync(join(dist, page), "utf8")));
  }
  if (!quiet) {
    for (const page of ["index.html", "output.html"]) {
      if (!files.includes(page)) continue;
      const { scripts, styles } = firstLoad(readFileSync(join(dist, page), "utf8"));
      const js = sizes(dist, scripts);
      const css = sizes(dist, styles);
      console.log(`${page}: first-load JS ${kb(js.raw)} (gzip ${kb(js.gz)}, brotli ${kb(js.br)}) in ${scripts.join(" + ")}`);
      console.log(`${" ".repeat(page.length)}  CSS ${kb(css.raw)} (gzip ${kb(css.gz)}, brotli ${kb(css.br)}) in ${styles.join(" + ")}`);
    }
  }
  if (problems.length > 0) {
    console.error(`the page build in ${dist} is not what the program embeds:\n  ${problems.join("\n  ")}`);
    process.exit(1);
  }
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) main();
