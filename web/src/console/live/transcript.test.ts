import { describe, expect, it, vi } from "vitest";
import type { VerseHit } from "../../shared/types";
import type { AiTranscriptEntry, CallFn, Fragment, VoiceSeam } from "../seams";
import {
  clean,
  createTranscriptPipeline,
  engineLine,
  isFiller,
  trimTrailingNumber,
  type TranscriptPipeline,
  type TranscriptQueue,
} from "./transcript";
import { initialLiveState } from "./queue";
import type { LiveState } from "./types";

describe("clean", () => {
  it.each<[string, string]>([
    ["  For   God so\tloved ", "For God so loved"],
    ["[BLANK_AUDIO]", ""],
    ["(music) John 3:16 [applause] says", "John 3:16 says"],
    ["a[b]c", "a c"],
    // The first opener takes everything up to its own closer.
    ["x [a (b] c) y", "x c) y"],
    ["x (a [b) c] y", "x c] y"],
    ["open [bracket stays", "open [bracket stays"],
    ["two (one) and (two) tags", "two and tags"],
  ])("%j → %j", (input, want) => {
    expect(clean(input)).toBe(want);
  });
});

describe("isFiller", () => {
  it.each<[string, boolean]>([
    ["", true],
    ["   ", true],
    ["3:16", true],
    [" 1, 2; 3-4_5. ", true],
    ["Thank you.", true],
    ["THANKS FOR WATCHING!", true],
    ["you", true],
    ["Bye.", true],
    ["Hmm", true],
    ["ok", true],
    ["Okay", true],
    ["so", true],
    ["yes", true],
    ["amen", false],
    ["Thank you very much.", false],
    ["bye", true],
    ["thank you!", false],
    ["[music]", false],
    ["go on", false],
    ["3:16 John", false],
  ])("%j → %s", (input, want) => {
    expect(isFiller(input)).toBe(want);
  });
});

describe("trimTrailingNumber", () => {
  it.each<[string, string]>([
    ["John 3:16", "John"],
    ["John 3:16 says", "John 3:16 says"],
    ["verses 16 to 18", "verses"],
    ["chapter twenty three", "chapter"],
    ["Romans 8:28.", "Romans"],
    ["verse 1.5", "verse"],
    ["John chapter 3 verse 16 through 18!", "John chapter 3 verse"],
    ["psalm one hundred", "psalm one"],
    ["John 3:16 and", "John"],
    ["read it and", "read it and"],
    ["Genesis 1:1-3", "Genesis"],
    ["John three sixteen", "John three"],
    ["twenty", ""],
    ["", ""],
  ])("%j → %j", (input, want) => {
    expect(trimTrailingNumber(input)).toBe(want);
  });
});

describe("engineLine", () => {
  it.each<[Parameters<typeof engineLine>, string]>([
    [["partial", 12, "John 3:16 says"], "partial 12 ms · John 3:16 says"],
    [["native", 340, "  one two  three four five six seven eight "], "native 340 ms · one two three four five six seven eight"],
    [["native", 5, "one two three four five six seven eight nine"], "native 5 ms · one two three four five six seven eight…"],
  ])("%j", (args, want) => {
    expect(engineLine(...args)).toBe(want);
  });
});

// ---- the handlers -------------------------------------------------------

function hit(label: string, book = 43, chapter = 3, verse: number | null = 16): VerseHit {
  return { label, text: `text of ${label}`, reference: { book, chapter, verse, end_verse: null }, translation: "KJV" };
}
const JOHN_3_16 = hit("John 3:16");
const JOHN_3_18 = hit("John 3:18", 43, 3, 18);
const ROMANS_8 = hit("Romans 8", 45, 8, null);

interface PendingCall {
  name: string;
  args: Record<string, unknown>;
  resolve(value: unknown): void;
  reject(error: unknown): void;
}

// A native side whose answers the test gives, in the order it chooses.
function fakeCall() {
  const calls: PendingCall[] = [];
  const fn = ((name: string, args?: Record<string, unknown>) =>
    new Promise((resolve, reject) => {
      calls.push({ name, args: args ?? {}, resolve, reject });
    })) as unknown as CallFn;
  return { fn, calls };
}

function liveState(): LiveState {
  return { ...initialLiveState(), currentTranslation: "web" };
}

