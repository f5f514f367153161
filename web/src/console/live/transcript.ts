// The transcript pipeline: turns the recogniser's interim and final
// fragments into verse lookups, voice commands and the two transcript lists
// of the Live tab. React-free; the console hands in the bridge, the clock,
// the verse queue and the seams.
import { contentStems } from "../../lib/verses";
import type { TranscriptPayload, VerseHit } from "../../shared/types";
import type { AiSeam, CallFn, Clock, Fragment, NotesSeam, QuoteSeam, VoiceSeam } from "../seams";
import type { LiveState, SegmentState } from "./types";

const PROCESSED_MAX = 200;
const RAW_MAX = 60;
const ENGINE_WORDS = 8;
// A verse that went up this recently and has dropped out of its segment's
// results was misheard: the new reference corrects it instead of following.
const CORRECTION_WINDOW_MS = 1500;

// A passage in square brackets or parentheses is a recogniser's noise tag
// ("[BLANK_AUDIO]", "(music)"). One left-to-right pass: whichever opener
// comes first takes everything up to its own next closer, other brackets
// inside included; an opener without a closer stays.
const NOISE_TAG = /\[[^\]]*\]|\([^)]*\)/g;

export function clean(text: string): string {
  return text.replace(NOISE_TAG, " ").replace(/\s+/g, " ").trim();
}

const FILLER_PHRASES = new Set([
  "thank you.",
  "thanks for watching!",
  "you",
  "bye.",
  "thank you",
  "hm",
  "hmm",
  "uh",
  "um",
  "okay",
  "ok",
]);

// What speech models write into silence: nothing, bare numbers and
// punctuation, their stock phrases, or one short word.
export function isFiller(text: string): boolean {
  const t = text.trim();
  if (t === "") return true;
  if (/^[\d\s.,:;_-]*$/.test(t)) return true;
  if (FILLER_PHRASES.has(t.toLowerCase())) return true;
  return !/\s/.test(t) && [...t].length < 4;
}

const NUMBER_WORDS = new Set([
  "zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten",
  "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen",
  "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety", "hundred",
]);
const TENS = new Set(["twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety", "hundred"]);
const CONNECTORS = new Set(["and", "to", "through", "thru", "until", "till"]);

function isNumberToken(word: string): boolean {
  const w = word.replace(/^[\s,.:;-]+/, "").replace(/[.,!?]+$/, "");
  return /^\d+(?:[:.-]\d+)*$/.test(w) || NUMBER_WORDS.has(w.toLowerCase());
}

function bareWord(word: string): string {
  return word.replace(/^[,.:;-]+/, "").replace(/[.,!?:;-]+$/, "").toLowerCase();
}

// Removes the number at the end and the tens words that lead into it
// ("twenty three", "one hundred").
function dropTrailingNumber(words: string[]): void {
  words.pop();
  while (words.length > 0 && TENS.has(bareWord(words[words.length - 1]))) words.pop();
}

// A reference at the very end of an interim may still grow ("John 3:16" can
// become "John 3:16-18"), so the number that ends it is left for the next
// interim or the final to settle.
export function trimTrailingNumber(text: string): string {
  const words = text.split(/\s+/).filter((w) => w !== "");
  if (words.length > 0 && isNumberToken(words[words.length - 1])) dropTrailingNumber(words);
  while (
    words.length >= 2 &&
    CONNECTORS.has(bareWord(words[words.length - 1])) &&
    isNumberToken(words[words.length - 2])
  ) {
    words.pop();
    dropTrailingNumber(words);
  }
  return words.join(" ");
}

export function engineLine(kind: "partial" | "native", ms: number, text: string): string {
  const words = text.split(/\s+/).filter((w) => w !== "");
  const shown = words.slice(0, ENGINE_WORDS).join(" ") + (words.length > ENGINE_WORDS ? "…" : "");
  return `${kind} ${ms} ms · ${shown}`;
}

export interface TranscriptEntry {
  text: string;
  labels: string[];
}

