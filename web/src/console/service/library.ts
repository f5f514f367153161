// The console's song-and-service document ("library.json"): its records and
// ids, reading and writing it, and service files: the manifest, export,
// import and the merge of an imported service. No React: the console holds
// the document and hands in the bridge, the dialogs, the toasts and a clock.
import { defaultLook, type Theme } from "../../shared/look";
import type { CallFn, Clock } from "../seams";
import { admitSongs, checkServiceItem, COLOUR, isCssGradient, isOwnAddress, MEDIA_NAME, refusedSongsMessage, songName, wellFormed, wellFormedValue } from "./door";

export { isCssGradient };

// Records keep whatever other keys the file held: they are written back as read.
type Open = { [extra: string]: unknown };

export interface SongSection {
  tag: string;
  text: string;
}

export interface Song extends Open {
  id: string;
  title: string;
  author?: string;
  sections: SongSection[];
  order: string[];
  source?: string;
  trackUrl?: string;
  keepSlides?: boolean;
}

export interface ItemBackground extends Open {
  bgKind?: "image" | "video";
  image?: string;
  video?: string;
  videoPoster?: string;
  bgId?: string;
  bgFile?: string;
  overlay?: number;
  title?: string;
}

export type ItemKind = "song" | "scripture" | "text" | "logo" | "blank" | "sermon" | "video" | "audio";

export interface ServiceItem extends Open {
  id: string;
  kind: ItemKind;
  title: string;
  songId?: string;
  reference?: string;
  translation?: string;
  perSlide?: string;
  body?: string;
  mediaId?: string;
  bgAudioId?: string;
  bgLoop?: boolean;
  bg?: ItemBackground;
}

export interface Agenda extends Open {
  id: string;
  name: string;
  date: string;
  items: ServiceItem[];
}

export interface LibraryDocument {
  version: 1;
  songs: Song[];
  agendas: Agenda[];
  currentAgendaId: string | null;
  // Songs of the file that are not whole songs: the console does not use
  // them, but they are written back as they were read, after the others.
  aside?: unknown[];
}

export type ManifestTheme = Theme & { bgMedia?: string };

export interface ServiceManifest {
  format: "kelvara-service";
  version: number;
  kind: "local" | "bundle";
  exportedAt: string;
  agenda: Agenda;
  songs: Song[];
  theme: ManifestTheme | null;
}

export const NOT_A_SERVICE_FILE = "This is not a Kelvara service file.";

// The current time in base 36, then up to five random base-36 digits.
export function newId(now: Clock = Date.now, random: () => number = Math.random): string {
  return now().toString(36) + random().toString(36).slice(2, 7);
}

export function emptyLibrary(): LibraryDocument {
  return { version: 1, songs: [], agendas: [], currentAgendaId: null };
}

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

// Blank text is an empty library; other text must be JSON. Lists that are
// not lists read as empty; top-level keys other than the four are dropped.
// A song that is not whole is left aside (see `aside`), so one bad record
// cannot stop the Songs panel from drawing.
export function parseLibrary(text: string): LibraryDocument {
  if (text.trim() === "") return emptyLibrary();
  const doc = JSON.parse(text) as unknown;
  const rec = isRecord(doc) ? doc : {};
  const current = rec.currentAgendaId;
  const { songs, left } = admitSongs(Array.isArray(rec.songs) ? rec.songs : []);
  const out: LibraryDocument = {
    version: 1,
    songs,
    agendas: Array.isArray(rec.agendas) ? (wellFormedValue(rec.agendas) as Agenda[]) : [],
    currentAgendaId: typeof current === "string" ? current : null,
  };
  if (left.length > 0) out.aside = left;
  return out;
}

// The songs the console left aside when it read the library, by name.
export function asideNames(doc: LibraryDocument): string[] {
  return (doc.aside ?? []).map((v, i) => songName(v, i));
}

export function libraryAsideMessage(doc: LibraryDocument): string | null {
  const names = asideNames(doc);
  if (names.length === 0) return null;
  const n = names.length;
  return `${n} song${n === 1 ? "" : "s"} in the library ${n === 1 ? "is" : "are"} not whole and ${n === 1 ? "was" : "were"} left aside: ${names.join(", ")}.`;
}