// A queue that keeps the part of the real one's rules the pipeline relies
// on: a label is queued once, and a correction target is given to the
// first hit of its book.
function fakeQueue(state: LiveState) {
  const enqueued: { labels: string[]; fragment: Fragment; target?: VerseHit }[] = [];
  const seen = new Set<string>();
  let nextId = 1;
  const queue = {
    state,
    enqueueReferences: vi.fn((hits: VerseHit[], fragment: Fragment, target?: VerseHit) => {
      let t = target;
      for (const h of hits) {
        if (seen.has(h.label)) continue;
        seen.add(h.label);
        fragment.labels.push(h.label);
        const replaces = t && t.reference?.book === h.reference?.book ? t.label : undefined;
        if (replaces) t = undefined;
        state.pending.push({
          id: nextId++,
          label: h.label,
          hit: h,
          trigger: fragment.text,
          kind: "ref",
          fireAt: 0,
          status: "pending",
          replaces,
        });
      }
      enqueued.push({ labels: hits.map((h) => h.label), fragment, target });
    }),
    clearScreen: vi.fn(() => Promise.resolve()),
    takeDown: vi.fn(() => Promise.resolve()),
    followReading: vi.fn<(text: string, seg: number) => Promise<void>>(() => Promise.resolve()),
  } satisfies TranscriptQueue;
  return { queue, enqueued };
}

const normal = (t: string) => t.toLowerCase().replace(/[^a-z0-9 ]/g, " ").replace(/ +/g, " ").trim();

// Voice commands that know the wake word "kvr", one navigation phrase, one
// correction and the clear-screen phrases.
function testVoice(pipeline: () => TranscriptPipeline) {
  const voice = {
    findWakeWord: vi.fn((text: string) => {
      const n = normal(text).replace(/\bk v r\b/, "kvr");
      const m = /(^| )kvr( |$)/.exec(n);
      return m ? { index: m.index, rest: n.slice(m.index + m[0].length).trim() } : null;
    }),
    runWakeCommand: vi.fn((_rest: string, seg: number) => {
      pipeline().wakeHandledSeg = seg;
    }),
    normalForm: normal,
    isClearScreenPhrase: (n: string) => /\b(clear the screen|take it down)\b/.test(n),
    tryVoiceNavigation: vi.fn((text: string) => normal(text) === "next verse"),
    tryCorrection: vi.fn((text: string) => normal(text).startsWith("no i said")),
    markNavigation: () => {},
  } satisfies VoiceSeam;
  return voice;
}

const settle = () => new Promise((r) => setTimeout(r, 0));

function setup(opts: { streaming?: boolean; listening?: boolean } = {}) {
  const { fn, calls } = fakeCall();
  const state = liveState();
  const { queue, enqueued } = fakeQueue(state);
  let clock = 1_000_000;
  const ai: AiTranscriptEntry[] = [];
  const notes = { lines: [] as string[], keys: [] as string[] };
  const quotes = { matched: [] as string[] };
  const logged: string[] = [];
  const refresh = vi.fn();
  // eslint-disable-next-line prefer-const
  let pipeline: TranscriptPipeline;
  const voice = testVoice(() => pipeline);
  pipeline = createTranscriptPipeline({
    call: fn,
    now: () => clock,
    scheduleRefresh: refresh,
    queue,
    isStreaming: () => opts.streaming ?? false,
    isListening: () => opts.listening ?? false,
    voice,
    quotes: {
      loadVerseIndex: () => Promise.resolve(),
      matchQuote: (t) => {
        quotes.matched.push(t);
        return Promise.resolve();
      },
    },
    notes: {
      noteVerseShown: () => {},
      addNote: () => {},
      forgetVerseNote: () => {},
      notesFromLine: (t) => notes.lines.push(t),
      noteKeyLine: (t) => notes.keys.push(t),
      reset: () => {},
      fallbackSummaryMarkdown: () => "",
      finish: () => Promise.resolve(),
    },
    ai: { addTranscript: (e) => ai.push(e), reset: () => {} },
    log: (m) => logged.push(m),
  });
  const lookups = () => calls.filter((c) => c.name === "lookup_live");
  // Answers the newest unanswered lookup and lets the handler finish.
  const answered = new Set<PendingCall>();
  async function answer(hits: VerseHit[] | Error, which?: PendingCall) {
    const c = which ?? [...lookups()].reverse().find((x) => !answered.has(x));
    if (!c) throw new Error("no lookup waiting");
    answered.add(c);
    if (hits instanceof Error) c.reject(hits.message);
    else c.resolve(hits);
    await settle();
  }
  async function partial(text: string, seg: number, hits?: VerseHit[] | Error) {
    const done = pipeline.onPartial({ text, ms: 7, seg });
    await settle();
    if (hits) await answer(hits);
    await done;
  }
  async function final(text: string, seg?: number, hits?: VerseHit[] | Error) {
    const done = pipeline.onFinal({ text, ms: 90, seg });
    await settle();
    if (hits) await answer(hits);
    await done;
  }
  // What the real queue's loop does when it shows a verse.
  function show(h: VerseHit) {
    state.pending = state.pending.filter((v) => v.label !== h.label);
    state.screenSlide = { kind: "verse", title: h.label, body: h.text, sub: "KJV" };
    state.currentVerse = h;
    state.verseShownAt = clock;
  }
  return {
    pipeline,
    calls,
    lookups,
    answer,
    partial,
    final,
    show,
    state,
    queue,
    enqueued,
    voice,
    ai,
    notes,
    quotes,
    logged,
    refresh,
    tick: (ms: number) => (clock += ms),
  };
}

