import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Slide } from "../../shared/slide";
import type { TranslationInfo, VerseHit } from "../../shared/types";
import type { PackMode } from "../../lib/verses";
import { fakeNative, JOHN, JUDE, KJV, must, rangeHit, type FakeNative } from "./fixture";
import {
  createVerseQueue,
  quoteBarPercent,
  readTranslationLabelMode,
  readVersesPerSlide,
  type VerseQueue,
} from "./queue";
import type { PendingVerse } from "./types";

const T0 = Date.UTC(2026, 0, 4, 10, 0, 0);

const kjvInfo: TranslationInfo = { id: "kjv", name: KJV, abbrev: "KJV", edition: "", copyright: "", bundled: true };

interface Rig {
  q: VerseQueue;
  native: FakeNative;
  status: string[];
  stored: Slide[];
  notes: { shown: [string, string, string | undefined][]; added: string[]; forgotten: string[] };
  navigations: number[];
  refreshes: () => number;
  set: {
    listening: boolean;
    versesPerSlide: PackMode;
    labelMode: "abbrev" | "name";
    segment: { seg: number; text: string };
  };
}

function rig(): Rig {
  const native = fakeNative();
  const status: string[] = [];
  const stored: Slide[] = [];
  const notes: Rig["notes"] = { shown: [], added: [], forgotten: [] };
  const navigations: number[] = [];
  let refreshes = 0;
  const set: Rig["set"] = {
    listening: false,
    versesPerSlide: "fit",
    labelMode: "abbrev",
    segment: { seg: -1, text: "" },
  };
  const q = createVerseQueue({
    call: native.call,
    now: () => Date.now(),
    setStatus: (t) => status.push(t),
    scheduleRefresh: () => refreshes++,
    isListening: () => set.listening,
    settings: () => ({ versesPerSlide: set.versesPerSlide, translationLabelMode: set.labelMode }),
    openSegment: () => set.segment,
    onScreenSlide: (s) => stored.push(s),
    voice: { markNavigation: (at) => navigations.push(at) },
    notes: {
      noteVerseShown: (label, text, trigger) => notes.shown.push([label, text, trigger]),
      addNote: (line) => notes.added.push(line),
      forgetVerseNote: (label) => notes.forgotten.push(label),
    },
  });
  q.setTranslations([kjvInfo]);
  return { q, native, status, stored, notes, navigations, refreshes: () => refreshes, set };
}

let r: Rig;
beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(T0);
  r = rig();
  r.q.start();
});
afterEach(() => {
  r.q.stop();
  vi.useRealTimers();
});

// Lets answered commands and the loop run.
const settle = () => vi.advanceTimersByTimeAsync(0);
const tick = () => vi.advanceTimersByTimeAsync(200);
const later = (ms: number) => vi.advanceTimersByTimeAsync(ms);
const john = (v: number) => must(JOHN, 3, v);
const frag = (text = "john three") => ({ text, labels: [] as string[] });
const title = () => r.q.state.screenSlide?.title;
const kind = () => r.q.state.screenSlide?.kind;
const lastStatus = () => r.status[r.status.length - 1];
const verseSlide = (hit: VerseHit): Slide => ({ kind: "verse", title: hit.label, body: hit.text, sub: "KJV" });

describe("stored settings", () => {
  it.each<[string | null, PackMode]>([
    ["1", 1],
    ["4", 4],
    ["fit", "fit"],
    ["5", "fit"],
    ["0", "fit"],
    [" 2", "fit"],
    [null, "fit"],
  ])("verses per slide %j reads as %j", (stored, mode) => {
    expect(readVersesPerSlide(stored)).toBe(mode);
  });

  it.each<[string | null, string]>([
    ["name", "name"],
    ["abbrev", "abbrev"],
    ["Name", "abbrev"],
    [null, "abbrev"],
  ])("translation label %j reads as %j", (stored, mode) => {
    expect(readTranslationLabelMode(stored)).toBe(mode);
  });
});

describe("translation label", () => {
  const web: TranslationInfo = { id: "web", name: "World English Bible", abbrev: "", edition: "", copyright: "", bundled: false };
  it.each<[string, "abbrev" | "name", string]>([
    [KJV, "abbrev", "KJV"],
    [KJV, "name", KJV],
    ["kjv", "abbrev", "KJV"],
    ["World English Bible", "abbrev", "World English Bible"],
    ["Unknown Bible", "abbrev", "Unknown Bible"],
  ])("%s in mode %s shows %s", (translation, mode, shown) => {
    r.q.setTranslations([kjvInfo, web]);
    r.set.labelMode = mode;
    const hit = { ...john(16), translation };
    expect(r.q.withTranslationLabel(hit).translation).toBe(shown);
    expect(hit.translation).toBe(translation);
  });

  it("relabels only what goes to the screen; the kept hit has the library's name", async () => {
    await r.q.presentVerse(john(16), "john three sixteen");
    expect(r.native.named("show_verse")[0].args.hit).toMatchObject({ translation: "KJV" });
    expect(r.q.state.screenSlide).toEqual(verseSlide(john(16)));
    expect(r.q.state.currentVerse?.translation).toBe(KJV);
    expect(r.q.state.recentVerses[0].hit.translation).toBe(KJV);
  });
});