// A lone surrogate written as an escape by JSON.stringify (a backslash
// before it only makes this a false alarm, which costs the slow path).
const ESCAPED_SURROGATE = /\\ud[89a-f][0-9a-f]{2}/i;

// One song (or a record left aside) as it stands in the library text.
function songJson(song: unknown): string {
  const text = JSON.stringify(song) as string | undefined;
  if (text === undefined) return "null";
  return ESCAPED_SURROGATE.test(text) ? JSON.stringify(wellFormedValue(song)) : text;
}

function librarySongs(doc: LibraryDocument): readonly unknown[] {
  return doc.aside && doc.aside.length > 0 ? [...doc.songs, ...doc.aside] : doc.songs;
}

// The whole text around the songs' texts, as JSON.stringify writes the
// document, so that the songs can be written a slice at a time.
function libraryWhole(doc: LibraryDocument, songs: readonly string[]): string {
  // A document without its list of services still makes JSON text.
  const agendas = (JSON.stringify(doc.agendas) as string | undefined) ?? "[]";
  const fixedAgendas = ESCAPED_SURROGATE.test(agendas) ? JSON.stringify(wellFormedValue(doc.agendas)) : agendas;
  return `{"version":1,"songs":[${songs.join(",")}],"agendas":${fixedAgendas},"currentAgendaId":${songJson(doc.currentAgendaId)}}`;
}

// Compact, the four keys in their order. The native side refuses text
// that is not well-formed, so any lone surrogate that got into the
// document is written as U+FFFD.
export function libraryText(doc: LibraryDocument): string {
  return libraryWhole(doc, librarySongs(doc).map(songJson));
}

export function utcDate(now: Clock): string {
  return new Date(now()).toISOString().slice(0, 10);
}

export function newAgenda(name: string, now: Clock = Date.now): Agenda {
  return { id: newId(now), name, date: utcDate(now), items: [] };
}

export function duplicateAgenda(from: Agenda, name: string, now: Clock = Date.now): Agenda {
  const copy = newAgenda(name, now);
  copy.items = from.items.map((item) => ({ ...structuredClone(item), id: newId(now) }));
  return copy;
}

export function openAgenda(doc: LibraryDocument): Agenda | null {
  const id = doc.currentAgendaId;
  return id === null ? null : (doc.agendas.find((a) => a.id === id) ?? null);
}

// Songs from a catalogue or songbook are not added twice: one whose
// `source` a library song already has is left out.
export function songsToAdd(doc: LibraryDocument, songs: readonly Song[]): Song[] {
  const known = new Set(doc.songs.map((s) => s.source).filter((s): s is string => typeof s === "string" && s !== ""));
  return songs.filter((s) => !(typeof s.source === "string" && s.source !== "" && known.has(s.source)));
}

export function addSongs(doc: LibraryDocument, songs: readonly Song[]): LibraryDocument {
  const added = songsToAdd(doc, songs);
  return added.length === 0 ? doc : { ...doc, songs: [...doc.songs, ...added] };
}

export function isMediaRef(ref: unknown): ref is string {
  return typeof ref === "string" && ref.startsWith("backgrounds/") && MEDIA_NAME.test(ref.slice("backgrounds/".length));
}

export function backgroundMediaRef(look: Partial<Theme> | null | undefined): string | null {
  if (!look || (look.bgKind !== "image" && look.bgKind !== "video")) return null;
  if (typeof look.bgFile === "string" && look.bgFile !== "") {
    return MEDIA_NAME.test(look.bgFile) ? `backgrounds/${look.bgFile}` : null;
  }
  if (typeof look.bgId === "string" && look.bgId !== "") {
    return `backgrounds/${look.bgId}${look.bgKind === "video" ? ".mp4" : ".jpg"}`;
  }
  return null;
}

