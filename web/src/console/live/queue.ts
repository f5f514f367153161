// The verse queue: everything that decides what verse the projector shows
// while the service runs. Detected references wait here until the 200 ms
// loop puts them up (or the operator does, while Hold is on); the screen
// controls (Blackout, Logo, Hold, clear, take down) and readings (a range
// packed into several slides, followed by the reader's voice) live here too.
// No React: the console draws `state` and calls the operations.
import type { Slide } from "../../shared/slide";
import type { TranslationInfo, VerseHit } from "../../shared/types";
import { contentStems, packVerses, readingReached, slideCoversVerse, type PackMode } from "../../lib/verses";
import type { CallFn, Clock, Fragment, NotesSeam, VoiceSeam } from "../seams";
import { queueQuote } from "./quotes";
import type { LiveState, PendingVerse, ReadingState } from "./types";

export type { PackMode };

export interface QueueDeps {
  call: CallFn;
  now: Clock;
  setStatus(text: string): void;
  scheduleRefresh(): void;
  // The session verse log grows only while this is true.
  isListening(): boolean;
  settings(): { versesPerSlide: PackMode; translationLabelMode: "abbrev" | "name" };
  // The transcript's open segment: a reading slide that goes up ignores the
  // words of this segment already spoken.
  openSegment(): { seg: number; text: string };
  // Called every time the queue puts a slide on screen.
  onScreenSlide(slide: Slide): void;
  voice: Pick<VoiceSeam, "markNavigation">;
  notes: Pick<NotesSeam, "noteVerseShown" | "addNote" | "forgetVerseNote">;
}

export interface VerseQueue {
  readonly state: LiveState;
  start(): void;
  stop(): void;
  setScreenSlide(slide: Slide | null, opts?: { restored?: boolean }): void;
  presentVerse(hit: VerseHit, trigger?: string): Promise<void>;
  swapVerse(hit: VerseHit, replaced: string, trigger: string): Promise<void>;
  showReadingSlide(index: number): Promise<void>;
  enqueueReferences(hits: VerseHit[], fragment: Fragment, target?: VerseHit | null): void;
  // A verse the quote matcher recognised: it waits a moment before it shows.
  enqueueQuote(hit: VerseHit, trigger: string): void;
  showPendingNow(item: PendingVerse): Promise<void>;
  setHold(on: boolean): void;
  dropPending(): void;
  toggleScreenCover(kind: "blank" | "logo"): Promise<void>;
  clearScreen(): Promise<void>;
  takeDown(): Promise<void>;
  nextVerse(): Promise<void>;
  previousVerse(): Promise<void>;
  jumpTo(chapter: number, verse: number, action: string): Promise<void>;
  followReading(text: string, seg: number): Promise<void>;
  showFoundVerse(hit: VerseHit): Promise<void>;
  // A slide of the order of service; a verse slide carries its packed verses.
  showServiceSlide(slide: Slide, hit?: VerseHit | null): Promise<void>;
  showVerseByLabel(label: string): Promise<void>;
  findVerse(text: string): Promise<void>;
  withTranslationLabel(hit: VerseHit): VerseHit;
  updateLiveContext(hit: VerseHit): void;
  endReading(): void;
  forgetCovered(): void;
  clearSessionVerseLog(): void;
  setTranslations(list: TranslationInfo[]): void;
  setTranslation(id: string): void;
}

export const LOOP_MS = 200;
export const REF_REPEAT_MS = 30_000;
export const QUOTE_REPEAT_MS = 180_000;
export const QUOTE_DELAY_MS = 600;
export const CORRECTION_WINDOW_MS = 1_500;
export const TAKE_DOWN_BLOCK_MS = 60_000;
export const QUEUE_LIMIT = 8;
export const UNDO_WINDOW_MS = 120_000;
export const SWAP_BACK_MS = 10_000;
export const RECENT_LENGTH = 12;

const HOLD_WAITING = " · Hold is on: detected verses wait for you.";

export function readVersesPerSlide(stored: string | null): PackMode {
  return stored === "1" || stored === "2" || stored === "3" || stored === "4" ? Number(stored) : "fit";
}

export function readTranslationLabelMode(stored: string | null): "abbrev" | "name" {
  return stored === "name" ? "name" : "abbrev";
}

