// The order of service as it runs: the slides of each item kind, where a
// step forward or back lands, what the "Next" box shows, editing the item
// list, the live marker kept across a reload, and what an item does when it
// goes live (background audio, background). No React: the Service page
// holds the state and calls these.
import { packVerses, type PackMode } from "../../lib/verses";
import type { Theme } from "../../shared/look";
import type { MediaItem, VerseHit } from "../../shared/types";
import { songSlides, textItemSlides, type LabelledSlide } from "../songs/songs";
import type { CallFn, Clock } from "../seams";
import type { StoredLivePosition } from "../storage";
import { newId, openAgenda, utcDate, type Agenda, type LibraryDocument, type ItemBackground, type ItemKind, type ServiceItem, type Song } from "./library";

export interface ItemSlide extends LabelledSlide {
  // The packed verses a verse slide shows.
  hit?: VerseHit;
}

export type SlidesMap = ReadonlyMap<string, readonly ItemSlide[]>;

export interface LivePosition {
  itemId: string;
  idx: number;
}

export const LIVE_POSITION_MAX_AGE_MS = 10_800_000;

// The fields a new item of each kind starts with.
export const NEW_ITEM_FIELDS: Record<ItemKind, Partial<ServiceItem>> = {
  song: {},
  scripture: { title: "Scripture reading", reference: "" },
  text: { title: "Announcements", body: "" },
  logo: { title: "Logo" },
  blank: { title: "Blackout" },
  sermon: { title: "Sermon" },
  video: { title: "Video" },
  audio: { title: "Audio", bgLoop: false },
};

// ---- slides ----

export interface SlideSources {
  songs: readonly Song[];
  media: readonly MediaItem[];
  assetUrl(path: string): string;
  // The verse slides of a reading; the stale check lets a long one stop early.
  scriptureSlides(reference: string, translation: string | undefined, perSlide: PackMode, stale: () => boolean): Promise<ItemSlide[]>;
}

export function readPerSlide(v: unknown): PackMode {
  return v === "1" || v === "2" || v === "3" || v === "4" ? Number(v) : "fit";
}

export async function itemSlides(item: ServiceItem, src: SlideSources, stale: () => boolean = () => false): Promise<ItemSlide[]> {
  switch (item.kind) {
    case "song": {
      const song = src.songs.find((s) => s.id === item.songId);
      return song ? songSlides(song, 4) : [];
    }
    case "scripture": {
      const ref = typeof item.reference === "string" ? item.reference : "";
      if (ref.trim() === "") return [];
      const perSlide = item.perSlide === undefined ? undefined : readPerSlide(item.perSlide);
      try {
        return await src.scriptureSlides(ref, item.translation, perSlide as PackMode, stale);
      } catch {
        return [];
      }
    }
    case "text":
      return textItemSlides(item);
    case "logo":
      return [{ kind: "logo", title: "", body: "", sub: "", label: "Logo" }];
    case "blank":
      return [{ kind: "blank", title: "", body: "", sub: "", label: "Blackout" }];
    case "video": {
      const entry = src.media.find((m) => m.id === item.mediaId);
      return entry ? [{ kind: "video", title: entry.title, body: src.assetUrl(entry.path), sub: "", label: "Video" }] : [];
    }
    default:
      return [];
  }
}

// Every item's slides, one item after the other; null when the inputs
// changed before the work was done (its result is of no use then).
export async function computeSlides(
  items: readonly ServiceItem[],
  src: SlideSources,
  stale: () => boolean,
): Promise<Map<string, ItemSlide[]> | null> {
  const map = new Map<string, ItemSlide[]>();
  for (const item of items) {
    if (stale()) return null;
    map.set(item.id, await itemSlides(item, src, stale));
  }
  return stale() ? null : map;
}

export const MAX_CHAPTER_VERSES = 200;

