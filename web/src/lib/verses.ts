// Verse packing (a range becomes projector slides) and content stems (the
// meaningful words of a text, reduced so that spoken and printed forms meet).
// Pure functions: no state, no native calls.

import type { VerseHit } from "../shared/types";

export type { BibleRef, VerseHit } from "../shared/types";

export type PackMode = "fit" | number;

const FIT_MAX_VERSES = 4;
const FIT_BUDGET = 350;
const VERSE_OVERHEAD = 4;
const SUPERSCRIPT = "⁰¹²³⁴⁵⁶⁷⁸⁹";

function verseCost(hit: VerseHit): number {
  return hit.text.length + VERSE_OVERHEAD;
}

function verseNumber(hit: VerseHit): number {
  return hit.reference?.verse ?? 0;
}

export function superscriptNumber(n: number): string {
  return String(n)
    .split("")
    .map((d) => SUPERSCRIPT[Number(d)] ?? d)
    .join("");
}

// One slide from the verses it holds. A single verse is its own hit unchanged.
export function mergeVerses(hits: readonly VerseHit[]): VerseHit {
  if (hits.length === 0) throw new RangeError("mergeVerses needs at least one verse");
  const first = hits[0];
  if (hits.length === 1) return first;
  const last = hits[hits.length - 1];
  const from = verseNumber(first);
  const to = verseNumber(last);
  const span = `${from}-${to}`;
  const label = /\d+$/.test(first.label) ? first.label.replace(/\d+$/, span) : `${first.label} ${span}`;
  return {
    label,
    text: hits.map((h) => `${superscriptNumber(verseNumber(h))} ${h.text}`).join(" "),
    translation: first.translation,
    reference: first.reference ? { ...first.reference, verse: from, end_verse: to } : null,
  };
}

// The verses of a range, in order, packed into slides: "fit" puts up to four
// verses within the character budget on a slide, a number N puts N.
export function packVerses(hits: readonly VerseHit[], mode: PackMode): VerseHit[] {
  const slides: VerseHit[] = [];
  let open: VerseHit[] = [];
  let cost = 0;
  const perSlide = mode === "fit" ? FIT_MAX_VERSES : Math.max(1, Math.floor(mode));
  for (const hit of hits) {
    const c = verseCost(hit);
    const full =
      open.length >= perSlide || (mode === "fit" && open.length > 0 && cost + c > FIT_BUDGET);
    if (full) {
      slides.push(mergeVerses(open));
      open = [];
      cost = 0;
    }
    open.push(hit);
    cost += c;
  }
  if (open.length > 0) slides.push(mergeVerses(open));
  return slides;
}

export function slideCoversVerse(slide: VerseHit, book: number, chapter: number, verse: number): boolean {
  const ref = slide.reference;
  if (!ref || ref.book !== book || ref.chapter !== chapter || ref.verse === null) return false;
  if (ref.end_verse === null) return verse === ref.verse;
  return verse >= ref.verse && verse <= ref.end_verse;
}

export const STOP_WORDS: ReadonlySet<string> = new Set(
  (
    "the and that for with his her him she they them their you your our ours this these those " +
    "was were are has had have not but from all any one two who whom what when where which will " +
    "would shall should unto upon thee thou thy thine ye hath doth also into out over then than " +
    "there here been being came come said say says saith let may might did does done very much " +
    "many more most such even only own same other some each every both just now yet nor because " +
    "about after before again verse verses"
  ).split(" "),
);

// Longest first, so that "blesses" loses "es" and not only "s".
const ENDINGS = ["eth", "est", "ing", "ed", "es", "s"].sort((a, b) => b.length - a.length);

export function stemWord(word: string): string {
  let w = word;
  for (const ending of ENDINGS) {
    if (w.endsWith(ending)) {
      w = w.slice(0, -ending.length);
      break;
    }
  }
  if (w.length >= 2 && w[w.length - 1] === w[w.length - 2]) w = w.slice(0, -1);
  if (w.length >= 4 && w.endsWith("e")) w = w.slice(0, -1);
  return w;
}

export function contentStems(text: string): string[] {
  const words = text.toLowerCase().match(/[a-z]+/g) ?? [];
  const stems: string[] = [];
  for (const word of words) {
    if (word.length < 3 || STOP_WORDS.has(word)) continue;
    const stem = stemWord(word);
    if (stem.length >= 3) stems.push(stem);
  }
  return stems;
}

export function stemOverlap(a: string, b: string): number {
  const mine = new Set(contentStems(a));
  if (mine.size === 0) return 0;
  const theirs = new Set(contentStems(b));
  let shared = 0;
  for (const s of mine) if (theirs.has(s)) shared++;
  return shared / mine.size;
}

// Whether the reader, heard as `heard` stems, has moved on to the next slide.
export function readingReached(heard: Iterable<string>, currentText: string, nextText: string): boolean {
  const h = new Set(heard);
  const s = contentStems(currentText);
  if (s.length > 0) {
    const distinct = new Set(s);
    let got = 0;
    for (const stem of distinct) if (h.has(stem)) got++;
    if (got / distinct.size >= 0.5 && h.has(s[s.length - 1])) return true;
  }
  const f = [...new Set(contentStems(nextText))].slice(0, 4);
  if (f.length < 3) return false;
  if (f.filter((stem) => !h.has(stem)).length > 1) return false;
  const current = new Set(s);
  const n = f.filter((stem) => !current.has(stem));
  return n.length === 0 || n.some((stem) => h.has(stem));
}