// How far a waiting item's bar is filled: a quote fills over its delay, a
// reference is full from the start.
export function quoteBarPercent(item: PendingVerse, now: number): number {
  if (item.kind !== "quote") return 100;
  const share = (100 * (now - (item.fireAt - QUOTE_DELAY_MS))) / QUOTE_DELAY_MS;
  return Math.min(100, Math.max(0, share));
}

function isCover(slide: Slide | null): boolean {
  return slide !== null && (slide.kind === "blank" || slide.kind === "logo");
}

function names(hit: VerseHit): { book: number; chapter: number; verse: number } | null {
  const ref = hit.reference;
  return ref && ref.verse !== null ? { book: ref.book, chapter: ref.chapter, verse: ref.verse } : null;
}

function firstWords(text: string, count: number): string {
  const words = text.split(/\s+/).filter((w) => w !== "");
  return words.slice(0, count).join(" ") + (words.length > count ? "…" : "");
}

const slideArgs = (s: Slide) => ({ kind: s.kind, title: s.title, body: s.body, sub: s.sub });
const coverArgs = (kind: string) => ({ kind, title: "", body: "", sub: "" });

// The live state as the console page starts with it.
export function initialLiveState(): LiveState {
  return {
    pending: [],
    reading: null,
    screenSlide: null,
    currentVerse: null,
    verseShownAt: 0,
    hold: false,
    coveredSlide: null,
    lastShown: null,
    lastSwap: null,
    repeatBlock: new Map(),
    takeDownBlock: new Map(),
    recentVerses: [],
    sessionVerseLog: [],
    readingFollow: { words: [], skipSeg: -1, skipCount: 0, busy: false },
    translations: [],
    currentTranslation: "kjv",
    findText: "",
    findResults: [],
  };
}