describe("presentVerse", () => {
  it("puts a verse up and keeps every record of it", async () => {
    r.set.listening = true;
    await r.q.presentVerse(john(16), "john three sixteen");
    const s = r.q.state;
    expect(s.currentVerse).toEqual(john(16));
    expect(s.verseShownAt).toBe(T0);
    expect(s.lastShown).toMatchObject({ before: null, label: "John 3:16", at: T0 });
    expect(r.stored).toEqual([verseSlide(john(16))]);
    expect(r.native.named("set_live_context").map((c) => c.args)).toEqual([{ book: JOHN, chapter: 3 }]);
    expect(s.sessionVerseLog).toEqual([{ at: T0, label: "John 3:16", translation: KJV, text: john(16).text }]);
    expect(r.notes.shown).toEqual([["John 3:16", john(16).text, "john three sixteen"]]);
  });

  it("logs the session only while listening, and passes a missing trigger on as missing", async () => {
    await r.q.presentVerse(john(16));
    expect(r.q.state.sessionVerseLog).toEqual([]);
    expect(r.notes.shown).toEqual([["John 3:16", john(16).text, undefined]]);
  });

  it("ignores a failed set_live_context and sends none for a hit without a reference", async () => {
    r.native.failing.add("set_live_context");
    await r.q.presentVerse(john(16));
    expect(title()).toBe("John 3:16");
    await r.q.presentVerse({ ...john(17), label: "For God so loved", reference: null });
    expect(title()).toBe("For God so loved");
    expect(r.native.named("set_live_context")).toHaveLength(1);
  });

  it("keeps twelve recent verses, newest last, without a repeat of the newest", async () => {
    for (const v of [1, 2, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 2]) await r.q.presentVerse(john(v));
    expect(r.q.state.recentVerses.map((e) => e.label)).toEqual([
      "John 3:3",
      "John 3:4",
      "John 3:5",
      "John 3:6",
      "John 3:7",
      "John 3:8",
      "John 3:9",
      "John 3:10",
      "John 3:11",
      "John 3:12",
      "John 3:13",
      "John 3:2",
    ]);
  });

  it("a failed show_verse stops there: the undo record and the ended reading stay", async () => {
    await r.q.presentVerse(rangeHit(JOHN, 3, 1, 20));
    expect(r.q.state.reading).not.toBeNull();
    r.native.failing.add("show_verse");
    await expect(r.q.presentVerse(john(30), "x")).rejects.toThrow("show_verse failed");
    expect(r.q.state.reading).toBeNull();
    expect(r.q.state.lastShown?.label).toBe("John 3:30");
    expect(r.q.state.currentVerse?.label).toBe("John 3:1-3");
    expect(r.q.state.recentVerses).toEqual([]);
  });
});

