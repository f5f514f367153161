import { describe, expect, it } from "vitest";
import type { PackMode } from "../../lib/verses";
import type { TranslationInfo, VerseHit } from "../../shared/types";
import type { CallFn } from "../seams";
import type { LiveState, ReadingState } from "./types";
import {
  createVoiceCommands,
  findLoadedTranslation,
  findTranslationRequest,
  findWakeWord,
  isClearScreenPhrase,
  normalForm,
  NOT_LOADED_SUFFIX,
  parseSpokenNumber,
  TRANSLATION_TABLE,
  translationWords,
  type VoiceQueue,
  WAKE_FORMS,
} from "./voice";
import { numberedCommands } from "./numberedBooks.fixture";

const JOHN = 42;
// Verses per chapter of John in the fake library.
const JOHN_CHAPTERS = [51, 25, 36, 54, 47, 71];
const NAMES: Record<string, string> = {
  kjv: "King James Version",
  niv: "New International Version",
  web: "World English Bible",
};

function verse(chapter: number, v: number, translation = "kjv", end: number | null = null): VerseHit {
  return {
    label: end === null ? `John ${chapter}:${v}` : `John ${chapter}:${v}-${end}`,
    text: `${translation} text of ${chapter}:${v}${end === null ? "" : `-${end}`}`,
    translation: NAMES[translation] ?? translation,
    reference: { book: JOHN, chapter, verse: v, end_verse: end },
  };
}

const john316 = verse(3, 16);

function info(id: string, name: string): TranslationInfo {
  return { id, name, abbrev: id.toUpperCase(), edition: "", copyright: "", bundled: false };
}

const LOADED = [info("kjv", NAMES.kjv), info("web", NAMES.web), info("niv", NAMES.niv)];

interface CallRecord {
  name: string;
  args: Record<string, unknown>;
}

interface HarnessOptions {
  current?: VerseHit | null;
  shownAt?: number;
  translations?: TranslationInfo[];
  lookup?: (input: string) => VerseHit[];
  perSlide?: PackMode;
}

// A recorder of the verse queue's operations, a fake command call that
// answers from a small library of John, and a clock the test moves.
function harness(opts: HarnessOptions = {}) {
  let clock = 100_000;
  const ops: string[] = [];
  const statuses: string[] = [];
  const calls: CallRecord[] = [];
  const state: LiveState = {
    pending: [],
    reading: null,
    screenSlide: null,
    currentVerse: opts.current === undefined ? john316 : opts.current,
    verseShownAt: opts.shownAt ?? clock,
    hold: false,
    coveredSlide: null,
    lastShown: null,
    lastSwap: null,
    repeatBlock: new Map(),
    takeDownBlock: new Map(),
    recentVerses: [],
    sessionVerseLog: [],
    readingFollow: { words: [], skipSeg: -1, skipCount: 0, busy: false },
    translations: opts.translations ?? LOADED,
    currentTranslation: "kjv",
    findText: "",
    findResults: [],
  };
  const record = (op: string) => {
    ops.push(op);
    return Promise.resolve();
  };
  const queue: VoiceQueue = {
    state,
    presentVerse: (hit, trigger) => record(`presentVerse ${hit.label}${trigger === undefined ? "" : ` [${trigger}]`}`),
    showReadingSlide: (i) => record(`showReadingSlide ${i}`),
    clearScreen: () => record("clearScreen"),
    takeDown: () => record("takeDown"),
    toggleScreenCover: (kind) => record(`toggleScreenCover ${kind}`),
    nextVerse: () => record("nextVerse"),
    previousVerse: () => record("previousVerse"),
    jumpTo: (c, v, action) => record(`jumpTo ${c}:${v} ${action}`),
    endReading: () => {
      ops.push("endReading");
      state.reading = null;
    },
    setTranslation: (id) => {
      ops.push(`setTranslation ${id}`);
      state.currentTranslation = id;
    },
  };
  // Each call may be held back until the test releases it.
  let gate: Promise<void> | null = null;
  const answer = (name: string, a: Record<string, unknown>): unknown => {
    const t = typeof a.translation === "string" ? a.translation : "kjv";
    const count = JOHN_CHAPTERS[Number(a.chapter) - 1] ?? 0;
    switch (name) {
      case "lookup_live":
        return (opts.lookup ?? (() => []))(String(a.input));
      case "verse_at":
        return Number(a.verse) >= 1 && Number(a.verse) <= count ? verse(Number(a.chapter), Number(a.verse), t) : null;
      case "verse_range": {
        const from = Number(a.from);
        const to = Number(a.to) > from && Number(a.to) <= count ? Number(a.to) : from;
        if (from < 1 || from > count) return [];
        return Array.from({ length: to - from + 1 }, (_, i) => verse(Number(a.chapter), from + i, t));
      }
      default:
        throw new Error(`unexpected command ${name}`);
    }
  };
  const fails = new Set<string>();
  const call = (async (name: string, args?: Record<string, unknown>) => {
    const a = args ?? {};
    calls.push({ name, args: a });
    if (gate) await gate;
    if (fails.has(name)) throw "no bible";
    return answer(name, a);
  }) as CallFn;
  const pipeline = { wakeHandledSeg: -1 };
  let perSlide: PackMode = opts.perSlide ?? 2;
  const voice = createVoiceCommands({
    call,
    now: () => clock,
    setStatus: (t) => statuses.push(t),
    queue,
    pipeline,
    settings: () => ({ versesPerSlide: perSlide }),
  });
  return {
    voice,
    state,
    ops,
    statuses,
    calls,
    pipeline,
    fails,
    advance(ms: number) {
      clock += ms;
    },
    now: () => clock,
    setPerSlide(m: PackMode) {
      perSlide = m;
    },
    hold(): () => void {
      let release = () => {};
      gate = new Promise((r) => (release = r));
      return () => {
        gate = null;
        release();
      };
    },
  };
}

