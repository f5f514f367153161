// Spoken commands of the console: the wake word "kvr" and the command after
// it, navigation said without the wake word ("next verse", "go to verse
// twelve"), spoken corrections of the verse just shown ("sorry, verse 18")
// and requests for another Bible translation ("read it in the NIV"). All of
// it is plain text matching; every action goes through the verse queue's
// operations. No React: the transcript pipeline calls in, tests drive it with
// a recorder queue, a fake command call and their own clock.
import { mergeVerses, packVerses, type PackMode } from "../../lib/verses";
import type { VerseHit } from "../../shared/types";
import type { CallFn, Clock, VoiceSeam } from "../seams";
import type { LiveState } from "./types";

// The part of the verse queue that voice commands act through. The queue
// module's VerseQueue has all of it.
export interface VoiceQueue {
  readonly state: LiveState;
  presentVerse(hit: VerseHit, trigger?: string): Promise<void>;
  showReadingSlide(index: number): Promise<void>;
  clearScreen(): Promise<void>;
  takeDown(): Promise<void>;
  toggleScreenCover(kind: "blank" | "logo"): Promise<void>;
  nextVerse(): Promise<void>;
  previousVerse(): Promise<void>;
  jumpTo(chapter: number, verse: number, action: string): Promise<void>;
  endReading(): void;
  setTranslation(id: string): void;
}

export interface VoiceDeps {
  call: CallFn;
  now: Clock;
  setStatus(text: string): void;
  queue: VoiceQueue;
  // The transcript pipeline's record of the segment whose wake word was acted on.
  pipeline: { wakeHandledSeg: number };
  settings(): { versesPerSlide: PackMode };
}

export interface VoiceCommands extends VoiceSeam {
  runWakeCommand(rest: string, seg: number): Promise<void>;
  findTranslationRequest(text: string): TranslationRow | null;
  switchTranslation(id: string, name: string): Promise<void>;
  // The last navigation time (ms), for the console's own readouts and tests.
  lastNavigation(): number;
}

export const NAVIGATION_WAIT_MS = 1_200;
export const SHOW_AGAIN_WAIT_MS = 2_000;
export const TRANSLATION_WAIT_MS = 1_500;
export const CORRECTION_WINDOW_MS = 30_000;

export const NOT_LOADED_SUFFIX =
  " is not loaded. Import it on the Bibles page; copyrighted translations cannot ship with the app.";

// ---------------------------------------------------------------------------
// Normal form

// Lower case, everything but a–z, 0–9 and the blank made a blank, blanks
// collapsed, trimmed. Every phrase test works on this form.
export function normalForm(text: string): string {
  return text.toLowerCase().replace(/[^a-z0-9 ]/g, " ").replace(/ +/g, " ").trim();
}

function words(normal: string): string[] {
  return normal === "" ? [] : normal.split(" ");
}

// A phrase test on a normal form: the phrase as whole words somewhere in it.
function hasPhrase(normal: string, phrase: string): boolean {
  return ` ${normal} `.includes(` ${phrase} `);
}

// ---------------------------------------------------------------------------
// Wake word

// Spellings that recognisers write for the letter name of K.
const K_NAMES = ["kay", "kaye", "kai", "cay"];
// Letters that recognisers have been seen to write in place of the final R.
// None has been observed yet; the forms below grow with this list.
const R_SUBSTITUTES: string[] = [];

function wakeForms(): string[] {
  const forms = new Set<string>([
    "kvr",
    "kvrs",
    "kvree",
    ...R_SUBSTITUTES.map((r) => `kv${r}`),
    "kv r",
    "k vr",
  ]);
  for (const first of ["k", ...K_NAMES]) {
    forms.add(`${first}vr`);
    forms.add(`${first} vr`);
  }
  for (const name of K_NAMES) {
    for (const v of ["v", " v"]) for (const r of ["r", " r"]) forms.add(`${name}${v}${r}`);
  }
  return [...forms];
}

export const WAKE_FORMS: readonly string[] = wakeForms();