describe("interim fragments", () => {
  it("look up the text without its trailing number, with the chosen translation and no commit", async () => {
    const t = setup({ streaming: true });
    await t.partial("(noise) John 3:16", 1, []);
    expect(t.lookups()[0].args).toEqual({ input: "John", translation: "web", commit: false });
    expect(t.pipeline.segment.text).toBe("John 3:16");
    expect(t.pipeline.engine).toBe("partial 7 ms · (noise) John 3:16");
    expect(t.queue.followReading).toHaveBeenCalledWith("John 3:16", 1);
    expect(t.enqueued).toEqual([]);
  });

  it("fire at once with a streaming engine", async () => {
    const t = setup({ streaming: true });
    await t.partial("John 3:16", 1, []);
    await t.partial("John 3:16 says", 1, [JOHN_3_16]);
    expect(t.enqueued).toHaveLength(1);
    expect(t.enqueued[0].labels).toEqual(["John 3:16"]);
    expect(t.enqueued[0].fragment.text).toBe("John 3:16 says");
    expect(t.pipeline.segment.fired).toEqual(["John 3:16"]);
  });

  it("need two consecutive interims that agree with Whisper", async () => {
    const t = setup({ streaming: false });
    await t.partial("John 3:16 says", 1, [JOHN_3_16]);
    expect(t.enqueued).toEqual([]);
    await t.partial("John 3:16 says that", 1, [JOHN_3_16]);
    expect(t.enqueued.map((e) => e.labels)).toEqual([["John 3:16"]]);
  });

  it("with Whisper start over in a new segment and after a result without the verse", async () => {
    const t = setup({ streaming: false });
    await t.partial("John 3:16 says", 1, [JOHN_3_16]);
    await t.partial("John 3:16 says that", 2, [JOHN_3_16]);
    await t.partial("and then", 2, []);
    await t.partial("John 3:16 says", 2, [JOHN_3_16]);
    expect(t.enqueued).toEqual([]);
  });

  it("never fire chapter-only references", async () => {
    const t = setup({ streaming: true });
    await t.partial("Romans 8 tells us", 1, [ROMANS_8]);
    expect(t.enqueued).toEqual([]);
    expect([...t.pipeline.segment.labels]).toEqual([]);
  });

  it("skip the lookup for empty and filler text but still feed the reading follower", async () => {
    const t = setup({ streaming: true });
    await t.partial("[BLANK_AUDIO]", 1);
    await t.partial("um", 1);
    await t.partial("3:16", 1);
    expect(t.lookups()).toEqual([]);
    expect(t.queue.followReading).toHaveBeenCalledTimes(3);
    expect(t.pipeline.engine).toBe("partial 7 ms · 3:16");
  });

  it("drop a result that arrives after its segment was closed or replaced", async () => {
    const t = setup({ streaming: true });
    // A final closes the segment while its lookup is out.
    const first = t.pipeline.onPartial({ text: "John 3:16 says", ms: 1, seg: 4 });
    const firstLookup = t.lookups()[0];
    await t.final("something else entirely", 4, []);
    await t.answer([JOHN_3_16], firstLookup);
    await first;
    // Segment 5 is replaced by 6 and then opened again: its old answer is stale.
    const second = t.pipeline.onPartial({ text: "John 3:18 says", ms: 1, seg: 5 });
    const secondLookup = t.lookups()[2];
    await t.partial("Romans", 6, []);
    await t.partial("Romans 8:28 is", 5, []);
    await t.answer([JOHN_3_18], secondLookup);
    await second;
    expect(t.enqueued.filter((e) => e.fragment.labels.length > 0)).toEqual([]);
    expect(t.pipeline.segment.seg).toBe(5);
    expect([...t.pipeline.segment.labels]).toEqual([]);
  });

  it("drop a result of a segment number that was closed and opened again", async () => {
    const t = setup({ streaming: true });
    const first = t.pipeline.onPartial({ text: "John 3:16 says", ms: 1, seg: 9 });
    const stale = t.lookups()[0];
    await t.final("the end", 9, []);
    await t.partial("and", 9);
    await t.answer([JOHN_3_16], stale);
    await first;
    expect(t.state.pending).toEqual([]);
    expect(t.pipeline.segment.fired).toEqual([]);
  });

  it("use answers of one segment in the order they come", async () => {
    const t = setup({ streaming: true });
    const a = t.pipeline.onPartial({ text: "John 3:16 says", ms: 1, seg: 1 });
    const b = t.pipeline.onPartial({ text: "John 3:16 says that", ms: 1, seg: 1 });
    const [la, lb] = t.lookups();
    await t.answer([JOHN_3_16], lb);
    await t.answer([JOHN_3_16], la);
    await Promise.all([a, b]);
    expect(t.pipeline.segment.fired).toEqual(["John 3:16"]);
    expect(t.state.pending.map((p) => p.label)).toEqual(["John 3:16"]);
  });

  it("log a failed lookup and drop the interim", async () => {
    const t = setup({ streaming: true });
    await t.partial("John 3:16 says", 1, new Error("boom"));
    expect(t.logged).toEqual(["lookup_live (interim) failed:"]);
    expect(t.enqueued).toEqual([]);
  });
});

