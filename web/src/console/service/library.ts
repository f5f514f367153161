// The console's song-and-service document ("library.json"): its records and
// ids, reading and writing it, and service files: the manifest, export,
// import and the merge of an imported service. No React: the console holds
// the document and hands in the bridge, the dialogs, the toasts and a clock.
import { type Theme } from "../../shared/look";
import type { CallFn, Clock } from "../seams";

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
export function parseLibrary(text: string): LibraryDocument {
  if (text.trim() === "") return emptyLibrary();
  const doc = JSON.parse(text) as unknown;
  const rec = isRecord(doc) ? doc : {};
  const current = rec.currentAgendaId;
  return {
    version: 1,
    songs: Array.isArray(rec.songs) ? (rec.songs as Song[]) : [],
    agendas: Array.isArray(rec.agendas) ? (rec.agendas as Agenda[]) : [],
    currentAgendaId: typeof current === "string" ? current : null,
  };
}

// Compact, the four keys in their order.
export function libraryText(doc: LibraryDocument): string {
  return JSON.stringify({
    version: 1,
    songs: doc.songs,
    agendas: doc.agendas,
    currentAgendaId: doc.currentAgendaId,
  });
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

const MEDIA_NAME = /^[A-Za-z0-9_-][A-Za-z0-9._-]{0,119}$/;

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

// A CSS gradient function with nothing but colours, numbers, units, angles
// and keywords inside: no url(), no other function, no way out of the value.
const GRADIENT =
  /^(?:repeating-)?(?:linear|radial|conic)-gradient\((?:[\s\w.,%#+-]|(?:rgba?|hsla?|hwb|lab|lch|oklab|oklch)\([\s\w.,%/+-]*\))*\)$/i;
const COLOUR = /^(?:#[0-9a-f]{3,8}|[a-z]{3,20}|(?:rgba?|hsla?)\([\s\d.,%/+-]*\))$/i;
// The app's own loopback asset server (this run's or an earlier one's).
const OWN_ASSET = /^http:\/\/127\.0\.0\.1:\d{1,5}\/[0-9a-f]{32}\/[^"'\\\s]+$/;
const APP_PAGE = /^kelvara:\/\/localhost\/[^"'\\\s]*$/;
const INLINE_PICTURE = /^data:image\/(?:png|jpeg|gif|webp);base64,[A-Za-z0-9+/=]+$/;

export function isCssGradient(v: unknown): boolean {
  return typeof v === "string" && v.length <= 2000 && GRADIENT.test(v.trim());
}

function isOwnAddress(v: string, inline = false): boolean {
  if (v === "") return true;
  return OWN_ASSET.test(v) || APP_PAGE.test(v) || (inline && INLINE_PICTURE.test(v));
}

// The look of an imported service, reduced to plain style values: anything
// that is not one (a gradient that is not a CSS gradient, an address that is
// not the app's own, a colour that is not a colour) keeps the current
// look's value. Returns the look and whether anything was dropped.
export function safeImportedLook(theme: Record<string, unknown>, current: Theme): { look: Theme; dropped: boolean } {
  const look: Theme = { ...current };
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
  let merged: MergeResult;
  try {
    const text = await deps.call("import_service", { path });
    manifest = readServiceManifest(text);
    merged = mergeService(deps.library(), manifest, deps.now);
  } catch (e) {
    deps.toast.error(`Import failed: ${errorText(e)}`);
    return;
  }
  deps.setLibrary(merged.doc);
  deps.onImported(merged.agendaId);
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
  const { look, dropped } = safeImportedLook(copy, current);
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

// One save 400 ms after the last of a run of changes; nothing is saved
// unless `loaded()` says the document was read successfully.
export function createLibrarySaver(deps: {
  call: CallFn;
  loaded(): boolean;
  setStatus(text: string): void;
}): LibrarySaver {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let waiting: LibraryDocument | null = null;
  const save = () => {
    timer = null;
    const doc = waiting;
    waiting = null;
    if (!doc || !deps.loaded()) return;
    deps.call("save_library", { json: libraryText(doc) }).catch((e: unknown) => {
      deps.setStatus(`Could not save the song library: ${errorText(e)}`);
    });
  };
  return {
    changed(doc) {
      if (!deps.loaded()) return;
      waiting = doc;
      if (timer !== null) clearTimeout(timer);
      timer = setTimeout(save, SAVE_DELAY_MS);
    },
    flush() {
      if (timer === null) return;
      clearTimeout(timer);
      save();
    },
    cancel() {
      if (timer !== null) clearTimeout(timer);
      timer = null;
      waiting = null;
    },
  };
}