// The text as the wake-word search reads it: normal words, with every
// one-character word joined onto a word before it of one or two letters, so
// that letters spoken apart ("k v r") come out run together ("kvr"). Beside
// the joined text: the spoken words, and where each of them ends in it.
interface WakeText {
  joined: string;
  spoken: string[];
  // Offset in `joined` just past a spoken word → that word's index.
  wordEnds: Map<number, number>;
}

function wakeText(text: string): WakeText {
  const spoken = text.toLowerCase().replace(/[^a-z0-9 ]/g, " ").split(" ").filter((w) => w !== "");
  const out: string[] = [];
  const wordEnds = new Map<number, number>();
  let length = 0;
  spoken.forEach((w, i) => {
    const prev = out.length > 0 ? out[out.length - 1] : "";
    if (w.length === 1 && spoken.length > 1 && /^[a-z]{1,2}$/.test(prev)) {
      out[out.length - 1] = prev + w;
    } else {
      if (out.length > 0) length += 1;
      out.push(w);
    }
    length += w.length;
    wordEnds.set(length, i);
  });
  return { joined: out.join(" "), spoken, wordEnds };
}

export function joinedWakeText(text: string): string {
  return wakeText(text).joined;
}

// The command after the wake word ("" when nothing follows it), with the
// offset of the wake word in the joined text; null without a wake word.
// Joining only serves to recognise the spelled wake word: the command is the
// words as spoken, so "kvr show me 1 john" asks for "show me 1 john", not for
// "show me1 john". For the same reason the wake word may end where a spoken
// word ends inside a joined one ("kay v r 1 john" joins to "kay vr1 john").
export function findWakeWord(text: string): { index: number; rest: string } | null {
  const { joined, spoken, wordEnds } = wakeText(text);
  let best: { index: number; end: number } | null = null;
  for (const form of WAKE_FORMS) {
    let from = 0;
    for (;;) {
      const at = joined.indexOf(form, from);
      if (at < 0) break;
      const end = at + form.length;
      const starts = at === 0 || joined[at - 1] === " ";
      if (starts && wordEnds.has(end)) {
        if (!best || at < best.index || (at === best.index && end > best.end)) best = { index: at, end };
        break;
      }
      from = at + 1;
    }
  }
  if (!best) return null;
  const last = wordEnds.get(best.end) ?? spoken.length - 1;
  return { index: best.index, rest: spoken.slice(last + 1).join(" ") };
}

// ---------------------------------------------------------------------------
// Clear-screen phrases

const CLEAR_PHRASE = new RegExp(
  "(?:^| )(?:" +
    "(?:clear|wipe|clean|blank)(?: (?:the|that|this))? (?:screen|board|slide|projector|display)" +
    "|take (?:it|that|this|the verse) (?:down|off)" +
    "|(?:clear|blank) (?:it|that)" +
    ")(?= |$)",
);

export function isClearScreenPhrase(normal: string): boolean {
  return CLEAR_PHRASE.test(normal);
}

// ---------------------------------------------------------------------------
// Spoken numbers

const UNITS: Record<string, number> = {
  one: 1,
  two: 2,
  to: 2,
  too: 2,
  three: 3,
  four: 4,
  for: 4,
  five: 5,
  six: 6,
  seven: 7,
  eight: 8,
  nine: 9,
  ten: 10,
  eleven: 11,
  twelve: 12,
  thirteen: 13,
  fourteen: 14,
  fifteen: 15,
  sixteen: 16,
  seventeen: 17,
  eighteen: 18,
  nineteen: 19,
  first: 1,
  second: 2,
  third: 3,
};

const TENS: Record<string, number> = {
  twenty: 20,
  thirty: 30,
  forty: 40,
  fifty: 50,
  sixty: 60,
  seventy: 70,
  eighty: 80,
  ninety: 90,
};

const isHundred = (w: string | undefined) => w === "hundred" || w === "hundreds";