describe("corrections from interims", () => {
  async function shownThenChanged(afterMs: number) {
    const t = setup({ streaming: true });
    await t.partial("John 3:16 says", 1, [JOHN_3_16]);
    t.show(JOHN_3_16);
    t.tick(afterMs);
    await t.partial("John 3:18 says", 1, [JOHN_3_18]);
    return t;
  }

  it("within 1,500 ms the new verse replaces the misheard one, which stays out for the segment", async () => {
    const t = await shownThenChanged(1500);
    expect(t.enqueued[1].target).toBe(JOHN_3_16);
    expect(t.state.pending.map((p) => [p.label, p.replaces])).toEqual([["John 3:18", "John 3:16"]]);
    expect(t.pipeline.segment.fired).toEqual(["John 3:18"]);
    expect([...t.pipeline.segment.out]).toEqual(["John 3:16"]);
    // The recogniser changes its mind back: 3:16 does not fire again here.
    t.state.pending = [];
    await t.partial("John 3:16 says", 1, [JOHN_3_16]);
    expect(t.enqueued).toHaveLength(2);
  });

  it("after 1,500 ms the new verse is an ordinary new item", async () => {
    const t = await shownThenChanged(1501);
    expect(t.enqueued[1].target).toBeUndefined();
    expect(t.pipeline.segment.fired).toEqual(["John 3:16", "John 3:18"]);
    expect([...t.pipeline.segment.out]).toEqual([]);
  });

  it.each<[string, (t: ReturnType<typeof setup>) => void]>([
    ["the screen shows no verse", (t) => (t.state.screenSlide = { kind: "logo", title: "", body: "", sub: "" })],
    ["the verse came from another segment", (t) => (t.pipeline.segment.fired = [])],
  ])("no target when %s", async (_name, change) => {
    const t = setup({ streaming: true });
    await t.partial("John 3:16 says", 1, [JOHN_3_16]);
    t.show(JOHN_3_16);
    change(t);
    await t.partial("John 3:18 says", 1, [JOHN_3_18]);
    expect(t.enqueued[1].target).toBeUndefined();
  });

  it("no target while the verse on screen is still among the results", async () => {
    const t = setup({ streaming: true });
    await t.partial("John 3:16 says", 1, [JOHN_3_16]);
    t.show(JOHN_3_16);
    await t.partial("John 3:16 says and John 3:18 too", 1, [JOHN_3_16, JOHN_3_18]);
    expect(t.enqueued[1].target).toBeUndefined();
  });
});