describe("ranges and readings", () => {
  it.each<[string, PackMode, VerseHit, string[], boolean]>([
    ["a short range in fit mode", "fit", rangeHit(JOHN, 3, 16, 18), ["John 3:16-18"], false],
    [
      "twenty verses within the budget, the long verse alone",
      "fit",
      rangeHit(JOHN, 3, 1, 20),
      ["John 3:1-3", "John 3:4", "John 3:5", "John 3:6-8", "John 3:9-11", "John 3:12-14", "John 3:15-17", "John 3:18-20"],
      true,
    ],
    ["one verse a slide", 1, rangeHit(JOHN, 3, 16, 18), ["John 3:16", "John 3:17", "John 3:18"], true],
    ["four a slide", 4, rangeHit(JOHN, 3, 16, 19), ["John 3:16-19"], false],
    ["a one-chapter book", "fit", rangeHit(JUDE, 1, 3, 5), ["Jude 3-5"], false],
  ])("%s", async (_name, mode, hit, labels, reads) => {
    r.set.versesPerSlide = mode;
    await r.q.presentVerse(hit, "");
    const s = r.q.state;
    if (reads) {
      expect(s.reading?.slides.map((h) => h.label)).toEqual(labels);
      expect(s.reading?.idx).toBe(0);
      expect(s.recentVerses).toEqual([]);
      expect(r.status).toEqual([]);
    } else {
      expect(s.reading).toBeNull();
      expect(s.recentVerses.map((e) => e.label)).toEqual(labels);
    }
    expect(title()).toBe(labels[0]);
    expect(s.currentVerse?.label).toBe(labels[0]);
  });

  it("numbers the verses of a packed slide in superscript; single-verse slides stay plain", async () => {
    await r.q.presentVerse(rangeHit(JOHN, 3, 16, 18));
    expect(r.q.state.screenSlide?.body).toBe(`¹⁶ ${john(16).text} ¹⁷ ${john(17).text} ¹⁸ ${john(18).text}`);
    r.set.versesPerSlide = 1;
    await r.q.presentVerse(rangeHit(JOHN, 3, 16, 18));
    expect(r.q.state.reading?.slides).toEqual([john(16), john(17), john(18)]);
  });

  it("a reading slide resets the follower to the open segment and notes its key line", async () => {
    r.set.segment = { seg: 7, text: "now we read bardokfin the blessings" };
    r.q.state.readingFollow.words = ["old"];
    await r.q.presentVerse(rangeHit(JOHN, 3, 1, 20));
    expect(r.q.state.readingFollow).toMatchObject({ words: [], skipSeg: 7, skipCount: 3 });
    // The first twelve words of the slide, its verse numbers among them.
    expect(r.notes.added).toEqual([
      "John 3:1-3 — ¹ lumbarfin mopbarfin nuxbarfin bardokfin dokdokfin findokfin gumdokfin hapdokfin jotdokfin. ² hapdokfin…",
    ]);
    expect(r.q.state.sessionVerseLog).toEqual([]);
  });

  it("a verse inside the reading jumps to its slide and stays out of the lists", async () => {
    await r.q.presentVerse(rangeHit(JOHN, 3, 1, 20));
    await r.q.presentVerse(john(10), "verse ten");
    expect(title()).toBe("John 3:9-11");
    expect(r.q.state.reading?.idx).toBe(4);
    expect(lastStatus()).toBe("Following the reading: John 3:9-11 (5 of 8)");
    expect(r.q.state.recentVerses).toEqual([]);
    expect(r.notes.shown).toEqual([]);
  });

  it("a verse outside the reading ends it", async () => {
    await r.q.presentVerse(rangeHit(JOHN, 3, 1, 20));
    await r.q.presentVerse(john(30), "");
    expect(r.q.state.reading).toBeNull();
    expect(title()).toBe("John 3:30");
  });

  it("a failed verse_range leaves the screen as it was", async () => {
    r.native.failing.add("verse_range");
    await expect(r.q.presentVerse(rangeHit(JOHN, 3, 1, 20))).rejects.toThrow("verse_range failed");
    expect(r.native.named("show_verse")).toEqual([]);
  });
});

describe("next and previous verse", () => {
  it.each<[string, () => Promise<void>, () => Promise<void>, string | undefined, string | undefined]>([
    ["steps past a packed slide", () => (r.set.versesPerSlide = 4, r.q.presentVerse(rangeHit(JOHN, 3, 16, 19))), () => r.q.nextVerse(), "John 3:20", undefined],
    ["stops at the end of the chapter", () => r.q.presentVerse(john(36)), () => r.q.nextVerse(), "John 3:36", "End of chapter reached."],
    ["steps to the reading's next slide", () => r.q.presentVerse(rangeHit(JOHN, 3, 1, 20)), () => r.q.nextVerse(), "John 3:4", undefined],
    ["steps back one verse", () => r.q.presentVerse(john(16)), () => r.q.previousVerse(), "John 3:15", undefined],
    ["does nothing on verse 1", () => r.q.presentVerse(john(1)), () => r.q.previousVerse(), "John 3:1", undefined],
    ["does nothing with nothing shown", async () => {}, () => r.q.nextVerse(), undefined, undefined],
  ])("%s", async (_name, before, step, shown, status) => {
    await before();
    const verseCalls = r.native.named("verse_at").length;
    await step();
    expect(title()).toBe(shown);
    expect(r.status.filter((s) => !s.startsWith("Following"))).toEqual(status ? [status] : []);
    if (shown === "John 3:1") expect(r.native.named("verse_at").length).toBe(verseCalls);
  });

  it("past the reading's last slide shows the next verse alone and ends the reading", async () => {
    await r.q.presentVerse(rangeHit(JOHN, 3, 1, 20));
    await r.q.showReadingSlide(99);
    expect(title()).toBe("John 3:18-20");
    await r.q.nextVerse();
    expect(title()).toBe("John 3:21");
    expect(r.q.state.reading).toBeNull();
    expect(r.q.state.recentVerses.map((e) => e.label)).toEqual(["John 3:21"]);
  });

  it("before the reading's first slide shows the verse before it alone and ends the reading", async () => {
    await r.q.presentVerse(rangeHit(JOHN, 3, 10, 20));
    await r.q.showReadingSlide(1);
    await r.q.previousVerse();
    expect(title()).toBe("John 3:10-12");
    await r.q.previousVerse();
    expect(title()).toBe("John 3:9");
    expect(r.q.state.reading).toBeNull();
  });
});

