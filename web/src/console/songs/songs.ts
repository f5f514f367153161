// Songs as the operator writes them: the mark-up of the song editor, lyrics
// with repeats (catalogue songs), the editor's text of a song, and the
// projector slides of a song and of a text item. Pure functions.
import type { Slide } from "../../shared/slide";
import { newId, type Song, type SongSection } from "../service/library";

export interface LabelledSlide extends Slide {
  label: string;
}

export const UNTITLED = "Untitled song";

const HEADING_FORMS: readonly [RegExp, string][] = [
  [/^(?:verse|v) ?(\d+)$/i, "V"],
  // A bare "V" names the verse without a number; the editor writes it so.
  [/^v()$/i, "V"],
  [/^(?:chorus|refrain|c) ?(\d*)$/i, "C"],
  [/^(?:pre-?chorus|p) ?(\d*)$/i, "P"],
  [/^(?:bridge|b) ?(\d*)$/i, "B"],
  [/^(?:tag|ending|outro|e) ?(\d*)$/i, "E"],
  [/^(?:intro|i) ?(\d*)$/i, "I"],
];

// The tag of a heading line of the mark-up, or null.
export function sectionTag(line: string): string | null {
  let s = line.trim();
  if (s.startsWith("[") || s.startsWith("(")) s = s.slice(1);
  if (s.endsWith("]") || s.endsWith(")")) s = s.slice(0, -1);
  if (s.endsWith(":")) s = s.slice(0, -1);
  s = s.trim();
  if (s === "" || s.length > 16) return null;
  for (const [form, letter] of HEADING_FORMS) {
    const m = form.exec(s);
    if (m) return letter + m[1];
  }
  return null;
}

const LETTER_LABELS: Record<string, string> = {
  V: "Verse",
  C: "Chorus",
  P: "Pre-chorus",
  B: "Bridge",
  E: "Ending",
  I: "Intro",
};

export function sectionLabel(tag: string): string {
  const m = /^([A-Z])(\d*)(?:\.\d+)?$/.exec(tag);
  if (!m) return tag;
  const name = LETTER_LABELS[m[1]] ?? m[1];
  return m[2] === "" ? name : `${name} ${m[2]}`;
}

const isBlank = (line: string) => line.trim() === "";

function lines(text: string): string[] {
  return text.replace(/\r\n?/g, "\n").split("\n");
}

// Lines without the blank ones at either end, joined.
function sectionText(body: readonly string[]): string {
  let a = 0;
  let b = body.length;
  while (a < b && isBlank(body[a])) a++;
  while (b > a && isBlank(body[b - 1])) b--;
  return body.slice(a, b).join("\n");
}

export function parseSongText(text: string, defaultTitle = UNTITLED): Song {
  const all = lines(text);
  let i = 0;
  while (i < all.length && isBlank(all[i])) i++;
  let title = defaultTitle;
  if (i < all.length && sectionTag(all[i]) === null) {
    title = all[i].trim();
    i++;
  }
  const rest = all.slice(i);
  const headed = rest.some((l) => sectionTag(l) !== null);
  const sections: SongSection[] = [];
  let current: { tag: string; lines: string[] } | null = null;
  let counter = 0;
  const close = () => {
    if (current && current.lines.some((l) => !isBlank(l))) sections.push({ tag: current.tag, text: sectionText(current.lines) });
    current = null;
  };
  for (const line of rest) {
    const tag = sectionTag(line);
    if (tag !== null) {
      close();
      current = { tag, lines: [] };
    } else if (isBlank(line)) {
      if (headed) current?.lines.push("");
      else close();
    } else {
      if (!current) current = { tag: `V${++counter}`, lines: [] };
      current.lines.push(line.trim());
    }
  }
  close();
  return { id: newId(), title, sections, order: [] };
}

type StructuredHeading = { kind: "heading"; tag: string } | { kind: "repeat"; tag: string };

const INSTRUMENTAL =
  /^(?:[a-z]+\s+)?(?:interlude|interdule|nterlude|i n t e r l u d e|instrumental|solo|break|music|modulation|fade|repeat|repeat till end)$/i;

