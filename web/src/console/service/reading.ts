// The reference of a scripture reading as text ("John 3", "John 3:16",
// "John 3:16-18"): reading it against the book structure, writing it from a
// choice in the picker's grids, the books' short names, and the one book
// structure that every picker of the page shares. No React.
import type { BookEntry } from "../../shared/types";
import type { CallFn } from "../seams";

export type { BookEntry };

export interface ParsedReading {
  // 0-based index into the book structure.
  book: number;
  chapter: number;
  from: number | null;
  to: number | null;
}

const READING = /^(.+?)\s+(\d+)(?::(\d+))?(?:\s*-\s*(\d+))?$/;

// The book, chapter and verses a reference names, or null when it is not of
// the form "Book chapter[:verse][-end]" with a book of the structure.
export function parseReading(value: string, books: readonly BookEntry[]): ParsedReading | null {
  const m = READING.exec(value.trim());
  if (!m) return null;
  let name = m[1].toLowerCase().replace(/\s+/g, " ");
  if (name === "psalm") name = "psalms";
  const book = books.findIndex((b) => b.name.toLowerCase() === name);
  if (book < 0) return null;
  return {
    book,
    chapter: Number(m[2]),
    from: m[3] === undefined ? null : Number(m[3]),
    to: m[4] === undefined ? null : Number(m[4]),
  };
}

export function formatReading(name: string, chapter: number, from?: number | null, to?: number | null): string {
  if (from === null || from === undefined) return `${name} ${chapter}`;
  if (to === null || to === undefined) return `${name} ${chapter}:${from}`;
  return `${name} ${chapter}:${from}-${to}`;
}

// The reference text for a choice in the grids: the chapter held to the
// book's chapters, and verses kept only where that chapter has them.
export function chooseReading(
  books: readonly BookEntry[],
  book: number,
  chapter: number,
  from: number | null = null,
  to: number | null = null,
): string {
  const entry = books[book];
  const chapters = entry.chapters.length;
  const c = Math.min(Math.max(1, chapter), Math.max(1, chapters));
  const count = entry.chapters[c - 1] ?? 0;
  const f = from !== null && from >= 1 && from <= count ? from : null;
  const t = f !== null && to !== null && to > f && to <= count ? to : null;
  return formatReading(entry.name, c, f, t);
}

const ABBREVIATIONS: Readonly<Record<string, string>> = {
  Genesis: "Gen",
  Exodus: "Exo",
  Leviticus: "Lev",
  Numbers: "Num",
  Deuteronomy: "Deut",
  Joshua: "Josh",
  Judges: "Judg",
  Ruth: "Ruth",
  "1 Samuel": "1 Sam",
  "2 Samuel": "2 Sam",
  "1 Kings": "1 Kgs",
  "2 Kings": "2 Kgs",
  "1 Chronicles": "1 Chr",
  "2 Chronicles": "2 Chr",
  Ezra: "Ezra",
  Nehemiah: "Neh",
  Esther: "Est",
  Job: "Job",
  Psalms: "Ps",
  Proverbs: "Prov",
  Ecclesiastes: "Eccl",
  "Song of Solomon": "Song",
  Isaiah: "Isa",
  Jeremiah: "Jer",
  Lamentations: "Lam",
  Ezekiel: "Ezek",
  Daniel: "Dan",
  Hosea: "Hos",
  Joel: "Joel",
  Amos: "Amos",
  Obadiah: "Obad",
  Jonah: "Jon",
  Micah: "Mic",
  Nahum: "Nah",
  Habakkuk: "Hab",
  Zephaniah: "Zeph",
  Haggai: "Hag",
  Zechariah: "Zech",
  Malachi: "Mal",
  Matthew: "Matt",
  Mark: "Mark",
  Luke: "Luke",
  John: "John",
  Acts: "Acts",
  Romans: "Rom",
  "1 Corinthians": "1 Cor",
  "2 Corinthians": "2 Cor",
  Galatians: "Gal",
  Ephesians: "Eph",
  Philippians: "Phil",
  Colossians: "Col",
  "1 Thessalonians": "1 Th",
  "2 Thessalonians": "2 Th",
  "1 Timothy": "1 Tim",
  "2 Timothy": "2 Tim",
  Titus: "Titus",
  Philemon: "Phlm",
  Hebrews: "Heb",
  James: "Jas",
  "1 Peter": "1 Pet",
  "2 Peter": "2 Pet",
  "1 John": "1 Jn",
  "2 John": "2 Jn",
  "3 John": "3 Jn",
  Jude: "Jude",
  Revelation: "Rev",
};

export function bookAbbreviation(name: string): string {
  return Object.hasOwn(ABBREVIATIONS, name) ? ABBREVIATIONS[name] : [...name].slice(0, 4).join("");
}

// ---------------------------------------------------------------------------
// The shared book structure

export interface StructureSnapshot {
  // "" for no translation.
  translation: string;
  books: readonly BookEntry[];
}

// One book structure for the whole page, with the translation it belongs
// to. A picker asks for its translation when it appears and whenever its
// translation changes; a request for the remembered translation, or for one
// already being fetched, makes no call.
export interface StructureCache {
  snapshot: () => StructureSnapshot;
  subscribe: (listener: () => void) => () => void;
  request: (translation: string | null | undefined) => Promise<void>;
}

export function createStructureCache(call: CallFn): StructureCache {
  let current: StructureSnapshot = { translation: "", books: [] };
  let known = false;
  const inFlight = new Map<string, Promise<void>>();
  const listeners = new Set<() => void>();

  async function fetch(key: string): Promise<void> {
    try {
      const books = await call("bible_structure", { translation: key === "" ? null : key });
      current = { translation: key, books };
      known = true;
      for (const l of [...listeners]) l();
    } catch {
      // A failed call changes nothing: the pickers keep the books they show.
    } finally {
      inFlight.delete(key);
    }
  }

  return {
    snapshot: () => current,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    request(translation) {
      const key = translation ?? "";
      if (known && current.translation === key) return Promise.resolve();
      let pending = inFlight.get(key);
      if (!pending) {
        pending = fetch(key);
        inFlight.set(key, pending);
      }
      return pending;
    },
  };
}