describe("jumpTo", () => {
  it.each<[string, number, number, boolean, string, string | undefined]>([
    ["without a verse shown", 3, 5, false, "Show a verse first, then go to chapter 3.", undefined],
    ["to a verse of the book", 3, 5, true, "John 3:5", "John 3:5"],
    ["to a missing verse", 3, 40, true, "There is no verse 40 in chapter 3 there.", "John 3:16"],
    ["to a missing chapter", 9, 1, true, "There is no chapter 9 there.", "John 3:16"],
  ])("%s", async (_name, chapter, verse, shown, status, screen) => {
    if (shown) await r.q.presentVerse(john(16));
    await r.q.jumpTo(chapter, verse, "go to chapter 3");
    expect(lastStatus()).toBe(status);
    expect(title()).toBe(screen);
  });

  it("ends a reading", async () => {
    await r.q.presentVerse(rangeHit(JOHN, 3, 1, 20));
    await r.q.jumpTo(3, 30, "jump");
    expect(r.q.state.reading).toBeNull();
    expect(title()).toBe("John 3:30");
  });
});

describe("enqueueReferences and the loop", () => {
  it("queues a reference once within 30 seconds, again after, unless it is on screen", async () => {
    r.q.setHold(true);
    const f = frag("john three sixteen");
    r.q.enqueueReferences([john(16)], f);
    r.q.enqueueReferences([john(16)], frag());
    expect(r.q.state.pending.map((p) => p.label)).toEqual(["John 3:16"]);
    expect(f.labels).toEqual(["John 3:16"]);
    expect(r.q.state.pending[0]).toMatchObject({ id: 1, trigger: "john three sixteen", kind: "ref", fireAt: T0, status: "pending" });
    expect(r.q.state.pending[0].replaces).toBeUndefined();

    await r.q.showPendingNow(r.q.state.pending[0]);
    await later(29_999);
    r.q.enqueueReferences([john(16)], frag());
    await later(1);
    r.q.enqueueReferences([john(16)], frag());
    expect(r.q.state.pending).toEqual([]);
    await r.q.presentVerse(john(17));
    r.q.enqueueReferences([john(16)], frag());
    expect(r.q.state.pending.map((p) => p.label)).toEqual(["John 3:16"]);
  });

  it("skips a label that already waits, even when its repeat block has passed", async () => {
    r.q.setHold(true);
    r.q.enqueueReferences([john(16)], frag());
    await later(31_000);
    r.q.enqueueReferences([john(16)], frag());
    expect(r.q.state.pending).toHaveLength(1);
  });

  it("asks for a redraw only when hits were given", () => {
    const before = r.refreshes();
    r.q.enqueueReferences([], frag());
    expect(r.refreshes()).toBe(before);
    r.q.enqueueReferences([john(1)], frag());
    expect(r.refreshes()).toBeGreaterThan(before);
  });

  it("a ninth reference pushes the oldest out; quotes never do", () => {
    r.q.setHold(true);
    r.q.enqueueReferences([1, 2, 3, 4, 5, 6, 7, 8].map(john), frag());
    r.q.enqueueReferences([john(9)], frag());
    expect(r.q.state.pending.map((p) => p.label)).toEqual([
      "John 3:2",
      "John 3:3",
      "John 3:4",
      "John 3:5",
      "John 3:6",
      "John 3:7",
      "John 3:8",
      "John 3:9",
    ]);
    expect(r.q.state.pending.map((p) => p.id)).toEqual([2, 3, 4, 5, 6, 7, 8, 9]);
  });

  it("two references of one fragment go out on the next tick in order; the screen ends with the second", async () => {
    r.q.enqueueReferences([john(16), john(17)], frag());
    await tick();
    expect(r.native.named("show_verse").map((c) => (c.args.hit as VerseHit).label)).toEqual(["John 3:16", "John 3:17"]);
    expect(title()).toBe("John 3:17");
    expect(r.q.state.pending).toEqual([]);
    expect(r.q.state.recentVerses.map((e) => e.label)).toEqual(["John 3:16", "John 3:17"]);
  });

  it("both go out without waiting; the screen ends with whichever answer comes last", async () => {
    r.native.holding = true;
    r.q.enqueueReferences([john(16), john(17)], frag());
    await tick();
    const shows = r.native.held.filter((h) => h.name === "show_verse");
    expect(shows).toHaveLength(2);
    shows[1].release();
    await settle();
    expect(title()).toBe("John 3:17");
    shows[0].release();
    await settle();
    expect(title()).toBe("John 3:16");
    expect(r.q.state.currentVerse?.label).toBe("John 3:16");
  });

  it("Hold keeps items waiting; Enter's oldest shows at once; Hold off drops the rest unseen", async () => {
    r.q.setHold(true);
    r.q.enqueueReferences([john(16), john(17), john(18)], frag());
    await later(2_000);
    expect(r.native.named("show_verse")).toEqual([]);
    r.q.state.coveredSlide = { slide: null, hold: false };
    await r.q.showPendingNow(r.q.state.pending[0]);
    expect(title()).toBe("John 3:16");
    expect(r.q.state.hold).toBe(true);
    expect(r.q.state.coveredSlide).toBeNull();
    expect(r.q.state.pending.map((p) => p.label)).toEqual(["John 3:17", "John 3:18"]);
    r.q.setHold(false);
    await tick();
    expect(r.q.state.pending).toEqual([]);
    expect(r.native.named("show_verse")).toHaveLength(1);
  });

  it("a quote waits for its delay, and shares the repeat blocks", async () => {
    const quote: PendingVerse = {
      id: 99,
      label: "John 3:16",
      hit: john(16),
      trigger: "for god so loved…",
      kind: "quote",
      fireAt: Date.now() + 600,
      status: "pending",
    };
    r.q.state.pending = [quote];
    r.q.state.repeatBlock.set(quote.label, Date.now());
    r.q.enqueueReferences([john(16)], frag());
    expect(r.q.state.pending).toEqual([quote]);
    await later(400);
    expect(r.native.named("show_verse")).toEqual([]);
    await later(200);
    expect(title()).toBe("John 3:16");
    expect(r.notes.shown[0][2]).toBe("for god so loved…");
  });

  it("stops with stop()", async () => {
    r.q.stop();
    r.q.enqueueReferences([john(16)], frag());
    await later(1_000);
    expect(r.native.named("show_verse")).toEqual([]);
    r.q.start();
    await tick();
    expect(title()).toBe("John 3:16");
  });
});