function structuredHeading(line: string): StructuredHeading | null {
  let s = line.trim();
  if (s.startsWith("[")) s = s.slice(1);
  if (s.endsWith("]")) s = s.slice(0, -1);
  if (s.endsWith(":")) s = s.slice(0, -1);
  s = s.trim();
  if (/^[a-z]\d*$/i.test(s)) return null;
  if (/^verse$/i.test(s)) return { kind: "heading", tag: "V" };
  if (/^pre[\s-]*chorus$/i.test(s)) return { kind: "heading", tag: "P" };
  if (/^(?:vamp|coda|chant|choral|tag)$/i.test(s)) return { kind: "heading", tag: "E" };
  const repeat = /^repeat\s+(.+)$/i.exec(s) ?? /^(.+?)\s*\((?:reprise|repeat)\)$/i.exec(s);
  if (repeat) {
    const of = structuredHeading(repeat[1]);
    return of ? { kind: "repeat", tag: of.tag } : null;
  }
  const tag = sectionTag(line);
  return tag === null ? null : { kind: "heading", tag };
}

export function parseStructuredLyrics(text: string, givenTitle?: string | null): Song {
  let all = lines(text);
  let title: string;
  if (typeof givenTitle === "string") {
    title = givenTitle;
  } else {
    const first = all.findIndex((l) => !isBlank(l));
    if (first >= 0 && structuredHeading(all[first]) === null) {
      title = all[first].trim();
      all = all.slice(first + 1);
    } else {
      title = UNTITLED;
    }
  }
  if (!all.some((l) => structuredHeading(l) !== null)) {
    const song = parseSongText([title, ...all].join("\n"), title);
    return { ...song, title };
  }
  const sections: SongSection[] = [];
  const order: string[] = [];
  let current: { tag: string; lines: string[] } | null = null;
  let counter = 0;
  const closeAs = (tag: string, body: readonly string[]) => {
    const u = sectionText(body);
    const family = sections.filter((s) => s.tag === tag || (s.tag.startsWith(`${tag}.`) && /^\d+$/.test(s.tag.slice(tag.length + 1))));
    if (u === "") {
      if (family.length > 0) order.push(family[family.length - 1].tag);
      return;
    }
    const same = family.find((s) => s.text === u);
    if (same) {
      order.push(same.tag);
      return;
    }
    const newTag = family.length === 0 ? tag : `${tag}.${family.length + 1}`;
    sections.push({ tag: newTag, text: u });
    order.push(newTag);
  };
  const close = () => {
    if (current) closeAs(current.tag, current.lines);
    current = null;
  };
  for (const line of all) {
    const h = structuredHeading(line);
    if (h?.kind === "repeat") {
      close();
      closeAs(h.tag, []);
    } else if (h) {
      close();
      let tag = h.tag;
      if (tag === "V") tag = `V${++counter}`;
      else if (/^V\d+$/.test(tag)) counter = Math.max(counter, Number(tag.slice(1)));
      current = { tag, lines: [] };
    } else if (INSTRUMENTAL.test(line.trim())) {
      close();
    } else if (!current && isBlank(line)) {
      continue;
    } else {
      current ??= { tag: `V${++counter}`, lines: [] };
      current.lines.push(line.trim());
    }
  }
  close();
  return { id: newId(), title, sections, order };
}

// The section that a tag names: the last one written with it.
function sectionsByTag(song: Song): Map<string, SongSection> {
  const map = new Map<string, SongSection>();
  for (const s of song.sections) map.set(s.tag, s);
  return map;
}

function performanceOrder(song: Song, byTag: Map<string, SongSection>, fallBack: boolean): string[] {
  const order = Array.isArray(song.order) ? song.order.filter((t) => byTag.has(t)) : [];
  if (order.length > 0 || (!fallBack && Array.isArray(song.order) && song.order.length > 0)) return order;
  return song.sections.map((s) => s.tag);
}

// A heading that the mark-up reads back as the same tag where one exists.
function markupHeading(tag: string): string {
  const byLabel = `[${sectionLabel(tag)}]`;
  if (sectionTag(byLabel) === tag) return byLabel;
  const byTag = `[${tag}]`;
  return sectionTag(byTag) === tag ? byTag : byLabel;
}