export function buildServiceManifest(
  agenda: Agenda,
  doc: LibraryDocument,
  look: Theme | null,
  bundle: boolean,
  now: Clock = Date.now,
): { manifest: ServiceManifest; media: string[] } {
  const wanted = new Set(agenda.items.filter((i) => i.kind === "song" && typeof i.songId === "string").map((i) => i.songId));
  const songs = bundle ? doc.songs.filter((s) => wanted.has(s.id)) : [];
  let theme: ManifestTheme | null = look ? { ...look } : null;
  const media: string[] = [];
  const ref = backgroundMediaRef(look);
  if (theme && ref !== null) {
    theme = { ...theme, bgMedia: ref };
    if (theme.bgKind === "video") theme.video = "";
    else theme.image = "";
    media.push(ref);
  }
  const manifest: ServiceManifest = {
    format: "kelvara-service",
    version: 1,
    kind: bundle ? "bundle" : "local",
    exportedAt: new Date(now()).toISOString(),
    agenda,
    songs,
    theme,
  };
  return { manifest, media };
}

export function readServiceManifest(text: string): ServiceManifest {
  const value = JSON.parse(text) as unknown;
  if (!isRecord(value) || value.format !== "kelvara-service") throw new Error(NOT_A_SERVICE_FILE);
  const agenda = value.agenda;
  if (!isRecord(agenda) || !Array.isArray(agenda.items)) throw new Error(NOT_A_SERVICE_FILE);
  return {
    ...(value as unknown as ServiceManifest),
    songs: Array.isArray(value.songs) ? (value.songs as Song[]) : [],
  };
}

export interface ManifestAtTheDoor {
  manifest: ServiceManifest;
  // Names of the songs left out because they are not whole songs.
  refusedSongs: string[];
  // Items left out (no known kind or no title) or with values left out
  // (an item background that is not plain style values, say).
  itemsChanged: boolean;
}

// A service file from outside, reduced to what may enter the library:
// whole songs, items with plain values, well-formed texts throughout.
export function admitManifest(manifest: ServiceManifest, now: Clock = Date.now): ManifestAtTheDoor {
  const { songs, refused } = admitSongs(manifest.songs, () => newId(now));
  let itemsChanged = false;
  const items: ServiceItem[] = [];
  for (const value of manifest.agenda.items as unknown[]) {
    const { item, dropped } = checkServiceItem(value);
    itemsChanged ||= dropped;
    if (item) items.push(item);
  }
  const agenda = wellFormedValue({ ...manifest.agenda, items: [] as ServiceItem[] });
  agenda.items = items;
  if (typeof agenda.name !== "string") agenda.name = "";
  if (typeof agenda.date !== "string") agenda.date = "";
  return { manifest: { ...manifest, agenda, songs }, refusedSongs: refused, itemsChanged };
}

function titleKey(song: Song, where: string): string {
  if (typeof song.title !== "string") throw new Error(`A song ${where} has no title.`);
  return song.title.trim().toLowerCase();
}

export interface MergeResult {
  doc: LibraryDocument;
  agendaId: string;
  missing: string[];
}

export function mergeService(doc: LibraryDocument, manifest: ServiceManifest, now: Clock = Date.now): MergeResult {
  const byTitle = new Map<string, string>();
  const byId = new Set<string>();
  for (const song of doc.songs) {
    byTitle.set(titleKey(song, "of the library"), song.id);
    byId.add(song.id);
  }
  const mapped = new Map<string, string>();
  const added: Song[] = [];
  for (const song of manifest.songs) {
    const key = titleKey(song, "in the file");
    const same = byTitle.get(key);
    if (same !== undefined) {
      mapped.set(song.id, same);
      continue;
    }
    const id = byId.has(song.id) ? newId(now) : song.id;
    const copy = { ...song, id };
    mapped.set(song.id, id);
    added.push(copy);
    byTitle.set(key, id);
    byId.add(id);
  }
  const missing: string[] = [];
  const source = manifest.agenda;
  const items = source.items.map((item) => {
    const copy: ServiceItem = { ...item, id: newId(now) };
    if (copy.kind === "song" && typeof copy.songId === "string") {
      copy.songId = mapped.get(copy.songId) ?? copy.songId;
      if (!byId.has(copy.songId)) missing.push(copy.title);
    }
    return copy;
  });
  let name = typeof source.name === "string" && source.name !== "" ? source.name : "Imported service";
  if (doc.agendas.some((a) => a.name === name)) name += " (imported)";
  const agenda: Agenda = { ...source, id: newId(now), name, items };
  return {
    doc: { ...doc, songs: [...doc.songs, ...added], agendas: [agenda, ...doc.agendas], currentAgendaId: agenda.id },
    agendaId: agenda.id,
    missing,
  };
}