describe("correction swaps", () => {
  async function showWrong() {
    await r.q.presentVerse(john(1), "");
    r.q.enqueueReferences([john(16)], frag("john three sixteen"));
    await tick();
  }

  it("gives the target to the first hit of its book only", async () => {
    await showWrong();
    r.q.setHold(true);
    r.q.enqueueReferences([must(JUDE, 1, 3), john(17), john(18)], frag("no, seventeen"), john(16));
    expect(r.q.state.pending.map((p) => p.replaces)).toEqual([undefined, "John 3:16", undefined]);
  });

  it("replaces the wrong verse and forgets it", async () => {
    await showWrong();
    const heard = Date.now();
    r.q.enqueueReferences([john(17)], frag("no, seventeen"), john(16));
    await tick();
    expect(title()).toBe("John 3:17");
    expect(lastStatus()).toBe("Swapped John 3:16 for John 3:17");
    expect(r.q.state.recentVerses.map((e) => e.label)).toEqual(["John 3:1", "John 3:17"]);
    expect(r.q.state.repeatBlock.has("John 3:16")).toBe(false);
    expect(r.notes.forgotten).toEqual(["John 3:16"]);
    expect(r.notes.shown.map((n) => n[2])).toEqual(["", "john three sixteen", "no, seventeen"]);
    expect(r.q.state.lastSwap).toEqual({ from: "John 3:16", to: "John 3:17", at: heard });
  });

  it("shows a correction as an ordinary verse when its target is no longer current", async () => {
    await showWrong();
    await r.q.presentVerse(john(30));
    r.q.enqueueReferences([john(17)], frag(), john(16));
    await tick();
    expect(title()).toBe("John 3:17");
    expect(r.notes.forgotten).toEqual([]);
  });

  it("taking the corrected verse down goes back past the wrong one", async () => {
    await showWrong();
    r.q.enqueueReferences([john(17)], frag(), john(16));
    await tick();
    await r.q.takeDown();
    expect(r.q.state.screenSlide).toEqual(verseSlide(john(1)));
    // The corrected verse is the one taken down, and stays current.
    expect(r.q.state.currentVerse?.label).toBe("John 3:17");
  });

  it.each<[string, number, string]>([
    // Heard again within 10 seconds: swapped back, which says so.
    ["is swapped back within 10 seconds", 5_000, "Swapped John 3:17 for John 3:16"],
    // After that it comes as an ordinary verse: the status stays the first swap's.
    ["comes back as an ordinary verse after 10 seconds", 10_000, "Swapped John 3:16 for John 3:17"],
  ])("the verse swapped away, heard again, %s", async (_name, wait, status) => {
    await showWrong();
    r.q.enqueueReferences([john(17)], frag(), john(16));
    await tick();
    await later(wait);
    r.q.enqueueReferences([john(16)], frag("sixteen, I said"));
    await tick();
    expect(title()).toBe("John 3:16");
    expect(lastStatus()).toBe(status);
  });

  it("keeps the replaced verse in the recent list when it is the newest entry", async () => {
    await r.q.presentVerse(john(16));
    await r.q.swapVerse(john(16), "John 3:16", "");
    expect(r.q.state.recentVerses.map((e) => e.label)).toEqual(["John 3:16"]);
  });
});