export function songToText(song: Song): string {
  const out: string[] = [song.title, ""];
  if (typeof song.source !== "string") {
    for (const s of song.sections) out.push(markupHeading(s.tag), s.text, "");
  } else {
    const byTag = sectionsByTag(song);
    const lastOfLabel = new Map<string, string>();
    for (const tag of performanceOrder(song, byTag, true)) {
      const label = sectionLabel(tag);
      out.push(`[${label}]`);
      if (lastOfLabel.get(label) !== tag) out.push(byTag.get(tag)?.text ?? "", "");
      lastOfLabel.set(label, tag);
    }
  }
  return out.join("\n").trim() + "\n";
}

export function splitSection(text: string, max: number): string[] {
  const kept = lines(text).filter((l) => !isBlank(l));
  const n = kept.length;
  if (n <= max) return [kept.join("\n")];
  const k = Math.ceil(n / max);
  const s = Math.ceil(n / k);
  const out: string[] = [];
  for (let i = 0; i < n; i += s) out.push(kept.slice(i, i + s).join("\n"));
  return out;
}

export function songSlides(song: Song, max = 4): LabelledSlide[] {
  const byTag = sectionsByTag(song);
  const slides: LabelledSlide[] = [];
  for (const tag of performanceOrder(song, byTag, false)) {
    const section = byTag.get(tag);
    if (!section) continue;
    const bodies = song.keepSlides === true ? [section.text] : splitSection(section.text, max);
    const label = sectionLabel(tag);
    bodies.forEach((body, i) => {
      slides.push({
        kind: "text",
        title: "",
        body,
        sub: song.title,
        label: bodies.length > 1 ? `${label} (${i + 1}/${bodies.length})` : label,
      });
    });
  }
  return slides;
}

export function textItemSlides(item: { title: string; body?: string }): LabelledSlide[] {
  const body = typeof item.body === "string" ? item.body : "";
  const pieces: string[] = [];
  let piece: string[] = [];
  for (const line of [...lines(body), ""]) {
    if (!isBlank(line)) {
      piece.push(line);
      continue;
    }
    const text = piece.join("\n").trim();
    if (text !== "") pieces.push(text);
    piece = [];
  }
  if (pieces.length === 0) return [{ kind: "text", title: item.title, body: "", sub: "", label: item.title }];
  return pieces.map((piece, i) => ({
    kind: "text",
    title: i === 0 ? item.title : "",
    body: piece,
    sub: "",
    label: `${i + 1}. ${piece.split("\n")[0].slice(0, 40)}`,
  }));
}

// The editor's text for a new song.
export const NEW_SONG_TEXT = "Song title\n\n[Verse 1]\n\n[Chorus]\n";

// The songs of the list: sorted by title, filtered by the search, at most 60.
export function songList(songs: readonly Song[], search: string, compare: (a: string, b: string) => number): Song[] {
  const q = search.trim().toLowerCase();
  const sorted = [...songs].sort((a, b) => compare(String(a.title), String(b.title)));
  const hits =
    q === ""
      ? sorted
      : sorted.filter(
          (s) => String(s.title).toLowerCase().includes(q) || s.sections.some((x) => String(x.text).toLowerCase().includes(q)),
        );
  return hits.slice(0, 60);
}

export type SaveSongResult = { ok: true; songs: Song[] } | { ok: false; message: string };

export const NEEDS_SECTION = "A song needs at least one section of lyrics.";

// "Save song": the library's songs after the edit, or why it was refused.
export function saveSongEdit(songs: readonly Song[], edit: { id: string | null; text: string }): SaveSongResult {
  const old = edit.id === null ? undefined : songs.find((s) => s.id === edit.id);
  const structured = old !== undefined && typeof old.source === "string";
  const parsed = structured ? parseStructuredLyrics(edit.text) : parseSongText(edit.text, UNTITLED);
  if (parsed.sections.length === 0) return { ok: false, message: NEEDS_SECTION };
  if (edit.id === null || old === undefined) return { ok: true, songs: [...songs, parsed] };
  return {
    ok: true,
    songs: songs.map((s) =>
      s.id === edit.id
        ? { ...s, title: parsed.title, sections: parsed.sections, ...(structured ? { order: parsed.order } : {}) }
        : s,
    ),
  };
}
