// A small Bible and a fake native side for the live-module tests: John 3
// (36 verses, verse 5 longer than 350 characters), Jude (one chapter, 25
// verses) and Psalm 119 (176 verses). Every command the queue calls is
// answered the way the native side does; answers can be held back to test
// interleaving, and any command can be made to fail.
import type { CallFn } from "../seams";
import type { Slide } from "../../shared/slide";
import type { VerseHit } from "../../shared/types";

export const JOHN = 42;
export const JUDE = 64;
export const PSALMS = 18;
export const KJV = "King James Version";

const SYLLABLES = ["bar", "dok", "fin", "gum", "hap", "jot", "kiv", "lum", "mop", "nux"];

// Nine words of nine letters, different for every verse of a book: each
// verse has its own content stems, which the reading follower relies on.
export function verseText(book: number, chapter: number, verse: number, words = 9): string {
  const seed = book * 1000 + chapter * 200 + verse;
  const out: string[] = [];
  for (let k = 0; k < words; k++) {
    const n = seed * 7 + k;
    out.push(SYLLABLES[n % 10] + SYLLABLES[Math.floor(n / 10) % 10] + SYLLABLES[Math.floor(n / 100) % 10]);
  }
  return out.join(" ") + ".";
}

interface Book {
  name: string;
  index: number;
  chapters: Record<number, number>;
  oneChapter: boolean;
}

const BOOKS: Book[] = [
  { name: "John", index: JOHN, chapters: { 3: 36 }, oneChapter: false },
  { name: "Jude", index: JUDE, chapters: { 1: 25 }, oneChapter: true },
  { name: "Psalm", index: PSALMS, chapters: { 119: 176 }, oneChapter: false },
];

export const LONG_VERSE = { book: JOHN, chapter: 3, verse: 5 };

export function verse(book: number, chapter: number, v: number, translation = KJV): VerseHit | null {
  const b = BOOKS.find((x) => x.index === book);
  const count = b?.chapters[chapter];
  if (!b || count === undefined || v < 1 || v > count) return null;
  const long = book === LONG_VERSE.book && chapter === LONG_VERSE.chapter && v === LONG_VERSE.verse;
  return {
    label: b.oneChapter ? `${b.name} ${v}` : `${b.name} ${chapter}:${v}`,
    text: verseText(book, chapter, v, long ? 40 : 9),
    reference: { book, chapter, verse: v, end_verse: null },
    translation,
  };
}

export function must(book: number, chapter: number, v: number): VerseHit {
  const hit = verse(book, chapter, v);
  if (!hit) throw new Error(`no verse ${book} ${chapter}:${v}`);
  return hit;
}

// A range as the live finder hands it over (the text of its first verse).
export function rangeHit(book: number, chapter: number, from: number, to: number): VerseHit {
  const first = must(book, chapter, from);
  return {
    ...first,
    label: first.label.replace(/\d+$/, `${from}-${to}`),
    reference: { book, chapter, verse: from, end_verse: to },
  };
}

// "john 3 16", "jude 4": what the typed and live lookups understand.
function parse(input: string): VerseHit | null {
  const m = /^\s*([a-z]+)\s+(\d+)(?:\s*[: ]\s*(\d+))?\s*$/i.exec(input);
  if (!m) return null;
  const b = BOOKS.find((x) => x.name.toLowerCase() === m[1].toLowerCase());
  if (!b) return null;
  if (b.oneChapter) return m[3] === undefined ? verse(b.index, 1, Number(m[2])) : null;
  return m[3] === undefined ? null : verse(b.index, Number(m[2]), Number(m[3]));
}

export interface CallRecord {
  name: string;
  args: Record<string, unknown>;
}

export interface FakeNative {
  call: CallFn;
  calls: CallRecord[];
  // Names of commands that fail with the message "<name> failed".
  failing: Set<string>;
  // While on, answers wait in `held` until released.
  holding: boolean;
  held: { name: string; release(): void }[];
  named(name: string): CallRecord[];
}

export function fakeNative(): FakeNative {
  const fake: FakeNative = {
    calls: [],
    failing: new Set(),
    holding: false,
    held: [],
    named: (name) => fake.calls.filter((c) => c.name === name),
    call: undefined as unknown as CallFn,
  };
  const answer = (name: string, a: Record<string, unknown>): unknown => {
    const n = (k: string) => a[k] as number;
    switch (name) {
      case "show_verse": {
        const hit = a.hit as VerseHit;
        return { kind: "verse", title: hit.label, body: hit.text, sub: hit.translation } satisfies Slide;
      }
      case "show_slide":
        return { kind: a.kind, title: a.title, body: a.body, sub: a.sub };
      case "verse_at":
        return verse(n("book"), n("chapter"), n("verse"));
      case "verse_range": {
        const out: VerseHit[] = [];
        for (let v = n("from"); v <= n("to"); v++) {
          const hit = verse(n("book"), n("chapter"), v);
          if (hit) out.push(hit);
        }
        return out;
      }
      case "lookup":
      case "lookup_live": {
        const hit = parse(a.input as string);
        return hit ? [hit] : [];
      }
      case "set_live_context":
        return null;
      default:
        throw new Error(`Command ${name} not found`);
    }
  };
  const call = (name: string, args?: Record<string, unknown>): Promise<unknown> => {
    const a = args ?? {};
    fake.calls.push({ name, args: a });
    const settle = () => {
      if (fake.failing.has(name)) throw new Error(`${name} failed`);
      return answer(name, a);
    };
    if (!fake.holding) {
      try {
        return Promise.resolve(settle());
      } catch (e) {
        return Promise.reject(e as Error);
      }
    }
    return new Promise((resolve, reject) => {
      fake.held.push({
        name,
        release() {
          try {
            resolve(settle());
          } catch (e) {
            reject(e instanceof Error ? e : new Error(String(e)));
          }
        },
      });
    });
  };
  fake.call = call as CallFn;
  return fake;
}
