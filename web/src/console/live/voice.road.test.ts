// The spoken road through the live modules as the console wires them: the
// transcript pipeline hands final fragments to the voice commands, which act
// through the real verse queue, which calls the (fake) native side. What the
// projector would show is the list of show_verse calls.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { TranslationInfo, VerseHit } from "../../shared/types";
import { quietAi, quietNotes, quietQuotes } from "../seams";
import { fakeNative, JOHN, KJV, type FakeNative } from "./fixture";
import { createVerseQueue, type VerseQueue } from "./queue";
import { createTranscriptPipeline, type TranscriptPipeline } from "./transcript";
import { createVoiceCommands, type VoiceCommands } from "./voice";

const T0 = Date.UTC(2026, 0, 4, 10, 0, 0);
const TRANSLATIONS: TranslationInfo[] = [
  { id: "kjv", name: KJV, abbrev: "KJV", edition: "", copyright: "", bundled: true },
  { id: "web", name: "World English Bible", abbrev: "WEB", edition: "", copyright: "", bundled: true },
];

interface Console {
  native: FakeNative;
  queue: VerseQueue;
  voice: VoiceCommands;
  pipeline: TranscriptPipeline;
  status: string[];
}

// The three modules wired to each other the way the console page does it:
// each one reaches the others only through what it was handed.
function wire(): Console {
  const native = fakeNative();
  const status: string[] = [];
  const setStatus = (t: string) => status.push(t);
  const settings = () => ({ versesPerSlide: 2 as const, translationLabelMode: "abbrev" as const });
  let voice: VoiceCommands | null = null;
  let pipeline: TranscriptPipeline | null = null;
  const queue = createVerseQueue({
    call: native.call,
    now: () => Date.now(),
    setStatus,
    scheduleRefresh: () => {},
    isListening: () => false,
    settings,
    openSegment: () => pipeline!.segment,
    onScreenSlide: () => {},
    voice: { markNavigation: (at) => voice!.markNavigation(at) },
    notes: quietNotes,
  });
  queue.setTranslations(TRANSLATIONS);
  voice = createVoiceCommands({
    call: native.call,
    now: () => Date.now(),
    setStatus,
    queue,
    pipeline: {
      get wakeHandledSeg() {
        return pipeline!.wakeHandledSeg;
      },
      set wakeHandledSeg(seg: number) {
        pipeline!.wakeHandledSeg = seg;
      },
    },
    settings,
  });
  pipeline = createTranscriptPipeline({
    call: native.call,
    now: () => Date.now(),
    scheduleRefresh: () => {},
    queue,
    isStreaming: () => false,
    isListening: () => false,
    voice,
    quotes: quietQuotes,
    notes: quietNotes,
    ai: quietAi,
  });
  return { native, queue, voice, pipeline, status };
}

let c: Console;
let seg = 0;
beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(T0);
  c = wire();
  c.queue.start();
});
afterEach(() => {
  c.queue.stop();
  vi.useRealTimers();
});

// A final fragment of a new segment, then the queue's loop and the commands
// it started.
async function say(text: string, wait = 1_300) {
  await c.pipeline.onFinal({ text, ms: 400, seg: ++seg });
  await vi.advanceTimersByTimeAsync(wait);
}
const shown = () => c.native.named("show_verse").map((r) => (r.args.hit as VerseHit).label);

describe("spoken road", () => {
  it("shows John 3:16, steps on to 3:17 and back to 3:16", async () => {
    await say("john 3 16");
    await say("next verse");
    await say("go back");
    expect(shown()).toEqual(["John 3:16", "John 3:17", "John 3:16"]);
  });

  it("steps once for two quick 'next verse' fragments", async () => {
    await say("john 3 16");
    await say("next verse", 300);
    await say("next verse please");
    expect(shown()).toEqual(["John 3:16", "John 3:17"]);
  });

  it("shows a verse named after the wake word at once, Hold on and just taken down", async () => {
    await say("john 3 16");
    // A bare "kvr" final is one word of three letters: filler, dropped before
    // the wake word is looked for (the interims catch it). With its full stop
    // it is four characters and takes the verse down.
    await say("kvr");
    expect(c.queue.state.takeDownBlock.has("John 3:16")).toBe(false);
    await say("KVR.");
    expect(c.queue.state.takeDownBlock.has("John 3:16")).toBe(true);
    c.queue.setHold(true);
    await say("K V R, John 3:16", 0);
    expect(shown()).toEqual(["John 3:16", "John 3:16"]);
    expect(c.pipeline.wakeHandledSeg).toBe(seg);
  });

  it("corrects the verse just shown, and not after 30 s", async () => {
    await say("john 3 16");
    await say("sorry, verse 18");
    expect(shown()).toEqual(["John 3:16", "John 3:18"]);
    expect(c.status[c.status.length - 1]).toBe("Corrected to John 3:18");
    // The correction is neither processed nor looked up.
    expect(c.pipeline.processed.map((e) => e.text)).toEqual(["john 3 16"]);
    await vi.advanceTimersByTimeAsync(30_001);
    await say("sorry, verse 20");
    expect(shown()).toEqual(["John 3:16", "John 3:18"]);
  });

  it("switches translation by voice during a reading and stays on its slide", async () => {
    await say("john 3 16");
    c.queue.state.currentVerse = null;
    await c.queue.presentVerse({
      label: "John 3:1-8",
      text: "",
      translation: KJV,
      reference: { book: JOHN, chapter: 3, verse: 1, end_verse: 8 },
    });
    await c.queue.nextVerse();
    await c.queue.nextVerse();
    expect(c.queue.state.reading?.idx).toBe(2);
    await say("read it in the world english bible");
    expect(c.queue.state.currentTranslation).toBe("web");
    expect(c.native.named("verse_range").pop()?.args).toEqual({ book: JOHN, chapter: 3, from: 1, to: 8, translation: "web" });
    expect(c.queue.state.reading?.idx).toBe(2);
    expect(shown().pop()).toBe("John 3:5-6");
    expect(c.status).toContain("Translation: World English Bible");
  });
});

describe("recovery after a take-down", () => {
  // The logo is on screen; the preacher's words bring the verse back or step from it.
  const takeDowns: [string, () => Promise<void>][] = [
    ["U", () => c.queue.takeDown()],
    ["a spoken take-down", () => say("K V R.")],
  ];
  const phrases: [string, string][] = [
    ["put it back up", "John 3:16"],
    ["show it again", "John 3:16"],
    ["next verse", "John 3:17"],
    ["go back", "John 3:15"],
  ];
  it.each(takeDowns.flatMap(([how, takeDown]) => phrases.map(([said, want]) => [how, said, want, takeDown] as const)))(
    "after %s, %j shows %s",
    async (_how, said, want, takeDown) => {
      await say("john 3 16");
      await takeDown();
      expect(c.queue.state.screenSlide?.kind).toBe("logo");
      expect(c.status.at(-1)).toBe("Took down John 3:16. It stays off for a minute unless you show it yourself.");
      await say(said);
      expect(shown()).toEqual(["John 3:16", want]);
      expect(c.queue.state.screenSlide?.title).toBe(want);
    },
  );
});