describe("the wake word", () => {
  it("alone in an interim takes the verse down once, and its final does nothing more", async () => {
    const t = setup({ streaming: true });
    await t.partial("kvr", 3);
    await t.partial("K.V.R.", 3);
    await t.partial("kvr", 3);
    expect(t.queue.takeDown).toHaveBeenCalledTimes(1);
    expect(t.pipeline.wakeHandledSeg).toBe(3);
    expect(t.lookups()).toEqual([]);
    expect(t.queue.followReading).not.toHaveBeenCalled();
    await t.final("K.V.R.", 3);
    expect(t.voice.runWakeCommand).not.toHaveBeenCalled();
    expect(t.queue.takeDown).toHaveBeenCalledTimes(1);
    expect(t.pipeline.processed).toEqual([]);
    expect(t.pipeline.raw).toEqual(["K.V.R."]);
  });

  it("with a command waits for the final, which runs it even after the interim took the verse down", async () => {
    const t = setup({ streaming: true });
    await t.partial("kvr", 3);
    await t.partial("kvr next verse", 3);
    expect(t.voice.runWakeCommand).not.toHaveBeenCalled();
    await t.final("kvr next verse", 3);
    expect(t.voice.runWakeCommand).toHaveBeenCalledWith("next verse", 3);
    expect(t.queue.takeDown).toHaveBeenCalledTimes(1);
    expect(t.pipeline.processed).toEqual([]);
  });

  it("alone in a final of another segment runs the empty command", async () => {
    const t = setup({ streaming: true });
    await t.partial("kvr", 3);
    await t.final("K V R.", 4);
    expect(t.voice.runWakeCommand).toHaveBeenCalledWith("", 4);
  });
});