// The verse slides of a reading's reference.
export async function scriptureSlides(
  deps: { call: CallFn; translation(): string; perSlide(): PackMode },
  reference: string,
  translation: string | undefined,
  perSlide: PackMode | undefined,
  stale: () => boolean = () => false,
): Promise<ItemSlide[]> {
  const tr = translation ?? deps.translation();
  const hits = await deps.call("lookup", { input: reference, translation: tr });
  const hit = hits.find((h) => h.reference !== null);
  const ref = hit?.reference;
  if (!hit || !ref) return [];
  let verses: VerseHit[];
  if (ref.verse !== null && ref.end_verse !== null) {
    verses = await deps.call("verse_range", { book: ref.book, chapter: ref.chapter, from: ref.verse, to: ref.end_verse, translation: tr });
  } else if (ref.verse !== null) {
    verses = [hit];
  } else {
    verses = [];
    for (let v = 1; v <= MAX_CHAPTER_VERSES; v++) {
      if (stale()) return [];
      const found = await deps.call("verse_at", { book: ref.book, chapter: ref.chapter, verse: v, translation: tr });
      if (!found) break;
      verses.push(found);
    }
  }
  return packVerses(verses, perSlide ?? deps.perSlide()).map((h) => ({
    kind: "verse",
    title: h.label,
    body: h.text,
    sub: h.translation,
    label: h.label,
    hit: h,
  }));
}

// ---- stepping ----

const slidesOf = (slides: SlidesMap, id: string) => slides.get(id) ?? [];

// Where a step of +1 or -1 lands, or null when it goes nowhere.
export function stepTarget(
  items: readonly ServiceItem[],
  slides: SlidesMap,
  live: LivePosition | null,
  selected: string | null,
  step: 1 | -1,
): LivePosition | null {
  if (items.length === 0) return null;
  if (!live) {
    const start = items.find((i) => i.id === selected) ?? items[0];
    return { itemId: start.id, idx: 0 };
  }
  const p = items.findIndex((i) => i.id === live.itemId);
  const n = p < 0 ? 0 : slidesOf(slides, live.itemId).length;
  const j = live.idx + step;
  if (p >= 0 && j >= 0 && j < n) return { itemId: live.itemId, idx: j };
  const q = p + step;
  if (q < 0 || q >= items.length) return null;
  const target = items[q];
  const count = slidesOf(slides, target.id).length;
  return { itemId: target.id, idx: step > 0 || count === 0 ? 0 : count - 1 };
}

// The slide the "Next" box shows. Items without slides are skipped here.
export function nextSlidePreview(
  items: readonly ServiceItem[],
  slides: SlidesMap,
  live: LivePosition | null,
  selected: string | null,
): ItemSlide | null {
  let from: number;
  if (!live) {
    from = Math.max(0, items.findIndex((i) => i.id === selected));
  } else {
    const p = items.findIndex((i) => i.id === live.itemId);
    const own = p < 0 ? [] : slidesOf(slides, live.itemId);
    if (live.idx + 1 < own.length) return own[live.idx + 1];
    from = p + 1;
  }
  for (let q = from; q < items.length; q++) {
    const list = slidesOf(slides, items[q].id);
    if (list.length > 0) return list[0];
  }
  return null;
}

// ---- editing ----

export function makeItem(kind: ItemKind, fields: Partial<ServiceItem>, id: string): ServiceItem {
  const item = { ...NEW_ITEM_FIELDS[kind], ...fields, id, kind } as ServiceItem;
  if (typeof item.title !== "string") item.title = kind === "logo" ? "Logo" : kind === "blank" ? "Blackout" : "";
  return item;
}

// Right after the selected item, or at the end.
export function insertAfter(items: readonly ServiceItem[], selected: string | null, item: ServiceItem): ServiceItem[] {
  const at = items.findIndex((i) => i.id === selected);
  const out = [...items];
  out.splice(at < 0 ? out.length : at + 1, 0, item);
  return out;
}

// Fields given as undefined are removed from the item.
export function mergeFields(item: ServiceItem, fields: Partial<ServiceItem>): ServiceItem {
  const out: Record<string, unknown> = { ...item };
  for (const [k, v] of Object.entries(fields)) {
    if (v === undefined) delete out[k];
    else out[k] = v;
  }
  return out as ServiceItem;
}

// The reading's title follows its reference until the operator names it.
export function referenceFields(item: ServiceItem, reference: string): Partial<ServiceItem> {
  const title = item.title;
  const follows = title === "Scripture reading" || title === "" || title === item.reference;
  return follows ? { reference, title: reference } : { reference };
}

export function mediaFields(item: ServiceItem, entry: MediaItem): Partial<ServiceItem> {
  const named = item.title === "Video" || item.title === "Audio" || item.title === "";
  return named ? { mediaId: entry.id, title: entry.title } : { mediaId: entry.id };
}