// A whole number above 0 from the leading words ("twenty one", "119",
// "a hundred"), or null.
export function parseSpokenNumber(text: string): number | null {
  const ws = words(normalForm(text));
  if (ws.length === 0) return null;
  if (/^\d{1,3}$/.test(ws[0])) {
    const n = Number(ws[0]);
    return n > 0 ? n : null;
  }
  let value = 0;
  let taken = 0;
  for (let i = 0; i < ws.length; i++) {
    const w = ws[i];
    if (isHundred(w)) {
      if (!(taken > 0 || i === 0 || ws[i - 1] === "a")) break;
      value = (value || 1) * 100;
      taken++;
    } else if (w === "a" && isHundred(ws[i + 1])) {
      continue;
    } else if (w === "and" && taken > 0 && i < ws.length - 1) {
      continue;
    } else if (w in TENS && value % 100 === 0) {
      value += TENS[w];
      taken++;
    } else if (w in UNITS && value % 10 === 0) {
      value += UNITS[w];
      taken++;
    } else {
      break;
    }
  }
  return taken > 0 && value > 0 ? value : null;
}

// Whether every word could belong to a spoken number.
function allNumberWords(ws: string[]): boolean {
  return (
    ws.length > 0 &&
    ws.every((w) => /^\d{1,3}$/.test(w) || w in UNITS || w in TENS || isHundred(w) || w === "a" || w === "and")
  );
}

// ---------------------------------------------------------------------------
// Book names

const BOOK_WORDS: ReadonlySet<string> = new Set(
  ("genesis exodus leviticus numbers deuteronomy joshua judges ruth samuel kings chronicles ezra " +
  "nehemiah esther job psalm psalms proverbs ecclesiastes songs isaiah jeremiah lamentations " +
  "ezekiel daniel hosea joel amos obadiah jonah micah nahum habakkuk zephaniah haggai zechariah " +
  "malachi matthew mark luke john acts romans corinthians galatians ephesians philippians " +
  "colossians thessalonians timothy titus philemon hebrews james peter jude revelation revelations").split(" "),
);

export function namesBook(normal: string): boolean {
  return words(normal).some((w) => BOOK_WORDS.has(w)) || hasPhrase(normal, "song of solomon");
}

// ---------------------------------------------------------------------------
// Translations by voice

export interface TranslationRow {
  code: string;
  name: string;
  // Spoken forms; the first one is used to recognise the translation's name.
  say: string[];
}

export const TRANSLATION_TABLE: readonly TranslationRow[] = [
  { code: "nkjv", name: "New King James Version", say: ["new king james", "nkjv"] },
  { code: "kjv", name: "King James Version", say: ["king james", "kjv", "authorized version"] },
  { code: "nasb", name: "New American Standard Bible", say: ["new american standard", "nasb"] },
  { code: "asv", name: "American Standard Version", say: ["american standard", "asv"] },
  { code: "nlt", name: "New Living Translation", say: ["new living", "nlt", "living bible"] },
  { code: "niv", name: "New International Version", say: ["new international", "niv"] },
  {
    code: "nirv",
    name: "New International Reader's Version",
    say: ["nirv", "international readers", "international reader"],
  },
  { code: "esv", name: "English Standard Version", say: ["english standard", "esv"] },
  { code: "amp", name: "Amplified Bible", say: ["amplified"] },
  { code: "msg", name: "The Message", say: ["message bible", "message translation", "message version"] },
  { code: "csb", name: "Christian Standard Bible", say: ["christian standard", "csb", "hcsb"] },
  { code: "gnt", name: "Good News Translation", say: ["good news translation", "good news bible", "gnt"] },
  { code: "web", name: "World English Bible", say: ["world english", "web bible"] },
  { code: "bbe", name: "Bible in Basic English", say: ["basic english", "bbe"] },
  { code: "bsb", name: "Berean Standard Bible", say: ["berean", "bsb"] },
  { code: "lsv", name: "Literal Standard Version", say: ["literal standard", "lsv"] },
  { code: "fbv", name: "Free Bible Version", say: ["free bible", "fbv"] },
  { code: "rsv", name: "Revised Standard Version", say: ["revised standard", "rsv"] },
];

