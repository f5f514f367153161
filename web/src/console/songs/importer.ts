// Song files from other programs: VideoPsalm songbooks and bundles (ZIP
// archives, unpacked here with the web view's raw-deflate stream),
// OpenLyrics and OpenSong XML, and plain-text mark-up. Everything runs in
// the page; the songs go into the library through the console.
import { decodeFileBytes } from "../fileText";
import { newId, type Song, type SongSection } from "../service/library";
import { parseSongText } from "./songs";

// What an archive may unpack to: a file past any bound is refused whole.
// The total matters as much as each entry: a few kilobytes of entries that
// all point at one well-compressed stream unpack to gigabytes.
export const MAX_ENTRY_BYTES = 50 * 1024 * 1024;
export const MAX_TOTAL_BYTES = 200 * 1024 * 1024;
export const MAX_ENTRIES = 5_000;

export const NOT_A_ZIP = "not a zip file";
export const TOO_MANY_ENTRIES = `the archive has more than ${MAX_ENTRIES.toLocaleString("en-US")} entries`;
export const ENTRY_TOO_BIG = `an entry of the archive unpacks to more than ${MAX_ENTRY_BYTES / (1024 * 1024)} MB`;
export const ARCHIVE_TOO_BIG = `the archive unpacks to more than ${MAX_TOTAL_BYTES / (1024 * 1024)} MB`;
// The messages that say why an archive brought nothing.
export const ARCHIVE_REFUSALS: readonly string[] = [TOO_MANY_ENTRIES, ENTRY_TOO_BIG, ARCHIVE_TOO_BIG];

// A song past either bound is larger than any real song; it would slow every
// later save of the library and every search, so it is refused at import.
export const MAX_SONG_BYTES = 64 * 1024;
export const MAX_SONG_SECTIONS = 200;
export const SONG_TOO_LONG = "its text is over 64 KB";
export const SONG_TOO_MANY_SECTIONS = `it has over ${MAX_SONG_SECTIONS} sections`;

export const NO_SONGS_FOUND =
  "No songs found in those files. Supported: VideoPsalm (.vpagd, songbook .json), plain text, OpenLyrics XML, OpenSong XML.";

// ---- ZIP ----

export interface ZipEntry {
  name: string;
  data: Uint8Array;
}

// Inflates raw deflate data; `keep` false only counts the bytes (the chunks
// are let go as they come). Throws ENTRY_TOO_BIG past `limit`.
async function inflateRaw(data: Uint8Array, limit: number, keep = true): Promise<{ data: Uint8Array; size: number }> {
  const source = new ReadableStream<BufferSource>({
    start(controller) {
      controller.enqueue(data as Uint8Array<ArrayBuffer>);
      controller.close();
    },
  });
  const stream = source.pipeThrough(new DecompressionStream("deflate-raw"));
  const reader = stream.getReader();
  const parts: Uint8Array[] = [];
  let size = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    size += value.byteLength;
    if (size > limit) {
      await reader.cancel().catch(() => {});
      throw new Error(ENTRY_TOO_BIG);
    }
    if (keep) parts.push(value);
  }
  if (!keep) return { data: new Uint8Array(0), size };
  const out = new Uint8Array(size);
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.byteLength;
  }
  return { data: out, size };
}

// One entry of the central directory: where its data lies, not yet unpacked.
export interface ZipRecord {
  name: string;
  method: number;
  raw: Uint8Array;
}

// The entries of stored or deflated data whose name `want` accepts, from
// the central directory; other methods are skipped.
export function zipRecords(bytes: Uint8Array, want: (name: string) => boolean = () => true): ZipRecord[] {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const u32 = (at: number) => (at >= 0 && at + 4 <= bytes.length ? view.getUint32(at, true) : -1);
  const u16 = (at: number) => (at >= 0 && at + 2 <= bytes.length ? view.getUint16(at, true) : -1);
  let end = -1;
  const lowest = Math.max(0, bytes.length - 66_000);
  for (let at = bytes.length - 22; at >= lowest; at--) {
    if (u32(at) === 0x06054b50) {
      end = at;
      break;
    }
  }
  if (end < 0) throw new Error(NOT_A_ZIP);
  const count = u16(end + 10);
  if (count > MAX_ENTRIES) throw new Error(TOO_MANY_ENTRIES);
  let at = u32(end + 16);
  const decoder = new TextDecoder();
  const out: ZipRecord[] = [];
  for (let i = 0; i < count && u32(at) === 0x02014b50; i++) {
    const method = u16(at + 10);
    const size = u32(at + 20);
    const nameLen = u16(at + 28);
    const extraLen = u16(at + 30);
    const commentLen = u16(at + 32);
    const local = u32(at + 42);
    const name = decoder.decode(bytes.subarray(at + 46, at + 46 + nameLen));
    at += 46 + nameLen + extraLen + commentLen;
    if (!want(name) || (method !== 0 && method !== 8)) continue;
    const start = local + 30 + u16(local + 26) + u16(local + 28);
    if (u16(local + 26) < 0 || start + size > bytes.length) throw new Error(`the archive is cut short (${name})`);
    out.push({ name, method, raw: bytes.subarray(start, start + size) });
  }
  return out;
}