export function exportFileName(name: string, extension: string): string {
  return `${name.replace(/[\\/:*?"<>|]/g, "-")}.${extension}`;
}

export function bundleSavedMessage(songCount: number, withBackground: boolean): string {
  return `Bundle saved with ${songCount} song${songCount === 1 ? "" : "s"}${withBackground ? " and the background" : ""}.`;
}

export function importedMessage(manifest: ServiceManifest): string {
  const name = typeof manifest.agenda.name === "string" ? manifest.agenda.name : "";
  const songs = manifest.songs.length > 0 ? `, ${manifest.songs.length} songs` : "";
  return `Imported ${name} (${manifest.agenda.items.length} items${songs}).`;
}

// ---- a look from another computer ----

// The look of an imported service, reduced to plain style values: anything
// that is not one (a gradient that is not a CSS gradient, an address that is
// not the app's own, a colour that is not a colour) keeps the value of
// `base`. Returns the look and whether anything was dropped.
export function safeImportedLook(theme: Record<string, unknown>, base: Theme): { look: Theme; dropped: boolean } {
  const look: Theme = { ...base };
  let dropped = false;
  const take = <K extends keyof Theme>(key: K, ok: (v: unknown) => boolean) => {
    if (theme[key] === undefined) return;
    if (ok(theme[key])) look[key] = theme[key] as Theme[K];
    else dropped = true;
  };
  const str = (v: unknown): v is string => typeof v === "string";
  const num = (v: unknown) => typeof v === "number" && Number.isFinite(v);
  take("bgKind", (v) => v === "gradient" || v === "image" || v === "video");
  take("gradient", isCssGradient);
  take("image", (v) => str(v) && isOwnAddress(v));
  take("video", (v) => str(v) && isOwnAddress(v));
  take("videoPoster", (v) => str(v) && isOwnAddress(v, true));
  take("overlay", (v) => num(v) && (v as number) >= 0 && (v as number) <= 1);
  take("textColor", (v) => str(v) && COLOUR.test(v));
  take("accent", (v) => str(v) && COLOUR.test(v));
  take("font", (v) => v === "serif" || v === "sans");
  take("textScale", (v) => num(v) && (v as number) > 0 && (v as number) <= 4);
  take("bgId", (v) => str(v) && MEDIA_NAME.test(v));
  take("bgFile", (v) => str(v) && MEDIA_NAME.test(v));
  take("churchName", (v) => str(v) && v.length <= 200);
  if (typeof look.churchName === "string") look.churchName = wellFormed(look.churchName);
  take("logoImage", (v) => str(v) && isOwnAddress(v, true));
  if (theme.corners !== undefined) {
    const corners = theme.corners;
    const ok =
      isRecord(corners) &&
      Object.entries(corners).every(
        ([k, c]) =>
          ["tl", "tr", "bl", "br"].includes(k) &&
          isRecord(c) &&
          (c.kind === "none" || c.kind === "text" || c.kind === "image") &&
          (c.text === undefined || (str(c.text) && c.text.length <= 200)) &&
          (c.image === undefined || (str(c.image) && isOwnAddress(c.image, true))) &&
          (c.size === undefined || num(c.size)),
      );
    if (ok) look.corners = corners;
    else dropped = true;
  }
  return { look, dropped };
}