// Lets every answered command and the steps after it run.
const settle = () => new Promise((r) => setTimeout(r, 0));

describe("normalForm", () => {
  it.each([
    ["KVR, John 3:16!", "kvr john 3 16"],
    ["  Next   verse.\tplease ", "next verse please"],
    ["It's Ésaïe", "it s sa e"],
    ["", ""],
  ])("%j → %j", (text, want) => expect(normalForm(text)).toBe(want));
});

describe("findWakeWord", () => {
  // What recognisers print for the spoken letters, and the command after them.
  it.each<[string, string | null]>([
    ["kvr", ""],
    ["KVR.", ""],
    ["KVR, John 3:16", "john 3 16"],
    ["k v r next verse", "next verse"],
    ["K. V. R. clear the screen", "clear the screen"],
    ["kv r take it down", "take it down"],
    ["k vr undo", "undo"],
    ["kay v r go back", "go back"],
    ["Kay VR, blackout.", "blackout"],
    ["kayvr john three sixteen", "john three sixteen"],
    ["kvrs show john 3 16", "show john 3 16"],
    ["kvree next", "next"],
    ["um so kvr show john three sixteen please", "show john three sixteen please"],
    // The command is read from the words as spoken: joining letters only
    // serves to find the wake word.
    ["kvr go to v 4", "go to v 4"],
    ["kvr show me 1 John 4:8", "show me 1 john 4 8"],
    ["k vr 2 kings 5 2", "2 kings 5 2"],
    ["kay v r a psalm", "a psalm"],
    // A word of one or two letters before spelled letters takes the first
    // of them: "so k v r" reads "sok vr", which is no wake word.
    ["so k v r go back", null],
    ["um k v r next", null],
    ["so kvr go back", "go back"],
    // Ordinary speech.
    ["kevin read verse three", null],
    ["the kvrx number", null],
    ["okay v r", null],
    ["k v", null],
    ["we need to take down the walls", null],
    ["", null],
  ])("%j → %j", (text, rest) => {
    expect(findWakeWord(text)?.rest ?? null).toBe(rest);
  });

  it("finds the earliest occurrence and says where it is", () => {
    expect(findWakeWord("so kvr next kvr back")).toEqual({ index: 3, rest: "next kvr back" });
  });

  // The wake word as recognisers print it: every accepted form, and the
  // letters spoken apart, with and without stops.
  const spellings = [...WAKE_FORMS, "k v r", "K. V. R.", "Kay V R,", "kay v r"];

  it("hands on a numbered book exactly as spoken, after every spelling of the wake word", () => {
    const wrong: string[] = [];
    for (const wake of spellings) {
      for (const c of numberedCommands()) {
        const got = findWakeWord(`${wake} ${c.said}`)?.rest ?? null;
        if (got !== c.normal) wrong.push(`${wake} ${c.said} → ${String(got)}`);
      }
    }
    expect(wrong).toEqual([]);
  });

  it("finds every spelling of the wake word on its own and before a bare book number", () => {
    for (const wake of spellings) {
      expect(findWakeWord(wake)?.rest).toBe("");
      expect(findWakeWord(`${wake} 1`)?.rest).toBe("1");
    }
  });
});