const ONE_WORD_FORMS: ReadonlySet<string> = new Set(
  TRANSLATION_TABLE.flatMap((r) => r.say).filter((s) => !s.includes(" ")),
);

// Longest first; equal lengths keep table order (the sort is stable).
const FORMS_BY_LENGTH: readonly { form: string; row: TranslationRow }[] = TRANSLATION_TABLE.flatMap((row) =>
  row.say.map((form) => ({ form, row })),
).sort((a, b) => b.form.length - a.form.length);

const REQUEST_VERBS = new Set(["show", "read", "reading", "display", "put", "switch", "change", "use", "give", "see"]);
const REQUEST_AFTER = new Set(["version", "translation", "bible", "please"]);

// The words of a text as the translation test reads them: apostrophes gone,
// and runs of spelled letters joined ("the n i v" → "the niv").
export function translationWords(text: string): string[] {
  const ws = text
    .toLowerCase()
    .replace(/['’]/g, "")
    .replace(/[^a-z0-9 ]/g, " ")
    .split(" ")
    .filter((w) => w !== "");
  const out: string[] = [];
  let i = 0;
  while (i < ws.length) {
    let j = i;
    while (j < ws.length && /^[a-z]$/.test(ws[j])) j++;
    if (j - i >= 2) {
      const run = ws.slice(i, j);
      let at = -1;
      for (let p = 0; p <= run.length - 2; p++) {
        if (ONE_WORD_FORMS.has(run.slice(p).join(""))) {
          at = p;
          break;
        }
      }
      if (at < 0) out.push(run.join(""));
      else out.push(...run.slice(0, at), run.slice(at).join(""));
      i = j;
    } else {
      out.push(ws[i]);
      i++;
    }
  }
  return out;
}

// The table row that a request for a translation names, or null. Only the
// first form found in the text decides.
export function findTranslationRequest(text: string): TranslationRow | null {
  const ws = translationWords(text);
  const joined = ws.join(" ");
  const padded = ` ${joined} `;
  for (const { form, row } of FORMS_BY_LENGTH) {
    const at = padded.indexOf(` ${form} `);
    if (at < 0) continue;
    const before = words(joined.slice(0, at).trim()).slice(-4);
    const after = words(joined.slice(at + form.length).trim());
    const formWords = form.split(" ").length;
    const asked =
      before.some((w) => REQUEST_VERBS.has(w)) ||
      (after.length > 0 && REQUEST_AFTER.has(after[0])) ||
      ws.length <= formWords + 2;
    return asked ? row : null;
  }
  return null;
}

// The loaded translation that a table row stands for, or undefined.
export function findLoadedTranslation<T extends { id: string; name: string }>(
  row: TranslationRow,
  loaded: readonly T[],
): T | undefined {
  const first = row.say[0];
  const longer = TRANSLATION_TABLE.filter((r) => r !== row && r.say[0] !== first && r.say[0].includes(first));
  return loaded.find((t) => {
    if (t.id.toLowerCase() === row.code) return true;
    if (t.name.toLowerCase() === row.name.toLowerCase()) return true;
    const name = normalForm(t.name);
    if (!hasPhrase(name, first) && !hasPhrase(name, row.code)) return false;
    return !longer.some((r) => hasPhrase(name, r.say[0]));
  });
}

// ---------------------------------------------------------------------------
// Corrections

const CORRECTION_MARKERS = [
  "sorry",
  "correction",
  "i mean",
  "actually",
  "rather",
  "excuse me",
  "oops",
  "not chapter",
  "not verse",
  "my bad",
];

const CORRECTION_FILLER = new Set(
  "sorry correction i mean actually rather excuse me not it is was the and no oops its that said wait my bad a".split(" "),
);

const CHAPTER_PIECE = /(?:^| )chapter (\d{1,3})(?= |$)/g;
const VERSE_PIECE = /(?:^| )verse (\d{1,3})(?= |$)/g;

// The chapter and verse a correction names, or null when the text is none.
export function readCorrection(normal: string): { chapter: number | null; verse: number | null } | null {
  const chapters = [...normal.matchAll(CHAPTER_PIECE)].map((m) => Number(m[1]));
  const verses = [...normal.matchAll(VERSE_PIECE)].map((m) => Number(m[1]));
  if (chapters.length === 0 && verses.length === 0) return null;
  const marked = CORRECTION_MARKERS.some((m) => normal.includes(m));
  if (!marked) {
    const rest = words(normal.replace(CHAPTER_PIECE, " ").replace(VERSE_PIECE, " ").replace(/ +/g, " ").trim());
    if (!rest.every((w) => CORRECTION_FILLER.has(w))) return null;
  }
  return {
    chapter: chapters.length > 0 ? chapters[chapters.length - 1] : null,
    verse: verses.length > 0 ? verses[verses.length - 1] : null,
  };
}

// ---------------------------------------------------------------------------
// Navigation phrases

const CHAPTER_JUMP = /(?:^| )(?:jump|go|skip|turn|move)(?: back)? to chapter (.+)$/;
const VERSE_JUMP = /(?:^| )(?:jump|go|skip|turn|move|fast forward)(?: back)? to (?:verse|vs|v) (.+)$/;
const NEXT_CHAPTER = /(?:^| )(?:next|following) chapter(?= |$)/;
const PREVIOUS_CHAPTER = /(?:^| )(?:previous|last) chapter(?= |$)/;
const BARE_NEXT = /^(?:(?:ok|okay|and|the) )?next(?: (?:please|one))?$/;
const NEXT_PHRASES = ["next verse", "next slide", "next one", "keep going"];
const PREVIOUS_PHRASES = ["previous verse", "previous slide", "go back", "last verse", "back one"];
const AGAIN_PHRASES = [
  "show the verse again",
  "show that verse again",
  "show it again",
  "show the verse",
  "put the verse back",
  "put it back up",
  "one more time",
];
const Y_WORDS = new Set(["verse", "vs", "v", "versus"]);
const STEP_BLOCKERS = new Set(["chapter", "chapters", "verse", "verses"]);

// "chapter X [verse Y]" at the end of the text: the numbers, or null when
// the words after "chapter" are not one or two spoken numbers.
function chapterAndVerse(tail: string): { chapter: number; verse: number } | null {
  const ws = tail.split(" ");
  const split = ws.findIndex((w) => Y_WORDS.has(w));
  const xs = split < 0 ? ws : ws.slice(0, split);
  const ys = split < 0 ? [] : ws.slice(split + 1);
  if (!allNumberWords(xs) || (split >= 0 && !allNumberWords(ys))) return null;
  const chapter = parseSpokenNumber(xs.join(" "));
  const verse = split < 0 ? 1 : parseSpokenNumber(ys.join(" "));
  return chapter !== null && verse !== null ? { chapter, verse } : null;
}

// Stepping phrases hold only in a text without numbers or chapter and verse
// words of its own, so that "the next verse says 5" stays speech. The words
// of the phrases themselves do not count: "show the verse again" must not
// block itself.
const STEP_PHRASES_WITH_VERSE = ["next verse", "previous verse", "last verse"];
const AGAIN_PHRASES_WITH_VERSE = ["show the verse again", "show that verse again", "show the verse", "put the verse back"];

function plainStepText(normal: string, own: readonly string[]): boolean {
  if (/\d/.test(normal)) return false;
  let rest = normal;
  for (const p of [...own, ...STEP_PHRASES_WITH_VERSE]) rest = rest.split(p).join(" ");
  return !rest.split(" ").some((w) => STEP_BLOCKERS.has(w));
}

// ---------------------------------------------------------------------------

export function createVoiceCommands(deps: VoiceDeps): VoiceCommands {
  const { call, now, queue } = deps;
  const setStatus = (text: string) => deps.setStatus(text);
  const state = () => queue.state;
  let lastNavigation = 0;
  let lastTranslationRequest = 0;

  // A navigation step spaced by its waiting time: within the wait the text is
  // taken and nothing happens.
  function step(wait: number, action: () => Promise<void>): true {
    const t = now();
    if (t - lastNavigation < wait) return true;
    lastNavigation = t;
    void action();
    return true;
  }

  function currentRef() {
    return state().currentVerse?.reference ?? null;
  }

  // Acts on a translation request in the text; true when the text holds one.
  function actOnTranslationRequest(text: string): boolean {
    const row = findTranslationRequest(text);
    if (!row) return false;
    const t = now();
    if (t - lastTranslationRequest < TRANSLATION_WAIT_MS) return true;
    lastTranslationRequest = t;
    const found = findLoadedTranslation(row, state().translations);
    if (!found) setStatus(row.name + NOT_LOADED_SUFFIX);
    else if (found.id !== state().currentTranslation) void switchTranslation(found.id, found.name);
    return true;
  }

  // `translated`: the text asked for a translation, whether or not that
  // request was acted on.
  function navigate(text: string): { took: boolean; translated: boolean } {
    const n = normalForm(text);
    const ref = currentRef();
    const book = namesBook(n);

    const chapterJump = CHAPTER_JUMP.exec(n);
    if (chapterJump && ref && !book) {
      const cv = chapterAndVerse(chapterJump[1]);
      if (cv) {
        return {
          took: step(NAVIGATION_WAIT_MS, () => queue.jumpTo(cv.chapter, cv.verse, "jump to a chapter")),
          translated: false,
        };
      }
    }
    const verseJump = VERSE_JUMP.exec(n);
    if (verseJump && ref) {
      const verse = parseSpokenNumber(verseJump[1]);
      if (verse !== null) {
        return {
          took: step(NAVIGATION_WAIT_MS, () => queue.jumpTo(ref.chapter, verse, "jump to a verse")),
          translated: false,
        };
      }
    }
    if (ref && !book && NEXT_CHAPTER.test(n)) {
      return {
        took: step(NAVIGATION_WAIT_MS, () => queue.jumpTo(ref.chapter + 1, 1, "move to the next chapter")),
        translated: false,
      };
    }
    if (ref && !book && PREVIOUS_CHAPTER.test(n)) {
      return {
        took: step(NAVIGATION_WAIT_MS, () => queue.jumpTo(Math.max(1, ref.chapter - 1), 1, "go back a chapter")),
        translated: false,
      };
    }
    // A translation request acts but leaves the text to what follows.
    const translated = actOnTranslationRequest(text);
    const plain = plainStepText(n, []);
    if (plain && (BARE_NEXT.test(n) || NEXT_PHRASES.some((p) => n.includes(p)))) {
      return { took: step(NAVIGATION_WAIT_MS, () => queue.nextVerse()), translated };
    }
    if (plain && PREVIOUS_PHRASES.some((p) => n.includes(p))) {
      return { took: step(NAVIGATION_WAIT_MS, () => queue.previousVerse()), translated };
    }
    if (AGAIN_PHRASES.some((p) => n.includes(p)) && plainStepText(n, AGAIN_PHRASES_WITH_VERSE)) {
      return {
        took: step(SHOW_AGAIN_WAIT_MS, async () => {
          const hit = state().currentVerse;
          if (!hit) return;
          await queue.presentVerse(hit);
          setStatus(`Re-showing ${hit.label}`);
        }),
        translated,
      };
    }
    return { took: false, translated };
  }

  function tryVoiceNavigation(text: string): boolean {
    return navigate(text).took;
  }

  function tryCorrection(text: string): boolean {
    const s = state();
    const ref = s.currentVerse?.reference;
    if (!ref || now() - s.verseShownAt > CORRECTION_WINDOW_MS) return false;
    const wanted = readCorrection(normalForm(text));
    if (!wanted) return false;
    const chapter = wanted.chapter ?? ref.chapter;
    const verse = wanted.verse ?? ref.verse ?? 1;
    void (async () => {
      const hit = await call("verse_at", { book: ref.book, chapter, verse, translation: s.currentTranslation });
      if (!hit) {
        setStatus("That correction is out of range.");
        return;
      }
      queue.endReading();
      await queue.presentVerse(hit);
      setStatus(`Corrected to ${hit.label}`);
    })();
    return true;
  }

  async function switchTranslation(id: string, name: string): Promise<void> {
    queue.setTranslation(id);
    setStatus(`Translation: ${name}`);
    const s = state();
    const reading = s.reading;
    const shown = s.currentVerse;
    const unchanged = () => s.reading === reading && s.currentVerse === shown;
    try {
      const first = reading?.slides[0]?.reference;
      const last = reading?.slides[reading.slides.length - 1]?.reference;
      if (reading && first && last && first.verse !== null && last.verse !== null) {
        const verses = await call("verse_range", {
          book: first.book,
          chapter: first.chapter,
          from: first.verse,
          to: last.end_verse ?? last.verse,
          translation: id,
        });
        const slides = packVerses(verses, deps.settings().versesPerSlide);
        if (slides.length === 0 || !unchanged()) return;
        const idx = Math.min(reading.idx, slides.length - 1);
        // The queue offers no operation that swaps a reading's slides, so
        // the re-packed reading is put in place here and shown through it.
        s.reading = { slides, idx };
        await queue.showReadingSlide(idx);
        return;
      }
      const ref = shown?.reference;
      if (!ref) return;
      if (ref.verse !== null && ref.end_verse !== null && ref.end_verse > ref.verse) {
        // A range on one slide stays the whole range.
        const verses = await call("verse_range", {
          book: ref.book,
          chapter: ref.chapter,
          from: ref.verse,
          to: ref.end_verse,
          translation: id,
        });
        if (verses.length === 0 || !unchanged()) return;
        queue.endReading();
        await queue.presentVerse(mergeVerses(verses));
        return;
      }
      const hit = await call("verse_at", { book: ref.book, chapter: ref.chapter, verse: ref.verse ?? 1, translation: id });
      if (!hit || !unchanged()) return;
      queue.endReading();
      await queue.presentVerse(hit);
    } catch {
      // A failed look-up leaves the screen as it is; the new translation and
      // its status are already in place.
    }
  }

  async function runWakeCommand(rest: string, seg: number): Promise<void> {
    deps.pipeline.wakeHandledSeg = seg;
    const n = normalForm(rest);
    if (n === "") return queue.takeDown();
    if (isClearScreenPhrase(n) || /^(?:clear|blank|off|down|logo)(?: |$)/.test(n)) return queue.clearScreen();
    if (/^(?:blackout|black out)(?: |$)/.test(n)) return queue.toggleScreenCover("blank");
    if (/^(?:wrong|no|not that|undo|back)(?: |$)/.test(n)) return queue.takeDown();
    // A wake-word command is never held back by the waiting times of
    // spoken steps and translation requests.
    lastNavigation = 0;
    lastTranslationRequest = 0;
    const nav = navigate(rest);
    if (nav.took) return;
    let hits: VerseHit[] = [];
    try {
      hits = await call("lookup_live", { input: rest, translation: state().currentTranslation, commit: true });
    } catch {
      hits = [];
    }
    const hit = hits.find((h) => h.reference !== null && h.reference.verse !== null);
    if (hit) {
      state().takeDownBlock.delete(hit.label);
      queue.endReading();
      return queue.presentVerse(hit, "");
    }
    // "kvr, switch to the NIV" names no verse, and must not take the verse
    // it has just re-shown off the screen.
    if (nav.translated) return;
    return queue.takeDown();
  }

  return {
    findWakeWord,
    runWakeCommand,
    normalForm,
    isClearScreenPhrase,
    tryVoiceNavigation,
    tryCorrection,
    markNavigation(at: number) {
      lastNavigation = at;
    },
    findTranslationRequest,
    switchTranslation,
    lastNavigation: () => lastNavigation,
  };
}
