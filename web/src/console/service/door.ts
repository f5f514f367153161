// The one check that everything entering the library from outside passes:
// song files, songbooks, the music-service catalogue, service files, and the
// library file itself when it is read. Texts are made well-formed (a lone
// surrogate becomes U+FFFD, or the native side refuses every later save of
// the library); a song must be whole (a title text, a list of sections whose
// tag and text are texts) or it is left out by name; an item's background
// keeps only plain style values and addresses of this program's own.
// No React, no bridge.
import type { ItemBackground, ItemKind, ServiceItem, Song, SongSection } from "./library";

// A high surrogate not followed by a low one, or a low one without a high
// one before it.
const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

export function wellFormed(text: string): string {
  return text.replace(LONE_SURROGATE, "\uFFFD");
}

export function isWellFormed(text: string): boolean {
  LONE_SURROGATE.lastIndex = 0;
  const bad = LONE_SURROGATE.test(text);
  LONE_SURROGATE.lastIndex = 0;
  return !bad;
}

// Every text of a JSON-like value (keys included) made well-formed; the
// value itself is returned when nothing had to change.
export function wellFormedValue<T>(value: T): T {
  if (typeof value === "string") return wellFormed(value) as T;
  if (Array.isArray(value)) {
    let changed = false;
    const out = value.map((v: unknown) => {
      const w = wellFormedValue(v);
      if (w !== v) changed = true;
      return w;
    });
    return (changed ? out : value) as T;
  }
  if (typeof value === "object" && value !== null) {
    let changed = false;
    const out: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(value) as [string, unknown][]) {
      const key = wellFormed(k);
      const w = wellFormedValue(v);
      if (w !== v || key !== k) changed = true;
      out[key] = w;
    }
    return (changed ? out : value) as T;
  }
  return value;
}

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

// ---- plain style values ----

// A file name in the data folder's backgrounds folder.
export const MEDIA_NAME = /^[A-Za-z0-9_-][A-Za-z0-9._-]{0,119}$/;