describe("isClearScreenPhrase", () => {
  it.each<[string, boolean]>([
    ["clear the screen", true],
    ["can you wipe the board please", true],
    ["blank display", true],
    ["clean this projector", true],
    ["take it down", true],
    ["take the verse off", true],
    ["blank it", true],
    ["clear that", true],
    ["we need to take down the walls", false],
    ["the screen is clear", false],
    ["clearly the slide is wrong", false],
    ["take it up", false],
    // Ordinary speech that the phrase table matches: it clears the screen.
    ["it is clear that god loves you", true],
    ["let me clear that up for you", true],
  ])("%j → %s", (normal, want) => expect(isClearScreenPhrase(normal)).toBe(want));
});

describe("parseSpokenNumber", () => {
  it.each<[string, number | null]>([
    ["one hundred and nineteen", 119],
    ["a hundred", 100],
    ["twenty one", 21],
    ["three twenty", 3],
    ["for", 4],
    ["to", 2],
    ["too", 2],
    ["seven", 7],
    ["third", 3],
    ["hundred", 100],
    ["two hundred and five", 205],
    ["nineteen hundred", 1900],
    ["ten five", 15],
    ["twenty one and", 21],
    ["twelve please", 12],
    ["16", 16],
    ["007 things", 7],
    ["0", null],
    ["zero", null],
    ["1234", null],
    ["and", null],
    ["a", null],
    ["please twelve", null],
    ["", null],
  ])("%j → %s", (text, want) => expect(parseSpokenNumber(text)).toBe(want));
});