export type { TranscriptPayload };

// The verse queue's operations that the pipeline uses.
export interface TranscriptQueue {
  readonly state: LiveState;
  enqueueReferences(hits: VerseHit[], fragment: Fragment, target?: VerseHit): void;
  clearScreen(): Promise<void>;
  takeDown(): Promise<void>;
  followReading(text: string, seg: number): Promise<void>;
}

export interface TranscriptDeps {
  call: CallFn;
  now: Clock;
  scheduleRefresh(): void;
  queue: TranscriptQueue;
  isStreaming(): boolean;
  isListening(): boolean;
  voice: VoiceSeam;
  quotes: QuoteSeam;
  notes: NotesSeam;
  ai: AiSeam;
  // The developer console; console.error when not given.
  log?(message: string, error?: unknown): void;
}

export interface TranscriptPipeline {
  onPartial(p: TranscriptPayload): Promise<void>;
  onFinal(p: TranscriptPayload): Promise<void>;
  readonly processed: TranscriptEntry[];
  readonly raw: string[];
  readonly engine: string;
  readonly segment: SegmentState;
  wakeHandledSeg: number;
  clearLists(): void;
}

function freshSegment(seg: number): SegmentState {
  return { seg, text: "", labels: new Set(), fired: [], out: new Set() };
}

const namesVerse = (h: VerseHit) => h.reference !== null && h.reference.verse !== null;

