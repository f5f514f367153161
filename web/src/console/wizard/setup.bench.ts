// The setup wizard's music rows on the page side: a catalogue of 450 items
// (3 KB of HTML words each) turned into songs and handed to a library that
// already holds 50 of them, then 450 tracks queued one after another through
// a native side that answers at once. The bridge and the downloads
// themselves are not in this figure.
//
//   npx vite-node src/console/wizard/setup.bench.ts [runs]
//
// Prints p50 / p95 in milliseconds.
import type { CatalogItem } from "../../shared/types";
import type { CallFn } from "../seams";
import { addSongs, emptyLibrary, songsToAdd, type Song } from "../service/library";
import { runMusicChain, type SetupId } from "./setup";

const RUNS = Number(process.argv[2] ?? 20);
const WARMUP = 3;

function percentile(sorted: number[], p: number): number {
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))] ?? 0;
}

const stanza = "<p>Praise to the Lord, the Almighty&#8217;s<br />the King of creation<br />O my soul praise him</p>\n";
const items: CatalogItem[] = Array.from({ length: 450 }, (_, i) => ({
  id: String(i),
  title: `Hymn &#8220;${i}&#8221;`,
  url: `https://tracks.example/${i}.mp3`,
  duration_s: 245,
  lyrics_html: stanza.repeat(30),
}));
const have: Song[] = Array.from({ length: 50 }, (_, i) => ({
  id: `have-${i}`,
  title: `Hymn ${i}`,
  sections: [{ tag: "V1", text: "words" }],
  order: ["V1"],
  source: `tervin:${i}`,
}));

async function once(): Promise<number> {
  let library = { ...emptyLibrary(), songs: have };
  let queued = 0;
  const call = ((name: string) => {
    if (name === "fetch_audio") queued++;
    return Promise.resolve(name === "tervin_catalog" ? items : null);
  }) as unknown as CallFn;
  const notes = new Map<SetupId, string | undefined>();
  const start = performance.now();
  await runMusicChain({
    call,
    report: () => {},
    isTicked: () => true,
    setStatus: (id, s) => notes.set(id, s.note),
    onAddSongs: (songs) => {
      const count = songsToAdd(library, songs).length;
      library = addSongs(library, songs);
      return count;
    },
  });
  const ms = performance.now() - start;
  if (notes.get("tervin") !== "400 songs added" || queued !== 450) throw new Error(`unexpected outcome ${JSON.stringify([...notes])}`);
  return ms;
}

const t: number[] = [];
for (let i = 0; i < WARMUP + RUNS; i++) {
  const ms = await once();
  if (i >= WARMUP) t.push(ms);
}
t.sort((a, b) => a - b);
console.log(`wizard music rows, 450 items, ${RUNS} runs`);
console.log(`${"450 songs offered (400 new) + 450 tracks queued".padEnd(44)} p50 ${percentile(t, 50).toFixed(2)} ms  p95 ${percentile(t, 95).toFixed(2)} ms`);