describe("runWakeCommand", () => {
  const john317 = verse(3, 17);
  const chapterOnly: VerseHit = { ...verse(3, 1), label: "John 3", reference: { book: JOHN, chapter: 3, verse: null, end_verse: null } };
  const lookup = (input: string): VerseHit[] => {
    if (input === "john 3 17" || input === "john three seventeen") return [john317];
    if (input === "john 3 and john 3 17") return [chapterOnly, john317];
    if (input === "john 3") return [chapterOnly];
    return [];
  };

  it.each<[string, string[]]>([
    ["kvr", ["takeDown"]],
    ["kvr clear the screen", ["clearScreen"]],
    ["kvr take it down", ["clearScreen"]],
    ["kvr logo", ["clearScreen"]],
    ["kvr off please", ["clearScreen"]],
    ["kvr down", ["clearScreen"]],
    ["kvr blackout", ["toggleScreenCover blank"]],
    ["k v r black out please", ["toggleScreenCover blank"]],
    ["kvr wrong", ["takeDown"]],
    ["kvr no", ["takeDown"]],
    ["kvr not that one", ["takeDown"]],
    ["kvr undo", ["takeDown"]],
    // Begins with "back": taken down, not a step back.
    ["kvr back one", ["takeDown"]],
    ["kvr go back", ["previousVerse"]],
    ["kvr next verse", ["nextVerse"]],
    ["kvr go to verse twenty", ["jumpTo 3:20 jump to a verse"]],
    ["KVR, John 3:17", ["endReading", "presentVerse John 3:17 []"]],
    ["kvr john three seventeen", ["endReading", "presentVerse John 3:17 []"]],
    // Chapter-only hits do not count; the first verse does.
    ["kvr john 3 and john 3 17", ["endReading", "presentVerse John 3:17 []"]],
    ["kvr john 3", ["takeDown"]],
    ["kvr banana bread", ["takeDown"]],
  ])("%j → %j", async (text, want) => {
    const h = harness({ lookup });
    const wake = findWakeWord(text);
    expect(wake).not.toBeNull();
    await h.voice.runWakeCommand(wake!.rest, 7);
    await settle();
    expect(h.ops).toEqual(want);
    expect(h.pipeline.wakeHandledSeg).toBe(7);
  });

  it("shows the exact verse of a numbered book, whatever the lead-in", async () => {
    const cases = numberedCommands();
    // The finder knows each command only as spoken.
    const hits = new Map<string, VerseHit>(
      cases.map((c, i) => [
        c.normal,
        {
          label: c.book.label,
          text: `text of ${c.book.label}`,
          translation: NAMES.kjv,
          reference: { book: 100 + i, chapter: c.book.chapter, verse: c.book.verse, end_verse: null },
        },
      ]),
    );
    const lookupSpoken = (input: string) => {
      const hit = hits.get(input);
      return hit ? [hit] : [];
    };
    const got: string[] = [];
    for (const c of cases) {
      const h = harness({ lookup: lookupSpoken });
      const wake = findWakeWord(`kvr ${c.said}`);
      await h.voice.runWakeCommand(wake?.rest ?? "", 4);
      await settle();
      got.push(`${c.said} → ${h.ops.join(", ")}`);
    }
    expect(got).toEqual(cases.map((c) => `${c.said} → endReading, presentVerse ${c.book.label} []`));
  });

  it("looks the command up committed, in the current translation, and lifts the take-down block", async () => {
    const h = harness({ lookup });
    h.state.currentTranslation = "web";
    h.state.takeDownBlock.set("John 3:17", h.now());
    h.state.hold = true;
    await h.voice.runWakeCommand("john 3 17", 3);
    expect(h.calls).toEqual([{ name: "lookup_live", args: { input: "john 3 17", translation: "web", commit: true } }]);
    expect(h.state.takeDownBlock.has("John 3:17")).toBe(false);
    expect(h.ops).toEqual(["endReading", "presentVerse John 3:17 []"]);
  });

  it("takes down when the look-up fails", async () => {
    const h = harness({ lookup });
    h.fails.add("lookup_live");
    await h.voice.runWakeCommand("john 3 17", 1);
    expect(h.ops).toEqual(["takeDown"]);
  });

  it("navigates at once even right after another step", async () => {
    const h = harness();
    expect(h.voice.tryVoiceNavigation("next verse")).toBe(true);
    h.advance(100);
    await h.voice.runWakeCommand("next verse", 2);
    expect(h.ops).toEqual(["nextVerse", "nextVerse"]);
    // And the wake-word step counts as the last navigation.
    h.advance(100);
    expect(h.voice.tryVoiceNavigation("next verse")).toBe(true);
    expect(h.ops).toEqual(["nextVerse", "nextVerse"]);
  });

  it("switches translation at once even right after another request", async () => {
    const h = harness();
    h.voice.tryVoiceNavigation("use the esv");
    h.advance(200);
    await h.voice.runWakeCommand("use the niv", 5);
    expect(h.state.currentTranslation).toBe("niv");
  });

  it("switches translation on request and leaves the screen up when no verse is named", async () => {
    const h = harness({ lookup });
    await h.voice.runWakeCommand("switch to the niv", 4);
    await settle();
    expect(h.ops).toEqual(["setTranslation niv", "endReading", "presentVerse John 3:16"]);
    expect(h.statuses).toEqual(["Translation: New International Version"]);
  });

  it("switches translation and shows a verse named with it", async () => {
    const h = harness({ lookup: (input) => (input === "john 3 17 read in the niv" ? [verse(3, 17, "niv")] : []) });
    h.state.currentVerse = null;
    await h.voice.runWakeCommand("john 3 17 read in the niv", 4);
    await settle();
    expect(h.ops).toEqual(["setTranslation niv", "endReading", "presentVerse John 3:17 []"]);
  });
});

