// The song browser's rules, apart from its drawing: loading the catalogue or
// the songbook, what is already in the song and media libraries, getting
// songs and queuing their backing tracks, "Get all", the note line and the
// one track preview. The native calls, dialogs and toasts come in as
// arguments so the rules run without a page.
import type { CatalogItem, MediaItem } from "../../shared/types";
import type { OpenDialogOptions } from "../host";
import type { CallFn } from "../seams";
import type { Song } from "../service/library";
import { errorText } from "../settings/settings";
import type { ProgressMap } from "../media/sources";
import { catalogEntries, entryToSong, filterEntries, songbookEntries, type CatalogEntry } from "./catalog";

export type CatalogSource = "tervin" | "songbook";

// Running downloads: key = YouTube video id or track address, value = the
// last percentage (0 while queued).
export type { ProgressMap };
export type SetProgress = (change: (map: ProgressMap) => ProgressMap) => void;

export const TERVIN_SITE = "tervinmusic.com";
// A track address on the file host's file pages is a web page, not a sound:
// the native side reads the real link from it when it downloads the track.
export const FILE_HOST_PAGE = "mediafire.com/file/";
export const DEFAULT_TRACK_FOLDER = "instrumental-audio";
export const MAX_ROWS = 300;
export const CONFIRM_ABOVE = 25;

export const NOTHING_TO_GET = "Everything shown is already in the library.";
export const NOT_A_SONGBOOK = "This is not a songbook file.";

export interface Libraries {
  // `source` of every library song.
  sources: ReadonlySet<string>;
  // `source_url` of every media item.
  urls: ReadonlySet<string>;
}

export function libraries(songs: readonly Song[], media: readonly MediaItem[]): Libraries {
  const sources = new Set<string>();
  for (const s of songs) if (typeof s.source === "string") sources.add(s.source);
  const urls = new Set<string>();
  for (const m of media) if (typeof m.source_url === "string") urls.add(m.source_url);
  return { sources, urls };
}

export const lyricsInLibrary = (e: CatalogEntry, libs: Libraries) => libs.sources.has(e.key);
export const trackInLibrary = (e: CatalogEntry, libs: Libraries) => e.audioUrl !== undefined && libs.urls.has(e.audioUrl);

// Whether "Get" still has something to do for the entry.
export function wantsGet(e: CatalogEntry, libs: Libraries): boolean {
  return (e.lyrics !== "" && !lyricsInLibrary(e, libs)) || (e.audioUrl !== undefined && !trackInLibrary(e, libs));
}

export function canPreview(e: CatalogEntry): boolean {
  return e.audioUrl !== undefined && !e.audioUrl.includes(FILE_HOST_PAGE);
}

// Music tracks are keyed by their address; YouTube downloads by video id.
export function downloadingTracks(progress: ProgressMap): number {
  return Object.keys(progress).filter((k) => k.startsWith("http")).length;
}

export function noteText(source: CatalogSource, songbookName: string | null, progress: ProgressMap): string {
  const head =
    source === "tervin"
      ? `Songs and backing tracks from ${TERVIN_SITE}, the church's music repository.`
      : songbookName !== null
        ? `${songbookName}. Lyrics stay on this computer.`
        : "Open a songbook file made from the church's PDF songbook.";
  const n = downloadingTracks(progress);
  return n > 0 ? `${head} Downloading ${n} track${n === 1 ? "" : "s"}\u2026` : head;
}

export function progressText(percent: number): string {
  return percent === 0 ? "queued" : `${Math.round(percent)}%`;
}

export function getAllCaption(matching: number): string {
  return matching > 0 ? `Get all (${matching})` : "Get all";
}

export function moreRowsText(matching: number): string | null {
  return matching > MAX_ROWS ? `Showing ${MAX_ROWS} of ${matching}. Search to narrow it down.` : null;
}

// ---- loading ----

export interface Songbook {
  name: string | null;
  entries: CatalogEntry[];
}

// The text of a songbook file (as load_songbook and import_songbook give
// it); "" means no songbook. Throws on text that is not JSON.
export function readSongbook(text: string): Songbook {
  if (text === "") return { name: null, entries: [] };
  const book = JSON.parse(text) as unknown;
  const name = typeof book === "object" && book !== null ? (book as { name?: unknown }).name : undefined;
  return { name: typeof name === "string" ? name : null, entries: songbookEntries(book) };
}

export function catalogueRows(answer: unknown): CatalogEntry[] {
  // The cache is answered as it was stored, whatever its shape.
  return Array.isArray(answer) ? catalogEntries(answer as CatalogItem[]) : [];
}