export function createVerseQueue(deps: QueueDeps): VerseQueue {
  const { call, now } = deps;
  const state = initialLiveState();

  let nextId = 1;
  let timer: ReturnType<typeof setInterval> | null = null;
  let tickSoon = false;
  // Typed lookups: the newest text whose answer has been applied, so that a
  // slow answer to an older text never replaces a newer one.
  let findAsked = 0;
  let findApplied = 0;

  const refresh = () => deps.scheduleRefresh();

  function putOnScreen(slide: Slide) {
    state.screenSlide = slide;
    deps.onScreenSlide(slide);
    refresh();
  }

  function setScreenSlide(slide: Slide | null, opts?: { restored?: boolean }) {
    state.screenSlide = slide;
    if (slide && !opts?.restored) deps.onScreenSlide(slide);
    refresh();
  }

  function withTranslationLabel(hit: VerseHit): VerseHit {
    const entry = state.translations.find((t) => t.name === hit.translation || t.id === hit.translation);
    if (!entry) return hit;
    const useAbbrev = deps.settings().translationLabelMode === "abbrev" && entry.abbrev !== "";
    return { ...hit, translation: useAbbrev ? entry.abbrev : entry.name };
  }

  function updateLiveContext(hit: VerseHit) {
    const ref = hit.reference;
    if (!ref) return;
    // The live finder only uses it as a hint; a failure changes nothing.
    call("set_live_context", { book: ref.book, chapter: ref.chapter }).catch(() => {});
  }

  function endReading() {
    if (state.reading === null) return;
    state.reading = null;
    refresh();
  }

  async function showVerseSlide(hit: VerseHit) {
    const slide = await call("show_verse", { hit: withTranslationLabel(hit) });
    putOnScreen(slide);
    state.currentVerse = hit;
    updateLiveContext(hit);
    state.verseShownAt = now();
  }

  async function showReadingSlide(index: number) {
    const reading = state.reading;
    if (!reading) return;
    const idx = Math.min(Math.max(0, Math.trunc(index)), reading.slides.length - 1);
    reading.idx = idx;
    const open = deps.openSegment();
    const follow = state.readingFollow;
    follow.words = [];
    follow.skipSeg = open.seg;
    follow.skipCount = contentStems(open.text).length;
    const hit = reading.slides[idx];
    await showVerseSlide(hit);
    deps.notes.addNote(`${hit.label} — ${firstWords(hit.text, 12)}`);
  }

  function followStatus(reading: ReadingState, idx: number) {
    deps.setStatus(`Following the reading: ${reading.slides[idx].label} (${idx + 1} of ${reading.slides.length})`);
  }

  async function presentVerse(given: VerseHit, trigger?: string) {
    // Written before the first wait: swapVerse adjusts this very record.
    const before = state.screenSlide;
    state.lastShown = { before, label: given.label, at: now() };
    let hit = given;
    const ref = hit.reference;
    const reading = state.reading;
    if (reading && ref && ref.verse !== null && ref.end_verse === null) {
      const verse = ref.verse;
      const i = reading.slides.findIndex((s) => slideCoversVerse(s, ref.book, ref.chapter, verse));
      if (i >= 0) {
        await showReadingSlide(i);
        followStatus(reading, i);
        return;
      }
    }
    if (ref && ref.verse !== null && ref.end_verse !== null && ref.end_verse > ref.verse) {
      const verses = await call("verse_range", {
        book: ref.book,
        chapter: ref.chapter,
        from: ref.verse,
        to: ref.end_verse,
        translation: state.currentTranslation,
      });
      const slides = packVerses(verses, deps.settings().versesPerSlide);
      if (slides.length > 1) {
        state.reading = { slides, idx: 0 };
        refresh();
        await showReadingSlide(0);
        return;
      }
      if (slides.length === 1) hit = slides[0];
    }
    endReading();
    await showVerseSlide(hit);
    if (deps.isListening()) {
      state.sessionVerseLog = [
        ...state.sessionVerseLog,
        { at: now(), label: hit.label, translation: hit.translation, text: hit.text },
      ];
    }
    const recent = state.recentVerses;
    if (recent.length === 0 || recent[recent.length - 1].label !== hit.label) {
      state.recentVerses = [...recent, { label: hit.label, hit }].slice(-RECENT_LENGTH);
    }
    deps.notes.noteVerseShown(hit.label, hit.text, trigger);
    refresh();
  }

  async function swapVerse(hit: VerseHit, replaced: string, trigger: string) {
    const old = state.lastShown;
    const shown = presentVerse(hit, trigger);
    // Taking the corrected verse down goes back past the wrong one.
    if (old && old.label === replaced && state.lastShown) {
      state.lastShown = { ...state.lastShown, before: old.before };
    }
    state.lastSwap = { from: replaced, to: hit.label, at: now() };
    await shown;
    const recent = state.recentVerses;
    let at = -1;
    for (let i = recent.length - 1; i >= 0; i--) {
      if (recent[i].label === replaced) {
        at = i;
        break;
      }
    }
    if (at >= 0 && at !== recent.length - 1) state.recentVerses = recent.filter((_, i) => i !== at);
    state.repeatBlock.delete(replaced);
    deps.notes.forgetVerseNote(replaced);
    deps.setStatus(`Swapped ${replaced} for ${hit.label}`);
    refresh();
  }

  function enqueueReferences(hits: VerseHit[], fragment: Fragment, target?: VerseHit | null) {
    const t = now();
    let corrects = target ?? null;
    let queued = false;
    for (const hit of hits) {
      const label = hit.label;
      const heard = state.repeatBlock.get(label);
      if (heard !== undefined && t - heard < REF_REPEAT_MS) continue;
      const takenDown = state.takeDownBlock.get(label);
      if (takenDown !== undefined && t - takenDown < TAKE_DOWN_BLOCK_MS) continue;
      if (state.currentVerse?.label === label && state.screenSlide?.kind === "verse") continue;
      if (state.pending.some((p) => p.status === "pending" && p.label === label)) continue;
      state.repeatBlock.set(label, t);
      fragment.labels.push(label);
      const queue = state.pending.length >= QUEUE_LIMIT ? state.pending.slice(1) : state.pending;
      const item: PendingVerse = { id: nextId++, label, hit, trigger: fragment.text, kind: "ref", fireAt: t, status: "pending" };
      const book = hit.reference?.book;
      if (corrects && book !== undefined && corrects.reference?.book === book) {
        item.replaces = corrects.label;
        corrects = null;
      }
      state.pending = [...queue, item];
      queued = true;
    }
    if (hits.length > 0) refresh();
    // A reference is due at once: rather than wait up to a whole loop period,
    // the loop runs as soon as this call is over (so several references of
    // one fragment still go out together, in order).
    if (queued && timer !== null && !state.hold && !tickSoon) {
      tickSoon = true;
      queueMicrotask(() => {
        tickSoon = false;
        if (timer !== null) tick();
      });
    }
  }

  function enqueueQuote(hit: VerseHit, trigger: string) {
    if (queueQuote(state, hit, trigger, now(), () => nextId++)) refresh();
  }

  function tick() {
    if (state.hold) return;
    const t = now();
    const due = state.pending.filter((p) => p.status === "pending" && p.fireAt <= t);
    if (due.length === 0) return;
    for (const item of due) {
      item.status = "done";
      const swap = state.lastSwap;
      // Started together: the screen ends with whichever answer comes last.
      // A failure is left to the page's report of unhandled failures.
      if (item.replaces !== undefined && state.currentVerse?.label === item.replaces) {
        void swapVerse(item.hit, item.replaces, item.trigger);
      } else if (
        swap &&
        item.label === swap.from &&
        state.currentVerse?.label === swap.to &&
        t - swap.at < SWAP_BACK_MS
      ) {
        void swapVerse(item.hit, swap.to, item.trigger);
      } else {
        void presentVerse(item.hit, item.trigger);
      }
    }
    state.pending = state.pending.filter((p) => p.status !== "done");
    refresh();
  }

  async function showPendingNow(item: PendingVerse) {
    item.status = "done";
    state.pending = state.pending.filter((p) => p !== item && p.id !== item.id);
    state.coveredSlide = null;
    refresh();
    await presentVerse(item.hit, item.trigger);
  }

  function setHold(on: boolean) {
    state.hold = on;
    if (!on) state.pending = [];
    refresh();
  }

  function dropPending() {
    state.pending = [];
    refresh();
  }

  async function toggleScreenCover(kind: "blank" | "logo") {
    if (state.screenSlide?.kind === kind) {
      const covered = state.coveredSlide;
      state.coveredSlide = null;
      // A cover that this console did not record (restored at start, put up
      // by a service item) comes off without touching Hold.
      if (!covered) return;
      setHold(covered.hold);
      if (!covered.slide) return;
      const slide = await call("show_slide", slideArgs(covered.slide));
      putOnScreen(slide);
      deps.setStatus(
        covered.hold ? "Back on screen. Hold is still on." : "Back on screen. AI can change the screen again.",
      );
      return;
    }
    // Switching between the two covers keeps the slide saved first.
    if (!isCover(state.screenSlide)) state.coveredSlide = { slide: state.screenSlide, hold: state.hold };
    setHold(true);
    const slide = await call("show_slide", coverArgs(kind));
    putOnScreen(slide);
    deps.setStatus((kind === "blank" ? "Blackout" : "Logo") + HOLD_WAITING);
  }

  async function clearScreen() {
    dropPending();
    endReading();
    if (state.screenSlide && !isCover(state.screenSlide)) {
      state.coveredSlide = { slide: state.screenSlide, hold: state.hold };
    }
    const slide = await call("show_slide", coverArgs("logo"));
    putOnScreen(slide);
    deps.setStatus("Screen cleared. Press L to bring the slide back.");
  }

  async function takeDown() {
    dropPending();
    endReading();
    const last = state.lastShown;
    const t = now();
    if (!last || t - last.at > UNDO_WINDOW_MS) {
      await clearScreen();
      return;
    }
    state.lastShown = null;
    state.takeDownBlock.set(last.label, t);
    const back = last.before && last.before.kind !== "blank" ? last.before : null;
    const slide = await call("show_slide", back ? slideArgs(back) : coverArgs("logo"));
    putOnScreen(slide);
    // The verse taken down stays the current verse: the preacher's "put it
    // back up" shows it again, and "next verse" steps on from it.
    deps.setStatus(`Took down ${last.label}. It stays off for a minute unless you show it yourself.`);
  }

  async function nextVerse() {
    const reading = state.reading;
    if (reading && reading.idx < reading.slides.length - 1) {
      await showReadingSlide(reading.idx + 1);
      return;
    }
    const current = state.currentVerse;
    if (!current?.reference) return;
    const base = reading ? reading.slides[reading.idx] : current;
    const ref = base.reference;
    if (!ref || ref.verse === null) return;
    const last = ref.end_verse ?? ref.verse;
    const found = await call("verse_at", {
      book: ref.book,
      chapter: ref.chapter,
      verse: last + 1,
      translation: state.currentTranslation,
    });
    if (!found) {
      deps.setStatus("End of chapter reached.");
      return;
    }
    endReading();
    await presentVerse(found, "");
  }

  async function previousVerse() {
    const reading = state.reading;
    if (reading && reading.idx > 0) {
      await showReadingSlide(reading.idx - 1);
      return;
    }
    const current = state.currentVerse ? names(state.currentVerse) : null;
    if (!current || current.verse <= 1) return;
    const found = await call("verse_at", {
      book: current.book,
      chapter: current.chapter,
      verse: current.verse - 1,
      translation: state.currentTranslation,
    });
    if (!found) return;
    endReading();
    await presentVerse(found, "");
  }

  async function jumpTo(chapter: number, verse: number, action: string) {
    const ref = state.currentVerse?.reference;
    if (!ref) {
      deps.setStatus(`Show a verse first, then ${action}.`);
      return;
    }
    const found = await call("verse_at", { book: ref.book, chapter, verse, translation: state.currentTranslation });
    if (!found) {
      deps.setStatus(`There is no ${verse > 1 ? `verse ${verse} in ` : ""}chapter ${chapter} there.`);
      return;
    }
    endReading();
    await presentVerse(found, "");
    deps.setStatus(found.label);
  }

  async function followReading(text: string, seg: number) {
    const follow = state.readingFollow;
    const reading = state.reading;
    if (state.hold || !reading || follow.busy || reading.idx >= reading.slides.length - 1) return;
    let stems = contentStems(text);
    if (seg === follow.skipSeg) stems = stems.slice(follow.skipCount);
    const heard = [...follow.words, ...stems];
    const here = reading.slides[reading.idx];
    const next = reading.slides[reading.idx + 1];
    if (!readingReached(heard, here.text, next.text)) return;
    follow.busy = true;
    // A spoken "next verse" right after must not step a second time.
    deps.voice.markNavigation(now());
    try {
      await showReadingSlide(reading.idx + 1);
      followStatus(reading, reading.idx);
    } catch (e) {
      console.error("follow reading:", e);
    } finally {
      follow.busy = false;
    }
  }

  async function showVerseByLabel(label: string) {
    let hit: VerseHit | null = state.recentVerses.find((r) => r.label === label)?.hit ?? null;
    if (!hit) {
      try {
        const hits = await call("lookup_live", { input: label, translation: state.currentTranslation, commit: false });
        hit = hits[0] ?? null;
      } catch {
        hit = null;
      }
    }
    if (hit) await presentVerse(hit, "");
  }

  async function findVerse(text: string) {
    state.findText = text;
    const asked = ++findAsked;
    if (text.trim() === "") {
      findApplied = asked;
      state.findResults = [];
      refresh();
      return;
    }
    refresh();
    try {
      const results = await call("lookup", { input: text, translation: state.currentTranslation });
      if (asked < findApplied) return;
      findApplied = asked;
      state.findResults = results;
      refresh();
    } catch (e) {
      console.error("find a verse:", e);
    }
  }

  return {
    state,
    start() {
      if (timer === null) timer = setInterval(tick, LOOP_MS);
    },
    stop() {
      if (timer !== null) clearInterval(timer);
      timer = null;
    },
    setScreenSlide,
    presentVerse,
    swapVerse,
    showReadingSlide,
    enqueueReferences,
    enqueueQuote,
    showPendingNow,
    setHold,
    dropPending,
    toggleScreenCover,
    clearScreen,
    takeDown,
    nextVerse,
    previousVerse,
    jumpTo,
    followReading,
    showFoundVerse: (hit) => presentVerse(hit, ""),
    // Not a detected verse: it stays out of "Shown recently", the session's
    // verse log and the notes, but "next verse" goes on from it.
    async showServiceSlide(slide, hit) {
      state.coveredSlide = null;
      endReading();
      if (hit) {
        await showVerseSlide(hit);
        return;
      }
      putOnScreen(await call("show_slide", slideArgs(slide)));
    },
    showVerseByLabel,
    findVerse,
    withTranslationLabel,
    updateLiveContext,
    endReading,
    forgetCovered() {
      state.coveredSlide = null;
    },
    clearSessionVerseLog() {
      state.sessionVerseLog = [];
    },
    setTranslations(list) {
      state.translations = list;
      refresh();
    },
    setTranslation(id) {
      state.currentTranslation = id;
      refresh();
    },
  };
}