describe("final fragments", () => {
  it("commit the cleaned text, keep verses and ranges, drop chapter-only references", async () => {
    const t = setup({ listening: true });
    const noRef: VerseHit = { ...hit("quote"), reference: null };
    await t.final("[music] Turn to Romans 8 and John 3:16  ", 2, [ROMANS_8, JOHN_3_16, noRef]);
    expect(t.lookups()[0].args).toEqual({ input: "Turn to Romans 8 and John 3:16", translation: "web", commit: true });
    expect(t.enqueued[0].labels).toEqual(["John 3:16", "quote"]);
    expect(t.enqueued[0].target).toBeUndefined();
    const entry = t.pipeline.processed[0];
    expect(t.enqueued[0].fragment).toBe(entry);
    expect(entry).toEqual({ text: "Turn to Romans 8 and John 3:16", labels: ["John 3:16", "quote"] });
    expect(t.pipeline.raw).toEqual(["[music] Turn to Romans 8 and John 3:16  "]);
    expect(t.pipeline.engine).toBe("native 90 ms · [music] Turn to Romans 8 and John 3:16");
    expect(t.notes.lines).toEqual([entry.text]);
    expect(t.notes.keys).toEqual([entry.text]);
    expect(t.quotes.matched).toEqual([entry.text]);
    expect(t.ai).toEqual([{ at: 1_000_000, text: entry.text }]);
  });

  it("reach the AI-summary transcript only while listening", async () => {
    const t = setup({ listening: false });
    await t.final("Let us pray together now", 1, []);
    expect(t.pipeline.processed).toHaveLength(1);
    expect(t.ai).toEqual([]);
  });

  it("show the labels their interims fired even when the committed lookup queues nothing new", async () => {
    const t = setup({ streaming: true });
    await t.partial("John 3:16 says", 1, [JOHN_3_16]);
    await t.final("John 3:16 says God loved the world", 1, [JOHN_3_16]);
    expect(t.pipeline.processed[0].labels).toEqual(["John 3:16"]);
    expect(t.pipeline.segment).toMatchObject({ seg: -1, text: "", fired: [] });
  });

  it("keep the interims' labels when the committed lookup fails", async () => {
    const t = setup({ streaming: true });
    await t.partial("John 3:16 says", 1, [JOHN_3_16]);
    await t.final("John 3:16 says God", 7, new Error("finder down"));
    expect(t.pipeline.processed[0].labels).toEqual(["John 3:16"]);
    expect(t.logged).toEqual(["lookup_live (final) failed:"]);
    expect(t.quotes.matched).toEqual(["John 3:16 says God"]);
  });

  it.each<[string, string]>([
    ["a stock phrase", "Thank you."],
    ["a bare reference number", "3:16"],
    ["a bracketed noise tag", "[BLANK_AUDIO]"],
    ["a short word", "so"],
  ])("%s lands only in the raw list", async (_name, text) => {
    const t = setup();
    await t.final(text, 1);
    expect(t.pipeline.raw).toEqual([text]);
    expect(t.pipeline.processed).toEqual([]);
    expect(t.lookups()).toEqual([]);
    expect(t.notes.lines).toEqual([]);
    expect(t.quotes.matched).toEqual([]);
    expect(t.refresh).toHaveBeenCalled();
  });

  it("a blank final changes no list and leaves the engine line", async () => {
    const t = setup();
    await t.final("Amen and amen", 1, []);
    await t.final("   ", 2);
    expect(t.pipeline.raw).toEqual(["Amen and amen"]);
    expect(t.pipeline.engine).toBe("native 90 ms · Amen and amen");
  });

  it("a missing segment number counts as -1", async () => {
    const t = setup();
    t.pipeline.wakeHandledSeg = 8;
    await t.final("K.V.R.");
    expect(t.voice.runWakeCommand).toHaveBeenCalledWith("", -1);
  });

  it("with Hold on, navigation and corrections are ordinary speech; clearing the screen still works", async () => {
    const t = setup();
    t.state.hold = true;
    await t.final("Next verse.", 1, [JOHN_3_18]);
    await t.final("No, I said eighteen", 2, []);
    expect(t.voice.tryVoiceNavigation).not.toHaveBeenCalled();
    expect(t.voice.tryCorrection).not.toHaveBeenCalled();
    expect(t.pipeline.processed.map((e) => e.text)).toEqual(["Next verse.", "No, I said eighteen"]);
    expect(t.lookups().map((c) => c.args.commit)).toEqual([true, true]);
    await t.final("Please take it down.", 3);
    expect(t.queue.clearScreen).toHaveBeenCalledTimes(1);
    await t.final("kvr next verse", 4);
    expect(t.voice.runWakeCommand).toHaveBeenCalledWith("next verse", 4);
  });

  it("with Hold off, navigation and corrections take the text out of the processed list", async () => {
    const t = setup();
    await t.final("Next verse.", 1);
    await t.final("No, I said eighteen", 2);
    expect(t.voice.tryVoiceNavigation).toHaveBeenCalledWith("Next verse.");
    expect(t.voice.tryCorrection).toHaveBeenCalledWith("No, I said eighteen");
    expect(t.pipeline.raw).toEqual(["Next verse.", "No, I said eighteen"]);
    expect(t.pipeline.processed).toEqual([]);
    expect(t.lookups()).toEqual([]);
  });

  it("feed the reading follower, skipping the words counted before the slide went up", async () => {
    const t = setup();
    const follow = t.state.readingFollow;
    follow.words = ["love"];
    follow.skipSeg = 5;
    follow.skipCount = 2;
    // Its own stem is skipped, noise tags give none.
    await t.final("kvr", 5);
    await t.final("[music] shepherd", 3, []);
    expect(follow.words).toEqual(["love", "shepherd"]);
    follow.skipSeg = 6;
    await t.final("world given only begotten son", 6, []);
    expect(follow.words).toEqual(["love", "shepherd", "begotten", "son"]);
    expect(follow.skipSeg).toBe(-1);
    expect(t.queue.followReading.mock.calls.filter((c) => c[1] === -2)).toHaveLength(3);
  });

  it("keep at most 200 processed entries and 60 raw texts, newest last", async () => {
    const t = setup();
    for (let i = 0; i < 205; i++) {
      const done = t.pipeline.onFinal({ text: `line number ${i}`, ms: 1, seg: i });
      await t.answer([]);
      await done;
    }
    expect(t.pipeline.processed).toHaveLength(200);
    expect(t.pipeline.processed[0].text).toBe("line number 5");
    expect(t.pipeline.processed[199].text).toBe("line number 204");
    expect(t.pipeline.raw).toHaveLength(60);
    expect(t.pipeline.raw[0]).toBe("line number 145");
    t.pipeline.clearLists();
    expect([t.pipeline.processed, t.pipeline.raw]).toEqual([[], []]);
  });
});
