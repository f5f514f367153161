// The sermon notes' cost on the page thread: the title, point and key-line
// checks that run on every processed transcript line, and the AI summary's
// request text for a 20,000-word service (built at most once a minute and a
// half) and its reply check.
//
//   npx vite-node src/console/notes/notes.bench.ts
//
// Prints p50 and p99 per line in microseconds, and medians in milliseconds.
import type { AiTranscriptEntry } from "../seams";
import type { SessionVerse } from "../live/types";
import { buildSummaryRequest, parseAiSummary } from "./aiSummary";
import { emptyNotes, noteKeyLine, notesFromLine } from "./notes";

const WORDS = ("and the lord said unto moses grace church today we read in john three sixteen love point number two " +
  "the title of my message is walking in the light faith mercy cross").split(" ");

function lines(n: number, seed = 11): string[] {
  let a = seed;
  const rnd = () => {
    a = (a * 1103515245 + 12345) & 0x7fffffff;
    return a / 0x7fffffff;
  };
  return Array.from({ length: n }, () =>
    Array.from({ length: 6 + Math.floor(rnd() * 24) }, () => WORDS[Math.floor(rnd() * WORDS.length)]).join(" "),
  );
}

const quantile = (sorted: number[], q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];

function perLine(): void {
  const sample = lines(20_000);
  const notes = emptyNotes();
  const times: number[] = [];
  for (const line of sample) {
    const t = performance.now();
    notesFromLine(notes, line);
    noteKeyLine(notes, line);
    times.push((performance.now() - t) * 1000);
  }
  times.sort((x, y) => x - y);
  console.log(`notes per line: p50 ${quantile(times, 0.5).toFixed(2)} µs, p99 ${quantile(times, 0.99).toFixed(2)} µs`);
}

function median(run: () => void, rounds = 31): number {
  const times: number[] = [];
  for (let i = 0; i < rounds; i++) {
    const t = performance.now();
    run();
    times.push(performance.now() - t);
  }
  times.sort((x, y) => x - y);
  return quantile(times, 0.5);
}

function request(): void {
  const t0 = 1_741_514_700_000;
  const transcript: AiTranscriptEntry[] = [];
  let words = 0;
  for (const text of lines(5_000, 3)) {
    if (words >= 20_000) break;
    transcript.push({ at: t0 + transcript.length * 4_000, text });
    words += text.split(" ").length;
  }
  const verses: SessionVerse[] = Array.from({ length: 24 }, (_, i) => ({
    at: t0 + i * 60_000,
    label: `John 3:${i + 1}`,
    translation: "KJV",
    text: "For God so loved the world, that he gave his only begotten Son",
  }));
  const ms = median(() => void buildSummaryRequest(transcript, verses, t0, false));
  console.log(`summary request, ${words} words: median ${ms.toFixed(2)} ms`);
  const reply = JSON.stringify({
    title: "Finished Work",
    big_idea: "God keeps his word.",
    points: Array.from({ length: 10 }, (_, i) => ({ point: `Point ${i}`, detail: "d", verses: ["John 3:1", "john 3:2"] })),
  });
  const labels = verses.map((v) => v.label);
  console.log(`reply check: median ${median(() => void parseAiSummary(reply, labels), 201).toFixed(3)} ms`);
}

perLine();
request();
