// The page's share of loading and saving a large library: 2,000 songs and
// 200 services of 12 items. Load = parse the text into the document; a
// change = one song edited through the document's setter form; save = the
// document as the text sent to save_library. The native write is measured
// on its own side.
//
//   npx vite-node src/console/service/library.bench.ts [runs]
//
// Prints the document size and p50 / p95 in milliseconds.
import { libraryText, parseLibrary, type Agenda, type LibraryDocument, type Song } from "./library";

const RUNS = Number(process.argv[2] ?? 50);
const WARMUP = 5;

const LINE = "Great is thy faithfulness, O God my Father, there is no shadow";

function makeSong(i: number): Song {
  const sections = ["V1", "V2", "V3", "C", "B"].map((tag, k) => ({
    tag,
    text: Array.from({ length: 4 }, (_, l) => `${LINE} ${i}.${k}.${l}`).join("\n"),
  }));
  return { id: `s${i.toString(36)}`, title: `Song number ${i}`, author: "Various", sections, order: [], ccli: String(100000 + i) };
}

function makeAgenda(i: number, songs: Song[]): Agenda {
  const items = Array.from({ length: 12 }, (_, k) =>
    k % 3 === 0
      ? { id: `i${i}-${k}`, kind: "song" as const, title: songs[(i * 7 + k) % songs.length].title, songId: songs[(i * 7 + k) % songs.length].id }
      : k % 3 === 1
        ? { id: `i${i}-${k}`, kind: "scripture" as const, title: "Scripture reading", reference: `John ${1 + (k % 21)}` }
        : { id: `i${i}-${k}`, kind: "text" as const, title: "Announcements", body: "Coffee after the service\n\nChoir practice" },
  );
  return { id: `a${i}`, name: `Sunday service ${i}`, date: "2026-01-01", items };
}

function percentile(sorted: number[], p: number): number {
  return sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1))];
}

function time(name: string, fn: () => unknown): void {
  const t: number[] = [];
  for (let i = 0; i < WARMUP + RUNS; i++) {
    const start = performance.now();
    fn();
    if (i >= WARMUP) t.push(performance.now() - start);
  }
  t.sort((a, b) => a - b);
  console.log(`${name.padEnd(34)} p50 ${percentile(t, 50).toFixed(2)} ms  p95 ${percentile(t, 95).toFixed(2)} ms`);
}

const songs = Array.from({ length: 2000 }, (_, i) => makeSong(i));
const doc: LibraryDocument = {
  version: 1,
  songs,
  agendas: Array.from({ length: 200 }, (_, i) => makeAgenda(i, songs)),
  currentAgendaId: "a0",
};
const text = libraryText(doc);
console.log(`library: 2,000 songs, 200 services; ${(text.length / 1e6).toFixed(2)} MB of JSON text; ${RUNS} runs`);
let sink = 0;
time("load (parseLibrary)", () => (sink += parseLibrary(text).songs.length));
time("one song edited (setLibrary form)", () => {
  const next = { ...doc, songs: doc.songs.map((s) => (s.id === "s1" ? { ...s, title: "Edited" } : s)) };
  sink += next.songs.length;
});
time("save text (libraryText)", () => (sink += libraryText(doc).length));
if (sink === 0) console.log("");