export function createTranscriptPipeline(deps: TranscriptDeps): TranscriptPipeline {
  const { call, now, queue, voice, quotes, notes, ai } = deps;
  const log = (message: string, error?: unknown) =>
    deps.log ? deps.log(message, error) : console.error(message, error);
  const processed: TranscriptEntry[] = [];
  const raw: string[] = [];
  let engine = "";
  let segment = freshSegment(-1);
  let wakeHandledSeg = -1;

  const refresh = () => deps.scheduleRefresh();

  // The follower handles and reports its own failures; this only keeps a
  // stray rejection from going unseen.
  function follow(text: string, seg: number) {
    queue.followReading(text, seg).catch((e: unknown) => log("follow reading:", e));
  }

  async function onPartial(p: TranscriptPayload): Promise<void> {
    const seg = p.seg ?? -1;
    if (seg !== segment.seg) segment = freshSegment(seg);
    // Results are checked against this very object: a final or a new
    // segment replaces it, also one that reuses the number.
    const mine = segment;
    const text = clean(p.text);
    mine.text = text;

    const wake = voice.findWakeWord(text);
    if (wake) {
      // A command after the wake word waits for the final; the bare wake
      // word takes the verse down at once, once per segment.
      if (seg !== wakeHandledSeg && wake.rest === "") {
        wakeHandledSeg = seg;
        refresh();
        await queue.takeDown();
      }
      return;
    }

    follow(text, seg);
    engine = engineLine("partial", p.ms, p.text);
    refresh();
    if (text === "" || isFiller(text)) return;

    let hits: VerseHit[];
    try {
      hits = await call("lookup_live", {
        input: trimTrailingNumber(text),
        translation: queue.state.currentTranslation,
        commit: false,
      });
    } catch (e) {
      log("lookup_live (interim) failed:", e);
      return;
    }
    if (segment !== mine) return;

    const previous = mine.labels;
    const labels = new Set(hits.filter(namesVerse).map((h) => h.label));
    mine.labels = labels;
    // Whisper rewrites its guesses freely, so its interims must agree twice;
    // the streaming engines' interims are steady enough to act on at once.
    const confirm = !deps.isStreaming();
    const candidates = hits.filter(
      (h) => labels.has(h.label) && !mine.out.has(h.label) && (!confirm || previous.has(h.label)),
    );
    if (candidates.length === 0) return;

    const state = queue.state;
    const shown = state.currentVerse;
    const target =
      state.screenSlide?.kind === "verse" &&
      shown !== null &&
      mine.fired.includes(shown.label) &&
      !labels.has(shown.label) &&
      now() - state.verseShownAt <= CORRECTION_WINDOW_MS
        ? shown
        : undefined;

    const fragment: Fragment = { text, labels: [] };
    queue.enqueueReferences(candidates, fragment, target);
    if (target && queue.state.pending.some((v) => v.status === "pending" && v.replaces === target.label)) {
      // The misheard verse is on its way out: this segment must not bring it back.
      mine.out.add(target.label);
      mine.fired = mine.fired.filter((l) => l !== target.label);
    }
    for (const label of fragment.labels) if (!mine.fired.includes(label)) mine.fired.push(label);
  }

  async function onFinal(p: TranscriptPayload): Promise<void> {
    const seg = p.seg ?? -1;
    const text = p.text;
    const cleaned = clean(text);

    // The reading follower hears every final; the words of a segment spoken
    // before the reading slide went up were counted already and are skipped.
    const follower = queue.state.readingFollow;
    let stems = contentStems(cleaned);
    if (seg === follower.skipSeg) {
      stems = stems.slice(follower.skipCount);
      follower.skipSeg = -1;
    }
    follower.words.push(...stems);
    follow("", -2);

    const fired = [...segment.fired];
    segment = freshSegment(-1);

    if (text.trim() === "") {
      refresh();
      return;
    }
    raw.push(text);
    if (raw.length > RAW_MAX) raw.splice(0, raw.length - RAW_MAX);
    engine = engineLine("native", p.ms, text);
    if (isFiller(text)) {
      refresh();
      return;
    }

    const wake = voice.findWakeWord(cleaned);
    if (wake) {
      refresh();
      // The bare wake word of a segment whose interim took the verse down
      // already does nothing more.
      if (!(seg === wakeHandledSeg && wake.rest === "")) await voice.runWakeCommand(wake.rest, seg);
      return;
    }
    if (voice.isClearScreenPhrase(voice.normalForm(cleaned))) {
      refresh();
      await queue.clearScreen();
      return;
    }
    // Hold keeps the screen in the operator's hands: spoken navigation and
    // corrections without the wake word are then ordinary speech.
    const hold = queue.state.hold;
    if (!hold && (voice.tryVoiceNavigation(cleaned) || voice.tryCorrection(cleaned))) {
      refresh();
      return;
    }
    await processFragment(cleaned, fired);
  }

  async function processFragment(text: string, fired: string[]): Promise<void> {
    if (text === "" || isFiller(text)) {
      // The raw list has grown.
      refresh();
      return;
    }
    notes.notesFromLine(text);
    const entry: TranscriptEntry = { text, labels: [...fired] };
    processed.push(entry);
    if (deps.isListening()) ai.addTranscript({ at: now(), text });
    if (processed.length > PROCESSED_MAX) processed.splice(0, processed.length - PROCESSED_MAX);
    notes.noteKeyLine(text);
    refresh();

    const quoting = quotes
      .loadVerseIndex()
      .then(() => quotes.matchQuote(text))
      .catch((e: unknown) => log("quote match failed:", e));
    let hits: VerseHit[] | null = null;
    try {
      hits = await call("lookup_live", { input: text, translation: queue.state.currentTranslation, commit: true });
    } catch (e) {
      // The entry keeps the labels its interims fired.
      log("lookup_live (final) failed:", e);
    }
    if (hits) {
      // Chapter-only references are the finder's context, not verses to show.
      const verses = hits.filter((h) => h.reference === null || h.reference.verse !== null);
      queue.enqueueReferences(verses, entry);
    }
    await quoting;
  }

  return {
    onPartial,
    onFinal,
    get processed() {
      return processed;
    },
    get raw() {
      return raw;
    },
    get engine() {
      return engine;
    },
    get segment() {
      return segment;
    },
    get wakeHandledSeg() {
      return wakeHandledSeg;
    },
    set wakeHandledSeg(seg: number) {
      wakeHandledSeg = seg;
    },
    clearLists() {
      processed.length = 0;
      raw.length = 0;
    },
  };
}