describe("tryVoiceNavigation", () => {
  // Text → what the queue was asked to do; [] with taken true means swallowed.
  it.each<[string, boolean, string[]]>([
    ["go to chapter five", true, ["jumpTo 5:1 jump to a chapter"]],
    ["um jump to chapter twenty one verse three", true, ["jumpTo 21:3 jump to a chapter"]],
    ["turn back to chapter 4 v 2", true, ["jumpTo 4:2 jump to a chapter"]],
    ["skip to chapter six versus ten", true, ["jumpTo 6:10 jump to a chapter"]],
    ["go to chapter three of john", false, []],
    ["go to chapter three and read it", false, []],
    ["go to verse twenty one", true, ["jumpTo 3:21 jump to a verse"]],
    ["okay let us fast forward to verse 30 now", true, ["jumpTo 3:30 jump to a verse"]],
    ["move to v seven", true, ["jumpTo 3:7 jump to a verse"]],
    ["go to verse banana", false, []],
    ["next chapter", true, ["jumpTo 4:1 move to the next chapter"]],
    ["the following chapter", true, ["jumpTo 4:1 move to the next chapter"]],
    ["previous chapter", true, ["jumpTo 2:1 go back a chapter"]],
    ["next chapter of romans", false, []],
    ["next", true, ["nextVerse"]],
    ["okay next please", true, ["nextVerse"]],
    ["and next one", true, ["nextVerse"]],
    ["Next verse.", true, ["nextVerse"]],
    ["um next slide", true, ["nextVerse"]],
    ["keep going", true, ["nextVerse"]],
    ["previous verse", true, ["previousVerse"]],
    ["go back", true, ["previousVerse"]],
    ["back one", true, ["previousVerse"]],
    ["last verse please", true, ["previousVerse"]],
    ["previous slide", true, ["previousVerse"]],
    ["show the verse again", true, ["presentVerse John 3:16"]],
    ["put it back up", true, ["presentVerse John 3:16"]],
    ["can you show that verse again", true, ["presentVerse John 3:16"]],
    ["put the verse back", true, ["presentVerse John 3:16"]],
    ["show the verse about love", true, ["presentVerse John 3:16"]],
    ["show the verse again from chapter two", false, []],
    ["show the verse 5", false, []],
    // Numbers and verse words of its own keep a sentence out of rows 6–8.
    ["the next verse says 5", false, []],
    ["the next verse says that verse four is key", false, []],
    ["next time you read chapter two", false, []],
    ["we need to take down the walls", false, []],
    ["next time", false, []],
    ["the next day they went on", false, []],
    // Ordinary speech that the phrase table matches: it navigates.
    ["in the last chapter paul said", true, ["jumpTo 2:1 go back a chapter"]],
    ["we must keep going in faith", true, ["nextVerse"]],
    ["we need to go back to god", true, ["previousVerse"]],
    ["the next verses tell us more", true, ["nextVerse"]],
    ["let me say it one more time", true, ["presentVerse John 3:16"]],
  ])("%j → taken %s, %j", async (text, taken, want) => {
    const h = harness();
    expect(h.voice.tryVoiceNavigation(text)).toBe(taken);
    await settle();
    expect(h.ops).toEqual(want);
  });

  it("says what it re-shows", async () => {
    const h = harness();
    h.voice.tryVoiceNavigation("show it again");
    await settle();
    expect(h.statuses).toEqual(["Re-showing John 3:16"]);
  });

  it("holds the previous chapter at 1", async () => {
    const h = harness({ current: verse(1, 5) });
    h.voice.tryVoiceNavigation("last chapter");
    await settle();
    expect(h.ops).toEqual(["jumpTo 1:1 go back a chapter"]);
  });

  it.each<[string, boolean, string[]]>([
    // Jumps need a verse on screen; stepping is the queue's to refuse.
    ["go to verse five", false, []],
    ["next chapter", false, []],
    ["next verse", true, ["nextVerse"]],
    ["show it again", true, []],
  ])("without a verse: %j → taken %s, %j", async (text, taken, want) => {
    const h = harness({ current: null });
    expect(h.voice.tryVoiceNavigation(text)).toBe(taken);
    await settle();
    expect(h.ops).toEqual(want);
  });

  it("spaces steps by 1,200 ms and swallows the ones in between", () => {
    const h = harness();
    expect(h.voice.tryVoiceNavigation("next verse")).toBe(true);
    h.advance(1_199);
    expect(h.voice.tryVoiceNavigation("next verse")).toBe(true);
    expect(h.ops).toEqual(["nextVerse"]);
    h.advance(1);
    expect(h.voice.tryVoiceNavigation("next verse")).toBe(true);
    expect(h.ops).toEqual(["nextVerse", "nextVerse"]);
  });

  it("does not step again right after the reading follower did", () => {
    const h = harness();
    h.voice.markNavigation(h.now());
    h.advance(800);
    expect(h.voice.tryVoiceNavigation("next verse")).toBe(true);
    expect(h.ops).toEqual([]);
  });

  it("waits 2,000 ms before showing the verse again", async () => {
    const h = harness();
    h.voice.tryVoiceNavigation("go back");
    h.advance(1_999);
    expect(h.voice.tryVoiceNavigation("show it again")).toBe(true);
    h.advance(1);
    expect(h.voice.tryVoiceNavigation("show it again")).toBe(true);
    await settle();
    expect(h.ops).toEqual(["previousVerse", "presentVerse John 3:16"]);
  });
});

