// How long presentVerse takes for Psalm 119:1-176, from the call to the first
// slide on screen, with a native side that answers at once: the queue's own
// cost (range fetch handling, packing 176 verses, the first reading slide).
// Run: npx vite-node src/console/live/queue.perf.ts [runs]
import type { CallFn } from "../seams";
import type { Slide } from "../../shared/slide";
import type { VerseHit } from "../../shared/types";
import { PSALMS, rangeHit, verseText } from "./fixture";
import { createVerseQueue } from "./queue";

const RUNS = Number(process.argv[2] ?? 2000);
const WARMUP = 200;

// Psalm 119's verses run from about 90 to 250 characters.
const psalm: VerseHit[] = Array.from({ length: 176 }, (_, i) => ({
  label: `Psalm 119:${i + 1}`,
  text: verseText(PSALMS, 119, i + 1, 9 + (i % 3) * 7),
  reference: { book: PSALMS, chapter: 119, verse: i + 1, end_verse: null },
  translation: "King James Version",
}));
const request = rangeHit(PSALMS, 119, 1, 176);

const answer = (name: string, args?: Record<string, unknown>): unknown => {
  if (name === "verse_range") return psalm;
  if (name === "show_verse") {
    const hit = args?.hit as VerseHit;
    return { kind: "verse", title: hit.label, body: hit.text, sub: hit.translation } satisfies Slide;
  }
  return null;
};
const call = ((name: string, args?: Record<string, unknown>) => Promise.resolve(answer(name, args))) as CallFn;

async function once(): Promise<number> {
  let first = 0;
  const queue = createVerseQueue({
    call,
    now: () => Date.now(),
    setStatus: () => {},
    scheduleRefresh: () => {},
    isListening: () => true,
    settings: () => ({ versesPerSlide: "fit", translationLabelMode: "abbrev" }),
    openSegment: () => ({ seg: 3, text: "open your bibles to psalm one hundred nineteen" }),
    onScreenSlide: () => {
      if (first === 0) first = performance.now();
    },
    voice: { markNavigation: () => {} },
    notes: { noteVerseShown: () => {}, addNote: () => {}, forgetVerseNote: () => {} },
  });
  const start = performance.now();
  await queue.presentVerse(request, "psalm one nineteen one to one seventy six");
  if (first === 0 || queue.state.reading === null) throw new Error("no reading started");
  return first - start;
}

const times: number[] = [];
for (let i = 0; i < WARMUP + RUNS; i++) {
  const t = await once();
  if (i >= WARMUP) times.push(t);
}
times.sort((a, b) => a - b);
const at = (q: number) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
const us = (ms: number) => `${(ms * 1000).toFixed(1)} µs`;
console.log(
  `presentVerse Psalm 119:1-176 → first slide: median ${us(at(0.5))}, p90 ${us(at(0.9))}, min ${us(times[0])} over ${RUNS} runs`,
);