// A CSS gradient function with nothing but colours, numbers, units, angles
// and keywords inside: no url(), no other function, no way out of the value.
const GRADIENT =
  /^(?:repeating-)?(?:linear|radial|conic)-gradient\((?:[\s\w.,%#+-]|(?:rgba?|hsla?|hwb|lab|lch|oklab|oklch)\([\s\w.,%/+-]*\))*\)$/i;
export const COLOUR = /^(?:#[0-9a-f]{3,8}|[a-z]{3,20}|(?:rgba?|hsla?)\([\s\d.,%/+-]*\))$/i;
// The app's own loopback asset server (this run's or an earlier one's).
const OWN_ASSET = /^http:\/\/127\.0\.0\.1:\d{1,5}\/[0-9a-f]{32}\/[^"'\\\s]+$/;
const APP_PAGE = /^kelvara:\/\/localhost\/[^"'\\\s]*$/;
const INLINE_PICTURE = /^data:image\/(?:png|jpeg|gif|webp);base64,[A-Za-z0-9+/=]+$/;

export function isCssGradient(v: unknown): boolean {
  return typeof v === "string" && v.length <= 2000 && GRADIENT.test(v.trim());
}

// The empty text, an address of this program's own, and (where a picture is
// drawn) a picture inline in the value.
export function isOwnAddress(v: string, inline = false): boolean {
  if (v === "") return true;
  return OWN_ASSET.test(v) || APP_PAGE.test(v) || (inline && INLINE_PICTURE.test(v));
}

const isText = (v: unknown): v is string => typeof v === "string";

// How a refused song is named to the operator: its title when it has one.
export function songName(value: unknown, index: number): string {
  const title = isRecord(value) ? value.title : undefined;
  return isText(title) && title.trim() !== "" ? wellFormed(title.trim()) : `song ${index + 1}`;
}

// A song from outside, or null when it is not whole. Its texts come back
// well-formed; optional fields of the wrong type are dropped; other keys
// stay as they were (well-formed).
export function checkSong(value: unknown, makeId?: () => string): Song | null {
  if (!isRecord(value)) return null;
  if (!isText(value.title)) return null;
  const sections = value.sections;
  if (!Array.isArray(sections)) return null;
  if (!sections.every((s): s is SongSection => isRecord(s) && isText(s.tag) && isText(s.text))) return null;
  let id = value.id;
  if (!isText(id) || id === "") {
    if (!makeId) return null;
    id = makeId();
  }
  const song: Record<string, unknown> = wellFormedValue({ ...value, id });
  const order = value.order;
  song.order = Array.isArray(order) ? order.filter(isText).map(wellFormed) : [];
  for (const key of ["author", "source", "trackUrl"] as const) {
    if (song[key] !== undefined && !isText(song[key])) delete song[key];
  }
  if (song.keepSlides !== undefined && song.keepSlides !== true) delete song.keepSlides;
  return song as Song;
}

export interface SongsAtTheDoor {
  songs: Song[];
  // Names of the songs that were left out, and the records themselves.
  refused: string[];
  left: unknown[];
}

export function admitSongs(values: readonly unknown[], makeId?: () => string): SongsAtTheDoor {
  const songs: Song[] = [];
  const refused: string[] = [];
  const left: unknown[] = [];
  values.forEach((value, i) => {
    const song = checkSong(value, makeId);
    if (song) songs.push(song);
    else {
      refused.push(songName(value, i));
      left.push(value);
    }
  });
  return { songs, refused, left };
}

export function refusedSongsMessage(refused: readonly string[]): string {
  const n = refused.length;
  return `${n} song${n === 1 ? " was" : "s were"} left out, not whole songs: ${refused.join(", ")}.`;
}

// ---- service items ----

const ITEM_KINDS: readonly ItemKind[] = ["song", "scripture", "text", "logo", "blank", "sermon", "video", "audio"];

// An item background from another computer: the keys an item background
// has, each with a plain value. A picture or motion background whose own
// address is not this program's is no background at all (the item then
// shows the Look page's); any other value that is not plain is left out.
export function checkItemBackground(value: unknown): { bg: ItemBackground | null; dropped: boolean } {
  if (!isRecord(value)) return { bg: null, dropped: value !== undefined };
  const kind = value.bgKind;
  if (kind !== "image" && kind !== "video") return { bg: null, dropped: true };
  const main = value[kind];
  if (!isText(main) || main === "" || !isOwnAddress(main)) return { bg: null, dropped: true };
  const bg: ItemBackground = { bgKind: kind, [kind]: main };
  let dropped = false;
  const take = (key: keyof ItemBackground, ok: (v: unknown) => boolean) => {
    const v = value[key];
    if (v === undefined) return;
    if (ok(v)) (bg as Record<string, unknown>)[key] = isText(v) ? wellFormed(v) : v;
    else dropped = true;
  };
  take(kind === "image" ? "video" : "image", (v) => isText(v) && isOwnAddress(v));
  take("videoPoster", (v) => isText(v) && isOwnAddress(v, true));
  take("bgId", (v) => isText(v) && MEDIA_NAME.test(v));
  take("bgFile", (v) => isText(v) && MEDIA_NAME.test(v));
  take("overlay", (v) => typeof v === "number" && Number.isFinite(v) && v >= 0 && v <= 1);
  take("title", (v) => isText(v) && v.length <= 200);
  // Keys an item background does not have (a gradient among them) would be
  // laid over the look as they stand.
  const known = new Set(["bgKind", "image", "video", "videoPoster", "bgId", "bgFile", "overlay", "title"]);
  if (Object.keys(value).some((k) => !known.has(k))) dropped = true;
  return { bg, dropped };
}

const OPTIONAL_TEXTS = ["songId", "reference", "translation", "perSlide", "body", "mediaId", "bgAudioId"] as const;

// An item of an imported service, or null when it is not one (no known kind,
// no title text). `dropped` tells whether anything was left out of it.
export function checkServiceItem(value: unknown): { item: ServiceItem | null; dropped: boolean } {
  if (!isRecord(value) || !ITEM_KINDS.includes(value.kind as ItemKind) || !isText(value.title)) {
    return { item: null, dropped: true };
  }
  const item = wellFormedValue({ ...value }) as ServiceItem;
  let dropped = false;
  if (!isText(item.id)) item.id = "";
  for (const key of OPTIONAL_TEXTS) {
    if (item[key] !== undefined && !isText(item[key])) {
      delete item[key];
      dropped = true;
    }
  }
  if (item.bgLoop !== undefined && typeof item.bgLoop !== "boolean") {
    delete item.bgLoop;
    dropped = true;
  }
  if (value.bg !== undefined) {
    const checked = checkItemBackground(value.bg);
    if (checked.bg) item.bg = checked.bg;
    else delete item.bg;
    dropped ||= checked.dropped;
  }
  return { item, dropped };
}
