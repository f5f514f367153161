// The music-service catalogue and the songbook as rows of the song browser:
// titles and words from the service arrive as HTML and are turned into plain
// text here (never inserted as markup), searched, and turned into songs.
// Pure functions.
import type { CatalogItem } from "../../shared/types";
import type { Song } from "../service/library";
import { parseStructuredLyrics } from "../songs/songs";

export interface CatalogEntry {
  key: string;
  title: string;
  audioUrl?: string;
  durationS?: number;
  lyrics: string;
}

// The named references that are decoded; any other name stays as written.
const ENTITIES: Readonly<Record<string, string>> = {
  amp: "&",
  lt: "<",
  gt: ">",
  quot: '"',
  apos: "'",
  nbsp: " ",
  rsquo: "\u2019",
  lsquo: "\u2018",
  rdquo: "\u201D",
  ldquo: "\u201C",
  hellip: "\u2026",
  ndash: "\u2013",
  mdash: "\u2014",
};

export function decodeEntities(text: string): string {
  return text.replace(/&(#x[0-9a-f]+|#[0-9]+|[a-z]+);/gi, (whole, name: string) => {
    if (name.startsWith("#")) {
      const hex = name[1] === "x" || name[1] === "X";
      const code = parseInt(name.slice(hex ? 2 : 1), hex ? 16 : 10);
      if (!Number.isFinite(code) || code > 0x10ffff) return whole;
      // A reference to half of a surrogate pair is no character: written
      // into the text it would make every later save of the library fail.
      return code >= 0xd800 && code <= 0xdfff ? "\uFFFD" : String.fromCodePoint(code);
    }
    return ENTITIES[name.toLowerCase()] ?? whole;
  });
}

// The words of a song page as plain text: a paragraph holding line breaks is
// a stanza, otherwise every paragraph is one line.
export function lyricsFromHtml(html: string): string {
  const paragraphs = html.match(/<p\b[^>]*>[\s\S]*?<\/p\s*>/gi) ?? [];
  const stanzas = paragraphs.some((p) => /<br\b[^>]*>/i.test(p));
  const text = html
    .replace(/<\/p\s*>\s+(?=<p\b)/gi, "</p>")
    .replace(/<br\b[^>]*>/gi, "\n")
    .replace(/<\/p\s*>/gi, stanzas ? "\n\n" : "\n")
    .replace(/<\/(?:div|pre|h[1-6]|li)\s*>/gi, "\n\n")
    .replace(/<[^>]*>/g, "");
  return decodeEntities(text)
    .replace(/\u00a0/g, " ")
    .split("\n")
    .map((l) => l.trim())
    .join("\n")
    .replace(/\n{3,}/g, "\n\n")
    .trim();
}

// A title without a trailing number of one to four digits ("Amazing Grace 12").
export function baseTitle(title: string): string {
  return title.replace(/\s+\d{1,4}$/, "").trim();
}

export function searchKey(text: string): string {
  return text
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, " ")
    .trim();
}

function withoutRepeatedTitle(title: string, lyrics: string): string {
  const newline = lyrics.indexOf("\n");
  const first = newline < 0 ? lyrics : lyrics.slice(0, newline);
  const titleKey = searchKey(baseTitle(title));
  const firstKey = searchKey(first)
    .replace(/\s*\d{1,4}$/, "")
    .trim();
  if (titleKey === "" || firstKey !== titleKey) return lyrics;
  return newline < 0 ? "" : lyrics.slice(newline + 1).trim();
}

export function catalogEntries(items: readonly CatalogItem[]): CatalogEntry[] {
  return items.map((item) => {
    const title = decodeEntities(typeof item.title === "string" ? item.title : "").trim();
    const html = typeof item.lyrics_html === "string" ? item.lyrics_html : "";
    const entry: CatalogEntry = {
      key: `tervin:${String(item.id)}`,
      title,
      lyrics: withoutRepeatedTitle(title, lyricsFromHtml(html)),
    };
    if (typeof item.url === "string" && item.url !== "") entry.audioUrl = item.url;
    if (typeof item.duration_s === "number") entry.durationS = item.duration_s;
    return entry;
  });
}

export function songbookEntries(book: unknown): CatalogEntry[] {
  const songs = typeof book === "object" && book !== null ? (book as { songs?: unknown }).songs : undefined;
  if (!Array.isArray(songs)) return [];
  const out: CatalogEntry[] = [];
  for (const song of songs as unknown[]) {
    if (typeof song !== "object" || song === null) continue;
    const { title, audioUrl, lyrics } = song as { title?: unknown; audioUrl?: unknown; lyrics?: unknown };
    if (typeof title !== "string") continue;
    const entry: CatalogEntry = { key: `songbook:${title}`, title, lyrics: typeof lyrics === "string" ? lyrics : "" };
    if (typeof audioUrl === "string" && audioUrl !== "") entry.audioUrl = audioUrl;
    out.push(entry);
  }
  return out;
}

// The entry as a new library song, or null when its words give no section.
export function entryToSong(entry: CatalogEntry): Song | null {
  const song = parseStructuredLyrics(entry.lyrics, baseTitle(entry.title));
  if (song.sections.length === 0) return null;
  song.source = entry.key;
  if (entry.audioUrl !== undefined) song.trackUrl = entry.audioUrl;
  return song;
}

// Search keys are worked out once per entry, not on every keystroke.
const keys = new WeakMap<CatalogEntry, { title: string; all: string }>();
function keysOf(entry: CatalogEntry): { title: string; all: string } {
  let k = keys.get(entry);
  if (k === undefined) {
    k = { title: searchKey(entry.title), all: searchKey(`${entry.title} ${entry.lyrics}`) };
    keys.set(entry, k);
  }
  return k;
}

// Entries whose title holds every search word first, then (when lyrics
// count) those whose title and words together hold them.
export function filterEntries(
  entries: readonly CatalogEntry[],
  search: string,
  lyricsCount = true,
): readonly CatalogEntry[] {
  const words = searchKey(search).split(" ").filter((w) => w !== "");
  if (words.length === 0) return entries;
  const holds = (text: string) => words.every((w) => text.includes(w));
  const byTitle: CatalogEntry[] = [];
  const byWords: CatalogEntry[] = [];
  for (const e of entries) {
    const k = keysOf(e);
    if (holds(k.title)) byTitle.push(e);
    else if (lyricsCount && holds(k.all)) byWords.push(e);
  }
  return [...byTitle, ...byWords];
}