describe("tryCorrection", () => {
  // Within 30 s of John 3:16: text → verse asked for, or not a correction.
  it.each<[string, [number, number] | null]>([
    ["sorry verse 18", [3, 18]],
    ["it was verse 18", [3, 18]],
    ["chapter 4", [4, 16]],
    ["verse 18", [3, 18]],
    ["I mean chapter 5, verse 2", [5, 2]],
    ["no no it is verse 20 not verse 19", [3, 19]],
    ["oops wait verse 3", [3, 3]],
    ["sorry verse eighteen", null],
    ["in verse 18 we read", null],
    ["the next chapter", null],
    ["chapter 1234", null],
    // A marker anywhere makes a correction, also in ordinary speech.
    ["actually in chapter 5 paul says", [5, 16]],
  ])("%j → %j", async (text, want) => {
    const h = harness();
    expect(h.voice.tryCorrection(text)).toBe(want !== null);
    await settle();
    if (want === null) {
      expect(h.calls).toEqual([]);
      return;
    }
    const [chapter, v] = want;
    expect(h.calls).toEqual([{ name: "verse_at", args: { book: JOHN, chapter, verse: v, translation: "kjv" } }]);
    expect(h.ops).toEqual(["endReading", `presentVerse John ${chapter}:${v}`]);
    expect(h.statuses).toEqual([`Corrected to John ${chapter}:${v}`]);
  });

  it("asks in the current translation", async () => {
    const h = harness();
    h.state.currentTranslation = "web";
    h.voice.tryCorrection("sorry verse 18");
    await settle();
    expect(h.calls[0].args.translation).toBe("web");
  });

  it("applies for 30 s after the verse went up", () => {
    const h = harness({ shownAt: 100_000 });
    h.advance(30_000);
    expect(h.voice.tryCorrection("chapter 4")).toBe(true);
    h.advance(1);
    expect(h.voice.tryCorrection("sorry verse 18")).toBe(false);
    expect(h.voice.tryCorrection("it was verse 18")).toBe(false);
  });

  it("needs a verse with a reference", () => {
    expect(harness({ current: null }).voice.tryCorrection("sorry verse 18")).toBe(false);
    const noRef = { ...john316, reference: null };
    expect(harness({ current: noRef }).voice.tryCorrection("sorry verse 18")).toBe(false);
  });

  it("starts a chapter-only reference at verse 1", async () => {
    const h = harness({ current: { ...verse(3, 1), label: "John 3", reference: { book: JOHN, chapter: 3, verse: null, end_verse: null } } });
    h.voice.tryCorrection("chapter 4");
    await settle();
    expect(h.calls[0].args).toMatchObject({ chapter: 4, verse: 1 });
  });

  it("says so when the corrected verse does not exist, and takes the text", async () => {
    const h = harness();
    expect(h.voice.tryCorrection("sorry verse 99")).toBe(true);
    await settle();
    expect(h.ops).toEqual([]);
    expect(h.statuses).toEqual(["That correction is out of range."]);
  });
});