describe("Blackout, Logo and clearing", () => {
  it("Blackout over a verse, then Logo, then L: the verse and the earlier Hold come back", async () => {
    await r.q.presentVerse(john(16));
    await r.q.toggleScreenCover("blank");
    expect(kind()).toBe("blank");
    expect(r.q.state.hold).toBe(true);
    expect(lastStatus()).toBe("Blackout · Hold is on: detected verses wait for you.");
    await r.q.toggleScreenCover("logo");
    expect(kind()).toBe("logo");
    expect(lastStatus()).toBe("Logo · Hold is on: detected verses wait for you.");
    r.q.enqueueReferences([john(20)], frag());
    await r.q.toggleScreenCover("logo");
    expect(r.q.state.screenSlide).toEqual(verseSlide(john(16)));
    expect(r.q.state.hold).toBe(false);
    expect(r.q.state.pending).toEqual([]);
    expect(r.q.state.coveredSlide).toBeNull();
    expect(lastStatus()).toBe("Back on screen. AI can change the screen again.");
  });

  it("a cover put over Hold keeps Hold on when it comes off", async () => {
    await r.q.presentVerse(john(16));
    r.q.setHold(true);
    await r.q.toggleScreenCover("blank");
    await r.q.toggleScreenCover("blank");
    expect(r.q.state.hold).toBe(true);
    expect(lastStatus()).toBe("Back on screen. Hold is still on.");
  });

  it("B with nothing ever shown: blank and Hold; B again lifts Hold, leaves the blank and says nothing", async () => {
    await r.q.toggleScreenCover("blank");
    expect(kind()).toBe("blank");
    expect(r.q.state.coveredSlide).toEqual({ slide: null, hold: false });
    const said = r.status.length;
    await r.q.toggleScreenCover("blank");
    expect(kind()).toBe("blank");
    expect(r.q.state.hold).toBe(false);
    expect(r.status.length).toBe(said);
    expect(r.native.named("show_slide")).toHaveLength(1);
  });

  it("a logo this console did not record comes off without touching Hold or the status", async () => {
    const logo: Slide = { kind: "logo", title: "", body: "", sub: "" };
    r.q.setScreenSlide(logo, { restored: true });
    expect(r.stored).toEqual([]);
    for (const hold of [true, false]) {
      r.q.setHold(hold);
      await r.q.toggleScreenCover("logo");
      expect(r.q.state.hold).toBe(hold);
      expect(kind()).toBe("logo");
    }
    expect(r.status).toEqual([]);
    expect(r.native.calls).toEqual([]);
    r.q.setScreenSlide(logo);
    expect(r.stored).toEqual([logo]);
  });

  it("a cover keeps the reading, which goes on where it was", async () => {
    await r.q.presentVerse(rangeHit(JOHN, 3, 1, 20));
    await r.q.nextVerse();
    await r.q.toggleScreenCover("blank");
    await r.q.toggleScreenCover("blank");
    expect(title()).toBe("John 3:4");
    await r.q.nextVerse();
    expect(title()).toBe("John 3:5");
  });

  it("clearScreen drops the queue, ends the reading, keeps the slide for L and leaves Hold", async () => {
    await r.q.presentVerse(rangeHit(JOHN, 3, 1, 20));
    r.q.setHold(true);
    r.q.enqueueReferences([john(30)], frag());
    await r.q.clearScreen();
    expect(kind()).toBe("logo");
    expect(r.q.state.pending).toEqual([]);
    expect(r.q.state.reading).toBeNull();
    expect(r.q.state.hold).toBe(true);
    expect(lastStatus()).toBe("Screen cleared. Press L to bring the slide back.");
    await r.q.toggleScreenCover("logo");
    expect(title()).toBe("John 3:1-3");
    expect(r.q.state.hold).toBe(true);
  });

  it("a failed show_slide leaves the screen record as it was", async () => {
    await r.q.presentVerse(john(16));
    r.native.failing.add("show_slide");
    await expect(r.q.toggleScreenCover("blank")).rejects.toThrow("show_slide failed");
    expect(title()).toBe("John 3:16");
  });
});

