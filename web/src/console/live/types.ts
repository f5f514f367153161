// The console's live verse state: what waits for the screen, what is on it,
// and the records that the blocks, undo and readings keep. The verse queue
// module owns one LiveState; every other module reads it and changes it
// only through the queue's operations.
import type { Slide } from "../../shared/slide";
import type { TranslationInfo, VerseHit } from "../../shared/types";

export type PendingKind = "ref" | "quote";

// One detected verse waiting for the screen.
export interface PendingVerse {
  id: number;
  label: string;
  hit: VerseHit;
  // The words that produced it.
  trigger: string;
  kind: PendingKind;
  // Earliest time (ms since the epoch) the loop may show it.
  fireAt: number;
  status: "pending" | "done";
  // A reference that corrects the verse on screen: that verse's label.
  replaces?: string;
}

// A range on screen that needs more than one slide.
export interface ReadingState {
  slides: VerseHit[];
  idx: number;
}

export interface CoveredSlide {
  slide: Slide | null;
  hold: boolean;
}

export interface LastShown {
  before: Slide | null;
  label: string;
  at: number;
}

export interface LastSwap {
  from: string;
  to: string;
  at: number;
}

export interface RecentVerse {
  label: string;
  hit: VerseHit;
}

export interface SessionVerse {
  at: number;
  label: string;
  translation: string;
  text: string;
}

// The reading follower's word buffer.
export interface ReadingFollow {
  words: string[];
  skipSeg: number;
  skipCount: number;
  busy: boolean;
}

export interface LiveState {
  pending: PendingVerse[];
  reading: ReadingState | null;
  screenSlide: Slide | null;
  currentVerse: VerseHit | null;
  verseShownAt: number;
  hold: boolean;
  coveredSlide: CoveredSlide | null;
  lastShown: LastShown | null;
  lastSwap: LastSwap | null;
  repeatBlock: Map<string, number>;
  takeDownBlock: Map<string, number>;
  recentVerses: RecentVerse[];
  sessionVerseLog: SessionVerse[];
  readingFollow: ReadingFollow;
  translations: TranslationInfo[];
  currentTranslation: string;
  findText: string;
  findResults: VerseHit[];
}

// The open speech segment, as the transcript pipeline keeps it.
export interface SegmentState {
  seg: number;
  text: string;
  labels: Set<string>;
  fired: string[];
  out: Set<string>;
}