export const SONGBOOK_DIALOG: OpenDialogOptions = {
  title: "Open a songbook",
  filters: [{ name: "Songbook", extensions: ["json"] }],
};

// ---- getting songs and tracks ----

export interface GetDeps {
  call: CallFn;
  // Read at the moment of the call, so a batch sees what it queued itself.
  progress: () => ProgressMap;
  setProgress: SetProgress;
  libs: Libraries;
  folder: string;
  onAddSongs: (songs: Song[]) => void;
  toastError: (message: string) => void;
}

function withoutKey(map: ProgressMap, key: string): ProgressMap {
  if (!(key in map)) return map;
  const next = { ...map };
  delete next[key];
  return next;
}

// Queues the entry's track unless it is in the media library or already
// downloading. `queued` holds the addresses this batch has queued so far.
function getTrack(deps: GetDeps, entry: CatalogEntry, queued: Set<string>): void {
  const url = entry.audioUrl;
  if (url === undefined || deps.libs.urls.has(url) || queued.has(url) || url in deps.progress()) return;
  queued.add(url);
  deps.setProgress((p) => ({ ...p, [url]: 0 }));
  deps.call("fetch_audio", { key: url, url, folder: deps.folder, title: entry.title }).catch((e: unknown) => {
    deps.toastError(errorText(e));
    deps.setProgress((p) => withoutKey(p, url));
  });
}

// The lyrics of the entries become songs (those not in the library yet, and
// only when they give a section); then every track is queued. Answers the
// number of songs handed over.
export function getEntries(deps: GetDeps, list: readonly CatalogEntry[]): number {
  const songs: Song[] = [];
  for (const e of list) {
    if (e.lyrics === "" || lyricsInLibrary(e, deps.libs)) continue;
    const song = entryToSong(e);
    if (song) songs.push(song);
  }
  if (songs.length > 0) deps.onAddSongs(songs);
  const queued = new Set<string>();
  for (const e of list) getTrack(deps, e, queued);
  return songs.length;
}

// Every entry that matches the search (drawn or not) and still has
// something to get.
export function getAllList(entries: readonly CatalogEntry[], search: string, libs: Libraries): CatalogEntry[] {
  return filterEntries(entries, search).filter((e) => wantsGet(e, libs));
}

export interface GetAllDeps extends GetDeps {
  confirm: (message: string) => Promise<boolean>;
  toast: (message: string) => void;
  toastSuccess: (message: string) => void;
}

export async function getAll(deps: GetAllDeps, entries: readonly CatalogEntry[], search: string): Promise<void> {
  const list = getAllList(entries, search, deps.libs);
  if (list.length === 0) {
    deps.toast(NOTHING_TO_GET);
    return;
  }
  if (list.length > CONFIRM_ABOVE && !(await deps.confirm(`Get ${list.length} songs? Tracks download one at a time.`))) return;
  const n = getEntries(deps, list);
  deps.toastSuccess(`${n} song${n === 1 ? "" : "s"} added to the song library; tracks are downloading.`);
}

// ---- the track preview ----

export interface PreviewAudio {
  src: string;
  play(): Promise<void>;
  pause(): void;
  addEventListener(type: "ended", fn: () => void): void;
  removeEventListener(type: "ended", fn: () => void): void;
}

// One hidden audio element plays the preview of one entry at a time.
export function createPreview(audio: PreviewAudio, onChange: (key: string | null) => void, toastError: (message: string) => void) {
  let playing: string | null = null;
  // Only the latest click may set the previewed entry.
  let turn = 0;
  const set = (key: string | null) => {
    playing = key;
    onChange(key);
  };
  const onEnded = () => {
    turn++;
    set(null);
  };
  audio.addEventListener("ended", onEnded);
  return {
    toggle(entry: CatalogEntry): void {
      const mine = ++turn;
      if (playing === entry.key) {
        audio.pause();
        set(null);
        return;
      }
      if (!canPreview(entry) || entry.audioUrl === undefined) return;
      audio.src = entry.audioUrl;
      audio.play().then(
        () => {
          if (mine === turn) set(entry.key);
        },
        (e: unknown) => {
          if (mine !== turn) return;
          set(null);
          toastError(`Could not play: ${e instanceof Error ? e.message : String(e)}`);
        },
      );
    },
    // The browser is gone: the preview stops with it.
    dispose(): void {
      turn++;
      audio.removeEventListener("ended", onEnded);
      audio.pause();
      playing = null;
    },
  };
}