describe("takeDown", () => {
  it.each<[string, Slide | null, Slide]>([
    ["a text slide comes back", { kind: "text", title: "Welcome", body: "Hi", sub: "" }, { kind: "text", title: "Welcome", body: "Hi", sub: "" }],
    ["a blank slide gives the logo", { kind: "blank", title: "", body: "", sub: "" }, { kind: "logo", title: "", body: "", sub: "" }],
    ["nothing gives the logo", null, { kind: "logo", title: "", body: "", sub: "" }],
  ])("%s", async (_name, before, after) => {
    if (before) r.q.setScreenSlide(before);
    await r.q.presentVerse(john(16));
    r.q.setHold(true);
    r.q.enqueueReferences([john(20)], frag());
    // Exactly two minutes is still within the undo window.
    await later(120_000);
    await r.q.takeDown();
    expect(r.q.state.screenSlide).toEqual(after);
    expect(r.q.state.pending).toEqual([]);
    // The verse taken down stays current, whatever came back on screen.
    expect(r.q.state.currentVerse).toEqual(john(16));
    expect(lastStatus()).toBe("Took down John 3:16. It stays off for a minute unless you show it yourself.");
    expect(r.q.state.lastShown).toBeNull();
  });

  it("U again, with no record left, clears the screen to the logo", async () => {
    await r.q.presentVerse(john(16));
    await r.q.takeDown();
    await r.q.takeDown();
    expect(kind()).toBe("logo");
    expect(lastStatus()).toBe("Screen cleared. Press L to bring the slide back.");
  });

  it("after two minutes it clears the screen instead, keeping the verse for L", async () => {
    await r.q.presentVerse(john(15));
    await r.q.presentVerse(john(16));
    await later(120_001);
    await r.q.takeDown();
    expect(kind()).toBe("logo");
    expect(r.q.state.takeDownBlock.size).toBe(0);
    await r.q.toggleScreenCover("logo");
    expect(title()).toBe("John 3:16");
  });

  it("keeps the verse taken down current: next verse steps on from it, previous verse back", async () => {
    await r.q.presentVerse(must(JUDE, 1, 3));
    await r.q.presentVerse(john(16));
    const contexts = r.native.named("set_live_context").length;
    await r.q.takeDown();
    expect(r.q.state.screenSlide).toEqual(verseSlide(must(JUDE, 1, 3)));
    expect(r.q.state.currentVerse).toEqual(john(16));
    // The finder keeps the chapter of the verse taken down.
    expect(r.native.named("set_live_context").length).toBe(contexts);
    await r.q.nextVerse();
    expect(title()).toBe("John 3:17");
    // Taken down again: Jude comes back, and "previous verse" steps from 3:17.
    await r.q.takeDown();
    expect(title()).toBe("Jude 3");
    await r.q.previousVerse();
    expect(title()).toBe("John 3:16");
  });

  it("a verse taken down to the logo can be shown again", async () => {
    await r.q.presentVerse(john(16));
    await r.q.takeDown();
    expect(kind()).toBe("logo");
    await r.q.presentVerse(r.q.state.currentVerse!);
    expect(r.q.state.screenSlide).toEqual(verseSlide(john(16)));
  });

  it("blocks the verse from references for a minute, not from the operator", async () => {
    await r.q.presentVerse(john(16));
    await r.q.takeDown();
    await later(59_999);
    r.q.enqueueReferences([john(16)], frag());
    expect(r.q.state.pending).toEqual([]);
    await r.q.presentVerse(john(16));
    expect(title()).toBe("John 3:16");
    await r.q.presentVerse(john(1));
    await later(1);
    r.q.enqueueReferences([john(16)], frag());
    await tick();
    expect(title()).toBe("John 3:16");
  });
});

describe("followReading", () => {
  const stems = (v: number) => john(v).text.replace(".", "");

  async function reading() {
    r.set.segment = { seg: 4, text: "" };
    await r.q.presentVerse(rangeHit(JOHN, 3, 16, 20));
    expect(r.q.state.reading?.slides.map((s) => s.label)).toEqual(["John 3:16-18", "John 3:19-20"]);
  }

  it("moves on when the reader has read the slide, and marks the navigation", async () => {
    await reading();
    await r.q.followReading(`${stems(16)} ${stems(17)}`, 4);
    expect(title()).toBe("John 3:16-18");
    await r.q.followReading(`${stems(16)} ${stems(17)} ${stems(18)}`, 4);
    expect(title()).toBe("John 3:19-20");
    expect(lastStatus()).toBe("Following the reading: John 3:19-20 (2 of 2)");
    expect(r.navigations).toEqual([Date.now()]);
    await r.q.followReading(`${stems(19)} ${stems(20)}`, 4);
    expect(r.native.named("show_verse")).toHaveLength(2);
  });

  it("ignores the words of the segment spoken before the slide went up", async () => {
    r.set.segment = { seg: 4, text: `${stems(16)} ${stems(17)} ${stems(18)}` };
    await r.q.presentVerse(rangeHit(JOHN, 3, 16, 20));
    await r.q.followReading(`${stems(16)} ${stems(17)} ${stems(18)}`, 4);
    expect(title()).toBe("John 3:16-18");
    await r.q.followReading(`${stems(16)} ${stems(17)} ${stems(18)}`, 5);
    expect(title()).toBe("John 3:19-20");
  });

  it("counts the words that the pipeline gathered from final fragments", async () => {
    await reading();
    r.q.state.readingFollow.words = `${stems(16)} ${stems(17)}`.split(" ");
    await r.q.followReading(stems(18), 5);
    expect(title()).toBe("John 3:19-20");
  });

  it("does nothing under Hold, and never advances twice at once", async () => {
    await reading();
    const heard = `${stems(16)} ${stems(17)} ${stems(18)}`;
    r.q.setHold(true);
    await r.q.followReading(heard, 5);
    expect(title()).toBe("John 3:16-18");
    r.q.setHold(false);
    r.native.holding = true;
    const first = r.q.followReading(heard, 5);
    await r.q.followReading(heard, 5);
    expect(r.native.held.filter((h) => h.name === "show_verse")).toHaveLength(1);
    for (const h of r.native.held) h.release();
    await first;
    expect(r.q.state.readingFollow.busy).toBe(false);
  });

  it("writes a failure to the developer console and clears the busy mark", async () => {
    await reading();
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    r.native.failing.add("show_verse");
    await r.q.followReading(`${stems(16)} ${stems(17)} ${stems(18)}`, 5);
    expect(err).toHaveBeenCalled();
    expect(r.q.state.readingFollow.busy).toBe(false);
    err.mockRestore();
  });
});

