// The song browser's work on a full catalogue: turning 5,000 catalogue items
// (3 KB of HTML words each) into rows, and filtering 1,000 rows with 2 KB of
// words on one keystroke (search keys are worked out once, on the first).
//
//   npx vite-node src/console/music/catalog.bench.ts [runs]
//
// Prints p50 / p95 in milliseconds.
import type { CatalogItem } from "../../shared/types";
import { catalogEntries, filterEntries } from "./catalog";

const RUNS = Number(process.argv[2] ?? 20);
const WARMUP = 3;

function percentile(sorted: number[], p: number): number {
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))] ?? 0;
}

function time(name: string, fn: () => void): void {
  const t: number[] = [];
  for (let i = 0; i < WARMUP + RUNS; i++) {
    const start = performance.now();
    fn();
    if (i >= WARMUP) t.push(performance.now() - start);
  }
  t.sort((a, b) => a - b);
  console.log(`${name.padEnd(44)} p50 ${percentile(t, 50).toFixed(2)} ms  p95 ${percentile(t, 95).toFixed(2)} ms`);
}

const stanza = "<p>Praise to the Lord, the Almighty&#8217;s<br />the King of creation<br />O my soul praise him</p>\n";
const items: CatalogItem[] = Array.from({ length: 5000 }, (_, i) => ({
  id: String(i),
  title: `Hymn &#8220;${i}&#8221; ${i % 7}`,
  url: `https://tracks.example/${i}.mp3`,
  duration_s: 245,
  lyrics_html: stanza.repeat(30),
}));

console.log(`catalogue of 5,000 items, ${RUNS} runs`);
time("5,000 items → rows", () => {
  if (catalogEntries(items).length !== 5000) throw new Error("rows lost");
});
const rows = catalogEntries(items.slice(0, 1000).map((it) => ({ ...it, lyrics_html: stanza.repeat(20) })));
filterEntries(rows, "warm");
let n = 0;
time("1,000 rows (2 KB words) filtered per keystroke", () => {
  n += filterEntries(rows, `king hymn ${n % 10}`).length;
});