describe("translation requests", () => {
  it.each<[string, string[]]>([
    ["the n i v", ["the", "niv"]],
    ["a k j v", ["a", "kjv"]],
    ["n k j v", ["nkjv"]],
    ["x y z", ["xyz"]],
    ["It's the E.S.V.", ["its", "the", "esv"]],
    ["i read it", ["i", "read", "it"]],
  ])("letters of %j → %j", (text, want) => expect(translationWords(text)).toEqual(want));

  it.each<[string, string | null]>([
    ["read it in the new king james", "nkjv"],
    ["the n i v", "niv"],
    ["a k j v", "kjv"],
    ["king james", "kjv"],
    ["switch to the English Standard Version", "esv"],
    ["can we see that in the message bible", "msg"],
    ["the world english bible please", "web"],
    ["read the new international readers version", "nirv"],
    ["show me the authorized version", "kjv"],
    ["give me the good news translation", "gnt"],
    ["when king james commissioned the translators in sixteen eleven", null],
    // The first form found decides, even when a later one would be a request.
    ["the new american standard is fine but read king james", null],
    // Ordinary speech that the table reads as a request.
    ["the king james version is what my grandmother read", "kjv"],
    ["jesus will give new living water to all", "nlt"],
    ["what a lovely day", null],
  ])("%j → %s", (text, code) => expect(findTranslationRequest(text)?.code ?? null).toBe(code));

  const row = (code: string) => TRANSLATION_TABLE.find((r) => r.code === code)!;

  it.each<[string, TranslationInfo[], string | undefined]>([
    ["kjv", LOADED, "kjv"],
    ["niv", [info("niv84", "NIV (1984)")], "niv84"],
    ["nkjv", [info("x1", "New King James Version")], "x1"],
    ["kjv", [info("x1", "New King James Version")], undefined],
    ["asv", [info("x2", "New American Standard Bible")], undefined],
    ["esv", [info("esv2016", "The English Standard Version 2016")], "esv2016"],
    ["bsb", [info("BSB", "Something")], "BSB"],
    ["amp", LOADED, undefined],
  ])("row %s among loaded → %s", (code, loaded, want) => {
    expect(findLoadedTranslation(row(code), loaded)?.id).toBe(want);
  });

  it("names a translation that is not loaded and leaves the text to the other steps", async () => {
    const h = harness();
    expect(h.voice.tryVoiceNavigation("read it in the new king james")).toBe(false);
    await settle();
    expect(h.statuses).toEqual([`New King James Version${NOT_LOADED_SUFFIX}`]);
    expect(h.statuses[0]).toBe(
      "New King James Version is not loaded. Import it on the Bibles page; copyrighted translations cannot ship with the app.",
    );
    expect(h.ops).toEqual([]);
  });

  it("switches and shows the verse on screen in the new translation", async () => {
    const h = harness();
    expect(h.voice.tryVoiceNavigation("show it in the n i v")).toBe(false);
    await settle();
    expect(h.state.currentTranslation).toBe("niv");
    expect(h.statuses).toEqual(["Translation: New International Version"]);
    expect(h.calls).toEqual([{ name: "verse_at", args: { book: JOHN, chapter: 3, verse: 16, translation: "niv" } }]);
    expect(h.ops).toEqual(["setTranslation niv", "endReading", "presentVerse John 3:16"]);
  });

  it("does nothing for the translation already current", async () => {
    const h = harness();
    h.voice.tryVoiceNavigation("read it in the king james version");
    await settle();
    expect(h.ops).toEqual([]);
    expect(h.statuses).toEqual([]);
  });

  it("acts on one request in 1,500 ms, counting not-loaded ones", () => {
    const h = harness();
    h.voice.tryVoiceNavigation("use the esv");
    h.advance(1_499);
    h.voice.tryVoiceNavigation("use the niv");
    expect(h.state.currentTranslation).toBe("kjv");
    h.advance(1);
    h.voice.tryVoiceNavigation("use the niv");
    expect(h.state.currentTranslation).toBe("niv");
    expect(h.statuses).toEqual([`English Standard Version${NOT_LOADED_SUFFIX}`, "Translation: New International Version"]);
  });

  it("lets the rest of the text still step", async () => {
    const h = harness();
    expect(h.voice.tryVoiceNavigation("next verse in the niv please")).toBe(true);
    await settle();
    expect(h.ops[0]).toBe("setTranslation niv");
    expect(h.ops).toContain("nextVerse");
  });

  function reading(idx: number): ReadingState {
    // John 3:1-8 at two verses a slide.
    const slides = [1, 3, 5, 7].map((v) => verse(3, v, "kjv", v + 1));
    return { slides, idx };
  }

  it.each<[PackMode, number, number]>([
    [2, 2, 2],
    // Four a slide: two slides, so slide 3 becomes the last one.
    [4, 2, 1],
  ])("re-packs a reading at %s a slide on slide %s and shows slide %s", async (perSlide, idx, shown) => {
    const h = harness();
    h.state.reading = reading(idx);
    h.state.currentVerse = h.state.reading.slides[idx];
    h.setPerSlide(perSlide);
    await h.voice.switchTranslation("niv", "New International Version");
    expect(h.calls).toEqual([
      { name: "verse_range", args: { book: JOHN, chapter: 3, from: 1, to: 8, translation: "niv" } },
    ]);
    expect(h.state.reading?.idx).toBe(shown);
    expect(h.state.reading?.slides.map((s) => s.label)).toEqual(
      perSlide === 2 ? ["John 3:1-2", "John 3:3-4", "John 3:5-6", "John 3:7-8"] : ["John 3:1-4", "John 3:5-8"],
    );
    expect(h.state.reading?.slides[0].translation).toBe("New International Version");
    expect(h.ops).toEqual(["setTranslation niv", `showReadingSlide ${shown}`]);
  });

  it("leaves the screen alone when the reading changed while it asked", async () => {
    const h = harness();
    const before = reading(1);
    h.state.reading = before;
    const release = h.hold();
    const done = h.voice.switchTranslation("niv", "New International Version");
    h.state.reading = reading(3);
    release();
    await done;
    expect(h.ops).toEqual(["setTranslation niv"]);
    expect(h.state.reading?.idx).toBe(3);
  });

  it("leaves the screen alone when the verse changed while it asked", async () => {
    const h = harness();
    const release = h.hold();
    const done = h.voice.switchTranslation("niv", "New International Version");
    h.state.currentVerse = verse(3, 20);
    release();
    await done;
    expect(h.ops).toEqual(["setTranslation niv"]);
  });

  it("keeps a range on one slide whole", async () => {
    const h = harness({ current: verse(3, 16, "kjv", 18) });
    await h.voice.switchTranslation("niv", "New International Version");
    expect(h.calls).toEqual([
      { name: "verse_range", args: { book: JOHN, chapter: 3, from: 16, to: 18, translation: "niv" } },
    ]);
    expect(h.ops).toEqual(["setTranslation niv", "endReading", "presentVerse John 3:16-18"]);
  });

  it("keeps the new translation when the look-up fails", async () => {
    const h = harness();
    h.fails.add("verse_at");
    await h.voice.switchTranslation("niv", "New International Version");
    expect(h.state.currentTranslation).toBe("niv");
    expect(h.statuses).toEqual(["Translation: New International Version"]);
    expect(h.ops).toEqual(["setTranslation niv"]);
  });
});

