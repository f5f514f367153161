// Song import of a VideoPsalm songbook of 1,000 songs: as one songbook file
// (JSON with unquoted keys) and as a ".vpagd" bundle of 1,000 deflated song
// entries, each read as the Songs panel's Import reads it, then matched
// against a library of 2,000 songs. Then a 50 MB plain-text file (one
// "song" of paragraphs, far past what a real song can be), which is read and
// refused.
//
//   npx vite-node src/console/songs/importer.bench.ts [runs]
//
// Prints p50 / p95 in milliseconds.
import type { Song } from "../service/library";
import { songBundle, vpSong } from "./archive.fixture";
import { importOutcome, readSongFiles } from "./importer";

const RUNS = Number(process.argv[2] ?? 20);
const WARMUP = 3;

function percentile(sorted: number[], p: number): number {
  return sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1))];
}

async function time(name: string, fn: () => Promise<unknown>): Promise<void> {
  const t: number[] = [];
  for (let i = 0; i < WARMUP + RUNS; i++) {
    const start = performance.now();
    await fn();
    if (i >= WARMUP) t.push(performance.now() - start);
  }
  t.sort((a, b) => a - b);
  console.log(`${name.padEnd(40)} p50 ${percentile(t, 50).toFixed(1)} ms  p95 ${percentile(t, 95).toFixed(1)} ms`);
}

const book = new TextEncoder().encode(`{Songs:[${Array.from({ length: 1000 }, (_, i) => vpSong(i)).join(",")}]}`);
const bundle = songBundle(1000);
const library: Song[] = Array.from({ length: 2000 }, (_, i) => ({ id: String(i), title: `Song ${i}`, sections: [], order: [] }));
const fail = (what: string, e: unknown) => {
  throw new Error(`${what}: ${String(e)}`);
};

console.log(`VideoPsalm, 1,000 songs: songbook ${(book.length / 1e6).toFixed(2)} MB, bundle ${(bundle.length / 1e6).toFixed(2)} MB; ${RUNS} runs`);
await time("songbook .json → songs → library check", async () => {
  const found = await readSongFiles([{ name: "book.json", bytes: () => Promise.resolve(book) }], fail);
  if (importOutcome(library, found.songs).added.length !== 1000) throw new Error("songs lost");
});
await time(".vpagd bundle → songs → library check", async () => {
  const found = await readSongFiles([{ name: "book.vpagd", bytes: () => Promise.resolve(bundle) }], fail);
  if (importOutcome(library, found.songs).added.length !== 1000) throw new Error("songs lost");
});

const huge = new TextEncoder().encode(
  "Not a song\n" + Array.from({ length: 400_000 }, (_, i) => `line ${i} of a text far too long\nand its second line here\n\n`).join("").padEnd(50_000_000, "x"),
);
console.log(`plain text: ${(huge.length / 1e6).toFixed(1)} MB`);
await time("50 MB plain text → refused", async () => {
  const found = await readSongFiles([{ name: "huge.txt", bytes: () => Promise.resolve(huge) }], fail);
  if (found.songs.length !== 0 || found.refused.length !== 1) throw new Error("not refused");
});