// The archive's entries one at a time, so that only one entry's bytes are
// held at once. Before the first is given, every entry is unpacked once
// without keeping it, so that an archive past the total bound is refused
// before any of it is read (the sizes the archive states are not trusted).
export interface ZipBounds {
  entry: number;
  total: number;
}

export const ZIP_BOUNDS: ZipBounds = { entry: MAX_ENTRY_BYTES, total: MAX_TOTAL_BYTES };

export async function* eachZipEntry(records: readonly ZipRecord[], bounds: ZipBounds = ZIP_BOUNDS): AsyncGenerator<ZipEntry> {
  let total = 0;
  for (const r of records) {
    total += r.method === 0 ? r.raw.byteLength : (await inflateRaw(r.raw, bounds.entry, false)).size;
    if (r.method === 0 && r.raw.byteLength > bounds.entry) throw new Error(ENTRY_TOO_BIG);
    if (total > bounds.total) throw new Error(ARCHIVE_TOO_BIG);
  }
  for (const r of records) {
    yield { name: r.name, data: r.method === 0 ? r.raw : (await inflateRaw(r.raw, bounds.entry)).data };
  }
}

// Entries of stored or deflated data; other methods are skipped. Only
// entries whose name `want` accepts are unpacked.
export async function readZipEntries(bytes: Uint8Array, want: (name: string) => boolean = () => true): Promise<ZipEntry[]> {
  const out: ZipEntry[] = [];
  for await (const entry of eachZipEntry(zipRecords(bytes, want))) out.push(entry);
  return out;
}

// ---- VideoPsalm ----