// A final fragment through the voice steps in the transcript pipeline's
// order: wake word, clear-screen phrase, then (with Hold off) navigation and
// correction. Phrases as recognisers print them, with filler around them.
describe("a final fragment through the voice steps", () => {
  function finalStep(h: ReturnType<typeof harness>, text: string, hold: boolean): string {
    const wake = h.voice.findWakeWord(text);
    if (wake) {
      void h.voice.runWakeCommand(wake.rest, 9);
      return "wake";
    }
    // The pipeline itself calls clearScreen for a clear-screen phrase.
    if (h.voice.isClearScreenPhrase(h.voice.normalForm(text))) return "clear";
    if (!hold && h.voice.tryVoiceNavigation(text)) return "navigation";
    if (!hold && h.voice.tryCorrection(text)) return "correction";
    return "speech";
  }

  it.each<[string, boolean, string, string[], string[]]>([
    ["um next verse please", false, "navigation", ["nextVerse"], []],
    ["um next verse please", true, "speech", [], []],
    ["uh kvr next verse please", true, "wake", ["nextVerse"], []],
    ["So, KVR, go back.", true, "wake", ["previousVerse"], []],
    ["okay so go to verse twenty one", false, "navigation", ["jumpTo 3:21 jump to a verse"], []],
    ["Kay VR go to verse twenty one", true, "wake", ["jumpTo 3:21 jump to a verse"], []],
    ["uh take it down please", true, "clear", [], []],
    ["kvr", true, "wake", ["takeDown"], []],
    ["uh sorry, verse 18", false, "correction", ["endReading", "presentVerse John 3:18"], ["Corrected to John 3:18"]],
    ["uh sorry, verse 18", true, "speech", [], []],
    ["oh show it again", false, "navigation", ["presentVerse John 3:16"], ["Re-showing John 3:16"]],
    ["and god so loved the world", false, "speech", [], []],
    ["we need to take down the walls", false, "speech", [], []],
    ["next time you read chapter two", false, "speech", [], []],
  ])("%j (hold %s) → %s", async (text, hold, step, ops, statuses) => {
    const h = harness();
    expect(finalStep(h, text, hold)).toBe(step);
    await settle();
    expect(h.ops).toEqual(ops);
    expect(h.statuses).toEqual(statuses);
  });
});
