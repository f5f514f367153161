// Time that one final fragment spends in the voice-command step of the
// transcript pipeline (wake word, clear-screen phrase, navigation,
// correction), over 1,000 sermon sentences, plus one 2,000-character final.
//
//   npx vite-node src/console/live/voice.bench.ts
//
// Prints p50 and p99 in microseconds. The queue is a recorder that answers
// at once, so only the matching itself is measured.
import type { CallFn } from "../seams";
import type { LiveState } from "./types";
import { createVoiceCommands, type VoiceQueue } from "./voice";

function mulberry32(seed: number): () => number {
  let a = seed;
  return () => {
    a |= 0;
    a = (a + 0x6d2b79f5) | 0;
    let t = Math.imul(a ^ (a >>> 15), 1 | a);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const OPENERS = ["and", "so", "now", "church", "beloved", "listen", "you see", "brothers and sisters", "amen"];
const SUBJECTS = ["god", "the lord", "jesus", "the apostle paul", "moses", "the shepherd", "the father", "his spirit"];
const VERBS = ["loves", "calls", "leads", "forgives", "carries", "knows", "keeps", "restores", "sends"];
const OBJECTS = ["the world", "his people", "every one of us", "the broken hearted", "the lost sheep", "this church"];
const TAILS = [
  "even when we do not feel it",
  "and that is the good news this morning",
  "in the middle of the storm",
  "before we ever knew his name",
  "so we can rest in him",
  "and he will not let go",
];
const REFERENCES = [
  "john three sixteen says",
  "turn with me to romans eight verse twenty eight",
  "in psalm twenty three verse one we read",
  "look at first corinthians thirteen",
  "as it says in john 3 16",
];
const SOMETIMES = [
  "next verse",
  "go to verse five",
  "we need to take down the walls",
  "next time you read chapter two",
  "read it in the new king james",
  "sorry verse 18",
  "it is clear that he is faithful",
  "let me say it one more time",
  "kvr john 3 16",
];

function sentences(n: number, seed = 7): string[] {
  const rnd = mulberry32(seed);
  const pick = <T>(list: readonly T[]) => list[Math.floor(rnd() * list.length)];
  const out: string[] = [];
  for (let i = 0; i < n; i++) {
    const r = rnd();
    if (r < 0.05) out.push(pick(SOMETIMES));
    else if (r < 0.15) out.push(`${pick(OPENERS)} ${pick(REFERENCES)} ${pick(SUBJECTS)} ${pick(VERBS)} ${pick(OBJECTS)}`);
    else out.push(`${pick(OPENERS)} ${pick(SUBJECTS)} ${pick(VERBS)} ${pick(OBJECTS)} ${pick(TAILS)}.`);
  }
  return out;
}

function harness() {
  let clock = 1_000_000;
  const state = {
    reading: null,
    currentVerse: {
      label: "John 3:16",
      text: "For God so loved the world",
      translation: "King James Version",
      reference: { book: 42, chapter: 3, verse: 16, end_verse: null },
    },
    verseShownAt: clock,
    takeDownBlock: new Map<string, number>(),
    translations: [{ id: "kjv", name: "King James Version", abbrev: "KJV", edition: "", copyright: "", bundled: true }],
    currentTranslation: "kjv",
  } as unknown as LiveState;
  const done = () => Promise.resolve();
  const queue: VoiceQueue = {
    state,
    presentVerse: done,
    showReadingSlide: done,
    clearScreen: done,
    takeDown: done,
    toggleScreenCover: done,
    nextVerse: done,
    previousVerse: done,
    jumpTo: done,
    endReading: () => {},
    setTranslation: () => {},
  };
  // No look-up finds anything and no verse exists: only the matching is timed.
  const call = ((name: string) => Promise.resolve(name === "lookup_live" || name === "verse_range" ? [] : null)) as unknown as CallFn;
  const voice = createVoiceCommands({
    call,
    now: () => clock,
    setStatus: () => {},
    queue,
    pipeline: { wakeHandledSeg: -1 },
    settings: () => ({ versesPerSlide: "fit" }),
  });
  return {
    voice,
    tick() {
      clock += 5_000;
      state.verseShownAt = clock;
    },
  };
}

// The pipeline's voice-command steps for one final fragment, in its order.
function voiceStep(h: ReturnType<typeof harness>, text: string): void {
  const { voice } = h;
  const wake = voice.findWakeWord(text);
  if (wake) {
    void voice.runWakeCommand(wake.rest, 1);
    return;
  }
  if (voice.isClearScreenPhrase(voice.normalForm(text))) return;
  if (voice.tryVoiceNavigation(text)) return;
  voice.tryCorrection(text);
}

function quantile(sorted: number[], q: number): number {
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

function run(texts: string[], passes: number): number[][] {
  const h = harness();
  const times = texts.map(() => [] as number[]);
  for (let p = 0; p < passes; p++) {
    texts.forEach((text, i) => {
      h.tick();
      const t0 = performance.now();
      voiceStep(h, text);
      times[i].push(performance.now() - t0);
    });
  }
  return times;
}

const texts = sentences(1_000);
run(texts, 5); // warm-up
const PASSES = 21;
const perSentence = run(texts, PASSES).map((t) => t.sort((a, b) => a - b)[Math.floor(PASSES / 2)]);
const sorted = [...perSentence].sort((a, b) => a - b);
const us = (ms: number) => (ms * 1000).toFixed(1);
console.log(`1,000 sermon sentences, median of ${PASSES} passes per sentence:`);
console.log(`  p50 ${us(quantile(sorted, 0.5))} µs   p99 ${us(quantile(sorted, 0.99))} µs   max ${us(sorted[sorted.length - 1])} µs`);

const long = sentences(200, 11).join(" ").slice(0, 2_000);
const longTimes = run([long], 51)[0].sort((a, b) => a - b);
console.log(`one ${long.length}-character final: median ${us(quantile(longTimes, 0.5))} µs   p99 ${us(quantile(longTimes, 0.99))} µs`);