// ---- export, import, look: the steps with dialogs and messages ----

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface ServiceFileDeps {
  call: CallFn;
  now: Clock;
  saveDialog(options: { title: string; defaultPath?: string; filters?: DialogFilter[] }): Promise<string | null>;
  openDialog(options: { title: string; multiple?: boolean; filters?: DialogFilter[] }): Promise<string | string[] | null>;
  toast: {
    success(message: string, opts?: { duration?: number; action?: { label: string; onClick: () => void } }): void;
    warning(message: string): void;
    error(message: string): void;
  };
  library(): LibraryDocument;
  setLibrary(doc: LibraryDocument): void;
  // The Look page's projector look, and its setter.
  look(): Theme;
  setLook(look: Theme): void;
  assetUrl(path: string): string;
  // After an import: the Service page forgets its live position and selection.
  onImported(agendaId: string): void;
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

export async function exportServiceFile(deps: ServiceFileDeps, bundle: boolean): Promise<void> {
  const doc = deps.library();
  const agenda = openAgenda(doc);
  if (!agenda) return;
  const { manifest, media } = buildServiceManifest(agenda, doc, deps.look(), bundle, deps.now);
  const extension = bundle ? "kvrbundle" : "kvrservice";
  const path = await deps.saveDialog({
    title: bundle ? "Export a bundle for another computer" : "Export for this computer",
    defaultPath: exportFileName(agenda.name, extension),
    filters: [{ name: bundle ? "Kelvara bundle" : "Kelvara service", extensions: [extension] }],
  });
  if (path === null) return;
  try {
    await deps.call("export_service", { path, manifest: JSON.stringify(manifest), media, bundle });
  } catch (e) {
    deps.toast.error(`Export failed: ${errorText(e)}`);
    return;
  }
  deps.toast.success(
    bundle ? bundleSavedMessage(manifest.songs.length, media.length > 0) : "Service saved. It opens on this computer.",
  );
}

export async function importServiceFile(deps: ServiceFileDeps): Promise<void> {
  const answer = await deps.openDialog({
    title: "Import a service",
    multiple: false,
    filters: [{ name: "Kelvara service or bundle", extensions: ["kvrservice", "kvrbundle"] }],
  });
  const path = Array.isArray(answer) ? (answer[0] ?? null) : answer;
  if (path === null) return;
  let manifest: ServiceManifest;
  let door: ManifestAtTheDoor;
  let merged: MergeResult;
  try {
    const text = await deps.call("import_service", { path });
    manifest = readServiceManifest(text);
    door = admitManifest(manifest, deps.now);
    merged = mergeService(deps.library(), door.manifest, deps.now);
  } catch (e) {
    deps.toast.error(`Import failed: ${errorText(e)}`);
    return;
  }
  deps.setLibrary(merged.doc);
  deps.onImported(merged.agendaId);
  if (door.refusedSongs.length > 0) deps.toast.warning(refusedSongsMessage(door.refusedSongs));
  if (door.itemsChanged) deps.toast.warning(ITEMS_LEFT_OUT);
  const message = importedMessage(manifest);
  const theme = manifest.theme;
  if (merged.missing.length > 0) {
    deps.toast.warning(`${message} Songs not on this computer: ${merged.missing.join(", ")}. Use a bundle to bring them.`);
  } else if (isRecord(theme)) {
    deps.toast.success(message, {
      duration: 12_000,
      action: { label: "Use its look", onClick: () => void applyServiceLook(deps, theme) },
    });
  } else {
    deps.toast.success(message);
  }
}

export const ITEMS_LEFT_OUT =
  "Parts of the service's items were not plain values (an outside address, say) and were left out.";

// "Use its look": the service's look replaces ours whole; what the file does
// not hold (or holds as no plain style value) takes its default, so another
// church's name, corners and logo never mix with ours.
export async function applyServiceLook(deps: ServiceFileDeps, theme: ManifestTheme | Record<string, unknown>): Promise<void> {
  const current = deps.look();
  const copy: Record<string, unknown> = { ...theme };
  const bgMedia = copy.bgMedia;
  delete copy.bgMedia;
  let fromFile: Partial<Theme> = {};
  if (bgMedia !== undefined) {
    try {
      if (typeof bgMedia !== "string") throw new Error("the background reference is not text");
      const path = await deps.call("media_path", { rel: bgMedia });
      // The file now lies in this computer's data folder: its address is our own.
      fromFile = copy.bgKind === "video" ? { video: deps.assetUrl(path) } : { image: deps.assetUrl(path) };
    } catch (e) {
      deps.toast.error(`${errorText(e)}. Keeping the current background.`);
      copy.bgKind = current.bgKind;
      copy.image = current.image;
      copy.video = current.video;
    }
  }
  const { look, dropped } = safeImportedLook(copy, defaultLook());
  deps.setLook({ ...look, ...fromFile });
  if (dropped) deps.toast.warning("Parts of the service's look were not plain style values and were left out.");
  deps.toast.success("Applied the service's look.");
}

// ---- saving ----

export interface LibrarySaver {
  // The document changed (the load counts as a change).
  changed(doc: LibraryDocument): void;
  // Writes a waiting change at once (the page is going away).
  flush(): void;
  cancel(): void;
}

export const SAVE_DELAY_MS = 400;
// The songs written into the save text in one task: a library of
// thousands (a large songbook just imported) is written over several
// tasks, so the console answers keys and events meanwhile.
export const SAVE_SLICE_SONGS = 200;

// One save 400 ms after the last of a run of changes; nothing is saved
// unless `loaded()` says the document was read successfully. A failed save
// is put on the status line each time, and told to the operator once (by
// `alert`) until a save succeeds again; the next change tries again. Only
// one text is written at a time and saves go out in the order of their
// changes: a change that comes while a text is being written is saved
// after it.
export function createLibrarySaver(deps: {
  call: CallFn;
  loaded(): boolean;
  setStatus(text: string): void;
  alert?(text: string): void;
}): LibrarySaver {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let waiting: LibraryDocument | null = null;
  let alerted = false;
  // The text being written, a slice of songs per task.
  let writing: { doc: LibraryDocument; songs: readonly unknown[]; texts: string[]; next: ReturnType<typeof setTimeout> | null } | null =
    null;
  const failed = (e: unknown) => {
    const text = `Could not save the song library: ${errorText(e)}`;
    deps.setStatus(text);
    if (!alerted) deps.alert?.(text);
    alerted = true;
  };
  const send = (json: string) => {
    deps.call("save_library", { json }).then(() => {
      alerted = false;
    }, failed);
  };
  const step = () => {
    const w = writing;
    if (!w) return;
    w.next = null;
    const end = Math.min(w.songs.length, w.texts.length + SAVE_SLICE_SONGS);
    let json: string | null = null;
    try {
      while (w.texts.length < end) w.texts.push(songJson(w.songs[w.texts.length]));
      if (w.texts.length < w.songs.length) {
        w.next = setTimeout(step, 0);
        return;
      }
      json = libraryWhole(w.doc, w.texts);
    } catch (e) {
      failed(e);
    }
    writing = null;
    if (json !== null) send(json);
    // A change that came meanwhile and whose delay has passed.
    if (waiting && timer === null) save();
  };
  const save = () => {
    timer = null;
    const doc = waiting;
    waiting = null;
    if (!doc || !deps.loaded()) return;
    if (writing) {
      waiting = doc;
      return;
    }
    writing = { doc, songs: librarySongs(doc), texts: [], next: null };
    step();
  };
  return {
    changed(doc) {
      if (!deps.loaded()) return;
      waiting = doc;
      if (timer !== null) clearTimeout(timer);
      timer = setTimeout(save, SAVE_DELAY_MS);
    },
    flush() {
      if (timer === null && writing === null) return;
      // The newest document, whole and at once: the page will not run
      // another task.
      const doc = waiting ?? writing?.doc ?? null;
      if (timer !== null) clearTimeout(timer);
      if (writing?.next != null) clearTimeout(writing.next);
      timer = null;
      waiting = null;
      writing = null;
      if (!doc || !deps.loaded()) return;
      let json: string;
      try {
        json = libraryText(doc);
      } catch (e) {
        failed(e);
        return;
      }
      send(json);
    },
    cancel() {
      if (timer !== null) clearTimeout(timer);
      if (writing?.next != null) clearTimeout(writing.next);
      timer = null;
      waiting = null;
      writing = null;
    },
  };
}