export function moveItemTo(items: readonly ServiceItem[], dragged: string, target: string): ServiceItem[] {
  const from = items.findIndex((i) => i.id === dragged);
  const to = items.findIndex((i) => i.id === target);
  if (from < 0 || to < 0 || from === to) return [...items];
  const out = [...items];
  const [item] = out.splice(from, 1);
  out.splice(to, 0, item);
  return out;
}

export function moveItemBy(items: readonly ServiceItem[], id: string, step: 1 | -1): ServiceItem[] {
  const at = items.findIndex((i) => i.id === id);
  const to = at + step;
  const out = [...items];
  if (at < 0 || to < 0 || to >= items.length) return out;
  [out[at], out[to]] = [out[to], out[at]];
  return out;
}

export function serviceName(now: Clock): string {
  return `Sunday service ${utcDate(now)}`;
}

export function withItems(agenda: Agenda, items: ServiceItem[]): Agenda {
  return { ...agenda, items };
}

// The item the Media page adds to the end of the open service.
export function mediaServiceItem(entry: MediaItem, now: Clock = Date.now): ServiceItem {
  return { id: newId(now), kind: entry.kind === "video" ? "video" : "audio", title: entry.title, mediaId: entry.id };
}

export function addedToServiceMessage(title: string, serviceName: string): string {
  return `Added \u201c${title}\u201d to ${serviceName}.`;
}

export const NO_SERVICE_OPEN = "Open or create a service on the Service page first.";

// The Media page's "add to the service": the entry goes to the end of the
// open service (not after the selected item). The caller shows `message` as
// a success toast, or `error` as an error toast and changes nothing.
export function addMediaToService(
  doc: LibraryDocument,
  entry: MediaItem,
  now: Clock = Date.now,
): { doc: LibraryDocument; message: string } | { error: string } {
  const open = openAgenda(doc);
  if (!open) return { error: NO_SERVICE_OPEN };
  const item = mediaServiceItem(entry, now);
  return {
    doc: { ...doc, agendas: doc.agendas.map((a) => (a.id === open.id ? { ...a, items: [...a.items, item] } : a)) },
    message: addedToServiceMessage(entry.title, open.name),
  };
}

// ---- the live marker ----

export function restoreLivePosition(stored: StoredLivePosition | null, agendaId: string | null, now: number): LivePosition | null {
  if (!stored || agendaId === null || stored.agendaId !== agendaId) return null;
  if (!(now - stored.at < LIVE_POSITION_MAX_AGE_MS)) return null;
  return { itemId: stored.itemId, idx: stored.idx };
}

// ---- entering an item ----

export type AudioAction = { play: MediaItem; loop: boolean } | { fadeOut: 2 | 3 } | null;

export function itemAudioAction(item: ServiceItem, media: readonly MediaItem[]): AudioAction {
  if (item.kind === "audio") {
    const entry = media.find((m) => m.id === item.mediaId);
    return entry ? { play: entry, loop: item.bgLoop === true } : null;
  }
  if (item.kind === "video" && item.bgAudioId === undefined) return { fadeOut: 2 };
  if (item.bgAudioId === "__stop") return { fadeOut: 3 };
  if (item.bgAudioId === undefined) return null;
  const entry = media.find((m) => m.id === item.bgAudioId);
  return entry ? { play: entry, loop: item.bgLoop !== false } : null;
}

// ---- an item's background ----

const CAPTURED_KEYS = ["bgKind", "image", "video", "videoPoster", "bgId", "bgFile", "overlay"] as const;

// The background part of a look the picker set, or null for any look that
// is not a picture or motion background.
export function captureBackground(look: Partial<Theme>): ItemBackground | null {
  if (look.bgKind !== "image" && look.bgKind !== "video") return null;
  const bg: Record<string, unknown> = {};
  for (const k of CAPTURED_KEYS) if (look[k] !== undefined) bg[k] = look[k];
  return bg;
}

// The title of a chosen background from the picker's status line, or null
// when the line does not report one.
export function backgroundTitle(status: string): string | null {
  const prefix = "Background: ";
  if (!status.startsWith(prefix)) return null;
  let title = status.slice(prefix.length);
  const by = title.indexOf(" by ");
  if (by >= 0) title = title.slice(0, by);
  if (title.endsWith(".")) title = title.slice(0, -1);
  return title;
}

export function backgroundButtonText(bg: ItemBackground | undefined): string {
  if (!bg) return "Background: the Look page's (default)";
  const title = typeof bg.title === "string" && bg.title !== "" ? bg.title : bg.bgKind === "video" ? "motion" : "photo";
  return `Background: ${title}`;
}