// JSON whose object keys may be unquoted, as VideoPsalm writes it.
// Runs are found with sticky patterns and copied whole: a songbook of tens of
// megabytes would take minutes copied one character at a time.
// eslint-disable-next-line no-control-regex
const STRING_SPECIAL = /["\\\u0000-\u001f]/g;
const BARE_WORD = /[A-Za-z_$][A-Za-z0-9_$]*/y;
// A number's digits and letters (1e5) are copied as they stand.
const NUMBER_RUN = /[0-9][A-Za-z0-9_$.+-]*/y;
const PLAIN_RUN = /[^"A-Za-z_$0-9]+/y;

export function parseLooseJson(text: string): unknown {
  const parts: string[] = [];
  let i = 0;
  const n = text.length;
  while (i < n) {
    if (text[i] === '"') {
      parts.push('"');
      i++;
      for (;;) {
        STRING_SPECIAL.lastIndex = i;
        const m = STRING_SPECIAL.exec(text);
        const end = m ? m.index : n;
        if (end > i) parts.push(text.slice(i, end));
        i = end;
        if (!m || m[0] === '"') break;
        const d = m[0];
        if (d === "\\") {
          parts.push(text.slice(i, i + 2));
          i += 2;
          continue;
        }
        if (d === "\n") parts.push("\\n");
        else if (d === "\t") parts.push("\\t");
        else if (d !== "\r") {
          // A stray control character (a vertical tab in a real songbook)
          // would fail the whole book in a strict parser. Carriage returns
          // are dropped.
          parts.push(" ");
        }
        i++;
      }
      if (i < n) parts.push('"');
      i++;
      continue;
    }
    BARE_WORD.lastIndex = i;
    const word = BARE_WORD.exec(text)?.[0];
    if (word !== undefined) {
      let k = i + word.length;
      while (k < n && /\s/.test(text[k])) k++;
      parts.push(text[k] === ":" ? `"${word}"` : word);
      i += word.length;
      continue;
    }
    NUMBER_RUN.lastIndex = i;
    PLAIN_RUN.lastIndex = i;
    const piece = NUMBER_RUN.exec(text)?.[0] ?? PLAIN_RUN.exec(text)?.[0] ?? text[i];
    parts.push(piece);
    i += piece.length;
  }
  return JSON.parse(parts.join("")) as unknown;
}

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

function cleanVerse(text: unknown): string {
  const s = typeof text === "string" ? text : typeof text === "number" || typeof text === "boolean" ? String(text) : "";
  return s
    .replace(/<[^>]*>/g, "")
    .replace(/\r/g, "")
    .split("\n")
    .map((l) => l.trim())
    .join("\n")
    .replace(/\n{3,}/g, "\n\n")
    .trim();
}

export function videoPsalmSong(song: unknown): Song | null {
  if (!isRecord(song) || !Array.isArray(song.Verses)) return null;
  const sections: SongSection[] = [];
  for (const verse of song.Verses) {
    const text = cleanVerse(isRecord(verse) ? verse.Text : undefined);
    if (text !== "") sections.push({ tag: `V${sections.length + 1}`, text });
  }
  if (sections.length === 0) return null;
  const heading = cleanVerse(song.Text).split("\n")[0];
  const title = heading !== "" ? heading : sections[0].text.split("\n")[0];
  const out: Song = { id: newId(), title, sections, order: [], keepSlides: true };
  const author = song.Author;
  const authorText = typeof author === "string" ? author : typeof author === "number" ? String(author) : "";
  if (authorText !== "") out.author = authorText;
  return out;
}

export function parseVideoPsalm(text: string): Song[] {
  let value: unknown;
  try {
    value = parseLooseJson(text.replace(/^\uFEFF/, ""));
  } catch {
    return [];
  }
  const list = isRecord(value) && Array.isArray(value.Songs) ? value.Songs : Array.isArray(value) ? value : [value];
  return list.map(videoPsalmSong).filter((s): s is Song => s !== null);
}

const SONG_ENTRY = /(?:^|\/)song_(\d+)\.json$/i;

// Entry by entry: each song file is unpacked, read and let go before the
// next, so a bundle never holds more than one entry's bytes and text.
export async function readVideoPsalmBundle(bytes: Uint8Array, bounds: ZipBounds = ZIP_BOUNDS): Promise<Song[]> {
  const records = zipRecords(bytes, (name) => SONG_ENTRY.test(name));
  const numbered = records.map((r) => ({ r, n: Number(SONG_ENTRY.exec(r.name)?.[1] ?? 0) })).sort((a, b) => a.n - b.n);
  const songs: Song[] = [];
  for await (const entry of eachZipEntry(numbered.map(({ r }) => r), bounds)) songs.push(...parseVideoPsalm(decodeFileBytes(entry.data)));
  return songs;
}

// ---- XML ----

function parseXml(text: string): Document | null {
  const doc = new DOMParser().parseFromString(text, "application/xml");
  return doc.getElementsByTagName("parsererror").length > 0 ? null : doc;
}

function firstText(doc: Document, name: string): string | null {
  const el = doc.getElementsByTagName(name)[0];
  return el ? (el.textContent ?? "") : null;
}

function titleAndAuthor(doc: Document): { title: string; author?: string } {
  const title = firstText(doc, "title")?.trim() ?? "";
  const author = firstText(doc, "author");
  return { title: title === "" ? "Untitled song" : title, ...(author !== null ? { author: author.trim() } : {}) };
}

const ELEMENT = 1;
const TEXT = 3;
const CDATA = 4;

// The text of one "lines" element. Where it breaks its lines with "br" (or,
// in the oldest files, wraps each in a "line"), the line breaks of the XML
// are only layout and count as spaces; a "lines" without either keeps its
// own line breaks. Other elements (chords, formatting) give their text.
function linesText(el: Element): string {
  const marked = el.getElementsByTagName("br").length > 0 || el.getElementsByTagName("line").length > 0;
  let out = "";
  const walk = (node: Node) => {
    for (const child of Array.from(node.childNodes)) {
      if (child.nodeType === TEXT || child.nodeType === CDATA) {
        const text = child.nodeValue ?? "";
        out += marked ? text.replace(/[ \t\r\n]+/g, " ") : text;
      } else if (child.nodeType === ELEMENT) {
        const name = (child as Element).localName;
        if (name === "br") {
          out += "\n";
        } else {
          walk(child);
          if (name === "line") out += "\n";
        }
      }
    }
  };
  walk(el);
  return out
    .split("\n")
    .map((l) => l.trim())
    .join("\n")
    .trim();
}

const tagOf = (name: string) => name.toUpperCase().replace(/[^A-Z0-9]/g, "");

function orderOf(text: string | null): string[] {
  return (text ?? "").trim().toUpperCase().split(/\s+/).filter((t) => t !== "");
}

// An OpenLyrics file has the root "song" in the format's namespace, which
// has been named both after OpenLyrics and, in the oldest published
// versions, after "openlines". A file that leaves the namespace out is still
// known by its "verse" elements, which OpenSong never writes.
function isOpenLyrics(doc: Document): boolean {
  const root = doc.documentElement;
  if (root.localName !== "song") return false;
  return /open(?:lyrics|lines)\b/i.test(root.namespaceURI ?? "") || root.getElementsByTagName("verse").length > 0;
}

export function parseOpenLyrics(text: string): Song | null {
  const doc = parseXml(text);
  return doc && openLyricsSong(doc);
}

function openLyricsSong(doc: Document): Song | null {
  const sections: SongSection[] = [];
  for (const verse of Array.from(doc.getElementsByTagName("verse"))) {
    const name = verse.getAttribute("name") ?? `v${sections.length + 1}`;
    const parts = Array.from(verse.getElementsByTagName("lines")).map(linesText);
    sections.push({ tag: tagOf(name), text: parts.join("\n") });
  }
  if (sections.length === 0) return null;
  return { id: newId(), ...titleAndAuthor(doc), sections, order: orderOf(firstText(doc, "verseOrder")) };
}

export function parseOpenSong(text: string): Song | null {
  const doc = parseXml(text);
  return doc && openSongSong(doc);
}

// OpenSong writes a section heading from the first column and every lyric
// line indented by a space, so an indented line is lyrics even when it holds
// brackets (the repeat marks "[: ... :]"). An indented line that is nothing
// but a short section name in brackets ("[V1]", "[C]") is still taken as a
// heading, as hand-edited files indent those.
function openSongHeading(line: string): string | null {
  const m = line.startsWith("[") ? /^\[([^\]]*)\]/.exec(line) : /^\s+\[([A-Za-z]\d*[a-z]?)\]\s*$/.exec(line);
  return m ? m[1] : null;
}

function openSongSong(doc: Document): Song | null {
  const lyrics = firstText(doc, "lyrics");
  if (lyrics === null || lyrics === "") return null;
  const sections: SongSection[] = [];
  let current: { tag: string; lines: string[] } | null = null;
  const close = () => {
    if (current && current.lines.join("\n").trim() !== "") sections.push({ tag: current.tag, text: current.lines.join("\n") });
    current = null;
  };
  for (const line of lyrics.replace(/\r\n?/g, "\n").split("\n")) {
    const heading = openSongHeading(line);
    if (heading !== null) {
      close();
      current = { tag: tagOf(heading), lines: [] };
      continue;
    }
    if (/^\s*[.;]/.test(line)) continue;
    const clean = line.replace(/\|/g, "").trim();
    current ??= { tag: "V1", lines: [] };
    if (clean !== "") current.lines.push(clean);
  }
  close();
  if (sections.length === 0) return null;
  return { id: newId(), ...titleAndAuthor(doc), sections, order: orderOf(firstText(doc, "presentation")) };
}

// ---- text files ----

export function importSongText(fileName: string, text: string): Song[] {
  const dot = fileName.lastIndexOf(".");
  const base = dot > 0 ? fileName.slice(0, dot) : fileName;
  if (text.trimStart().startsWith("<")) {
    const doc = parseXml(text);
    if (!doc) return [];
    const song = isOpenLyrics(doc) ? openLyricsSong(doc) : (openSongSong(doc) ?? openLyricsSong(doc));
    return song ? [song] : [];
  }
  const pieces = text.replace(/\r\n?/g, "\n").split(/^[ \t]*(?:-{3,}|={3,})[ \t]*$/m);
  return pieces
    .map((piece, i) => parseSongText(piece, pieces.length === 1 ? base : `${base} ${i + 1}`))
    .filter((s) => s.sections.length > 0);
}

export function looksLikeVideoPsalm(text: string): boolean {
  const t = text.replace(/^\uFEFF/, "").trimStart();
  return (t.startsWith("[") || t.startsWith("{")) && /\b(?:Verses|Songs)\s*:/.test(t);
}

// UTF-8 size of a text, counted only as far as `limit`.
function utf8Past(text: string, limit: number, used: number): number {
  let n = used;
  for (let i = 0; i < text.length && n <= limit; i++) {
    const c = text.charCodeAt(i);
    // A surrogate pair is 4 bytes, 2 for each half.
    n += c < 0x80 ? 1 : c < 0x800 || (c >= 0xd800 && c < 0xe000) ? 2 : 3;
  }
  return n;
}

// Why a song is too large to take, or null when it is not.
export function songTooLarge(song: Song): string | null {
  if (song.sections.length > MAX_SONG_SECTIONS) return SONG_TOO_MANY_SECTIONS;
  let n = utf8Past(song.title, MAX_SONG_BYTES, 0);
  n = utf8Past(song.author ?? "", MAX_SONG_BYTES, n);
  for (const section of song.sections) n = utf8Past(section.text, MAX_SONG_BYTES, n);
  return n > MAX_SONG_BYTES ? SONG_TOO_LONG : null;
}

// A song of a file that was not taken, and why.
export interface Refusal {
  file: string;
  name: string;
  reason: string;
}

export interface FileSongs {
  songs: Song[];
  refused: Refusal[];
}

const NAME_SHOWN = 60;

function refuse(file: string, song: Song, reason: string): Refusal {
  const title = song.title.length > NAME_SHOWN ? `${song.title.slice(0, NAME_SHOWN)}…` : song.title;
  return { file, name: title, reason };
}

// The songs of one chosen file, in whatever encoding it was saved; throws
// when the file cannot be read at all. Songs too large to be real are
// refused one by one; the rest of the file still counts.
export async function songsOfFile(name: string, bytes: Uint8Array): Promise<FileSongs> {
  let all: Song[];
  if (/\.(?:vpagd|zip)$/i.test(name)) {
    all = await readVideoPsalmBundle(bytes);
  } else {
    const text = decodeFileBytes(bytes);
    all = looksLikeVideoPsalm(text) ? parseVideoPsalm(text) : importSongText(name, text);
  }
  const out: FileSongs = { songs: [], refused: [] };
  for (const song of all) {
    const reason = songTooLarge(song);
    if (reason === null) out.songs.push(song);
    else out.refused.push(refuse(name, song, reason));
  }
  return out;
}

const REFUSALS_NAMED = 3;

// The warnings for refused songs: the first few by name, the rest counted.
export function refusalMessages(refused: readonly Refusal[]): string[] {
  const out = refused.slice(0, REFUSALS_NAMED).map((r) => `"${r.name}" (${r.file}) was not imported: ${r.reason}.`);
  const more = refused.length - REFUSALS_NAMED;
  if (more > 0) out.push(`${more} more song${more === 1 ? "" : "s"} too large to be real songs were not imported.`);
  return out;
}

export interface ImportOutcome {
  added: Song[];
  status: string;
}

// Which of the found songs join the library, and the status line's text.
export function importOutcome(library: readonly Song[], found: readonly Song[]): ImportOutcome {
  if (found.length === 0) return { added: [], status: NO_SONGS_FOUND };
  const known = new Set(library.map((s) => String(s.title).toLowerCase()));
  const added = found.filter((s) => !known.has(s.title.toLowerCase()));
  const left = found.length - added.length;
  const count = added.length;
  return {
    added,
    status: `Imported ${count} song${count === 1 ? "" : "s"}${left > 0 ? ` (${left} already in the library)` : ""}.`,
  };
}

// Reads every chosen file in turn; a file that fails is reported to `log`
// and skipped.
export async function readSongFiles(
  files: readonly { name: string; bytes(): Promise<Uint8Array> }[],
  log: (message: string, error: unknown) => void,
): Promise<FileSongs> {
  const found: FileSongs = { songs: [], refused: [] };
  for (const file of files) {
    try {
      const one = await songsOfFile(file.name, await file.bytes());
      found.songs.push(...one.songs);
      found.refused.push(...one.refused);
    } catch (e) {
      log(`song import: ${file.name}`, e);
    }
  }
  return found;
}