describe("typed lookups", () => {
  it("lists what the box finds, shows the chosen one and empties with the box", async () => {
    await r.q.findVerse("john 3 16");
    expect(r.q.state.findText).toBe("john 3 16");
    expect(r.q.state.findResults).toEqual([john(16)]);
    expect(r.native.named("lookup")[0].args).toEqual({ input: "john 3 16", translation: "kjv" });
    await r.q.showFoundVerse(r.q.state.findResults[0]);
    expect(title()).toBe("John 3:16");
    expect(r.notes.shown[0][2]).toBe("");
    await r.q.findVerse("  ");
    expect(r.q.state.findResults).toEqual([]);
  });

  it("a slow answer to an older text does not replace a newer one", async () => {
    r.native.holding = true;
    const older = r.q.findVerse("john 3 1");
    const newer = r.q.findVerse("john 3 16");
    r.native.held[1].release();
    await newer;
    r.native.held[0].release();
    await older;
    expect(r.q.state.findResults).toEqual([john(16)]);
  });

  it("a failed lookup leaves the results as they were", async () => {
    await r.q.findVerse("john 3 16");
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    r.native.failing.add("lookup");
    await r.q.findVerse("john 3 17");
    expect(r.q.state.findResults).toEqual([john(16)]);
    expect(err).toHaveBeenCalled();
    err.mockRestore();
  });

  it("the translation chosen goes with every lookup; the screen does not change", async () => {
    r.q.setTranslation("web");
    await r.q.findVerse("john 3 16");
    expect(r.native.named("lookup")[0].args.translation).toBe("web");
    expect(r.native.named("show_verse")).toEqual([]);
  });

  it("showVerseByLabel takes the oldest recent entry, else the live lookup", async () => {
    const older = { ...john(16), text: "older" };
    await r.q.presentVerse(older);
    await r.q.presentVerse(john(1));
    await r.q.presentVerse(john(16));
    await r.q.showVerseByLabel("John 3:16");
    expect(r.q.state.screenSlide?.body).toBe("older");
    expect(r.native.named("lookup_live")).toEqual([]);
    await r.q.showVerseByLabel("Jude 4");
    expect(title()).toBe("Jude 4");
    expect(r.native.named("lookup_live")[0].args).toEqual({ input: "Jude 4", translation: "kjv", commit: false });
    r.native.failing.add("lookup_live");
    await r.q.showVerseByLabel("Jude 9");
    expect(title()).toBe("Jude 4");
  });
});

describe("quoteBarPercent", () => {
  const item = (kind: "ref" | "quote"): PendingVerse => ({
    id: 1,
    label: "John 3:16",
    hit: john(16),
    trigger: "",
    kind,
    fireAt: 10_600,
    status: "pending",
  });
  it.each<["ref" | "quote", number, number]>([
    ["quote", 9_000, 0],
    ["quote", 10_000, 0],
    ["quote", 10_150, 25],
    ["quote", 10_300, 50],
    ["quote", 10_600, 100],
    ["quote", 20_000, 100],
    ["ref", 0, 100],
  ])("%s at %d is %d %%", (k, now, percent) => {
    expect(quoteBarPercent(item(k), now)).toBe(percent);
  });
});

describe("a reference that is due at once", () => {
  it("goes out as soon as it is queued, without waiting for the loop period", async () => {
    r.q.enqueueReferences([john(16), john(18)], frag("john three sixteen and eighteen"));
    expect(r.q.state.pending.map((p) => p.label)).toEqual(["John 3:16", "John 3:18"]);
    await settle();
    expect(r.q.state.pending).toEqual([]);
    expect(title()).toBe("John 3:18");
    expect(r.q.state.recentVerses.map((e) => e.label)).toEqual(["John 3:16", "John 3:18"]);
  });

  it("waits while Hold is on, and does nothing while the loop is stopped", async () => {
    r.q.setHold(true);
    r.q.enqueueReferences([john(16)], frag("john three sixteen"));
    await settle();
    expect(r.q.state.pending.map((p) => p.label)).toEqual(["John 3:16"]);
    r.q.setHold(false);
    r.q.stop();
    r.q.enqueueReferences([john(17)], frag("john three seventeen"));
    await later(1000);
    expect(r.q.state.pending.map((p) => p.label)).toEqual(["John 3:17"]);
  });
});
