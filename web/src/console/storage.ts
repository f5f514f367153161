// The pages' settings in the web view's local storage. Every read and write
// goes through here and is guarded: a store that throws (storage switched
// off, quota full) or a value that cannot be read counts as absent, so the
// default applies, and a failing write is dropped.
// No value imports from the shared module: the console's entry reads the
// stored mode and theme through here before that module is loaded.
import type { Slide } from "../shared/slide";

export const KEY_AUDIO_VOLUME = "kvr-audio-volume";
export const KEY_UI_MODE = "kvr-ui-mode";
export const KEY_UI_THEME = "kvr-ui-theme";
export const KEY_UI_THEMES = "kvr-ui-themes";
export const KEY_MODEL = "kvr-model";
export const KEY_VERSES_PER_SLIDE = "kvr-verses-per-slide";
export const KEY_TRANSLATION_LABEL = "kvr-translation-label";
export const KEY_LAST_SLIDE = "kvr-last-slide";
export const KEY_LIVE_POSITION = "kvr-live-position";
export const KEY_SETUP_DONE = "kvr-setup-done";
export const KEY_OUTPUT_THEME = "tolvi-output-theme";
// Read only: the console mode as an older version stored it.
export const KEY_LEGACY_UI_MODE = "tolvi-theme";
export const KEY_MEDIA_SOURCE = "media-source";

export const STORAGE_KEYS = [
  KEY_AUDIO_VOLUME,
  KEY_UI_MODE,
  KEY_UI_THEME,
  KEY_UI_THEMES,
  KEY_MODEL,
  KEY_VERSES_PER_SLIDE,
  KEY_TRANSLATION_LABEL,
  KEY_LAST_SLIDE,
  KEY_LIVE_POSITION,
  KEY_SETUP_DONE,
  KEY_OUTPUT_THEME,
  KEY_LEGACY_UI_MODE,
  KEY_MEDIA_SOURCE,
] as const;

export type StorageKey = (typeof STORAGE_KEYS)[number];

// The part of the Storage interface used here; tests hand in their own.
export interface KeyStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

// Even touching window.localStorage can throw (a web view with storage
// switched off), so the store is looked up inside the guards.
let storeOverride: KeyStore | null = null;

function store(): KeyStore {
  return storeOverride ?? window.localStorage;
}

// Tests point the helper at a store of their own; null goes back to the page's.
export function setKeyStore(s: KeyStore | null): void {
  storeOverride = s;
}

export function readText(key: StorageKey): string | null {
  try {
    const v = store().getItem(key);
    return typeof v === "string" ? v : null;
  } catch {
    return null;
  }
}

// The parsed JSON of a key; text that is not JSON counts as absent.
export function readJson(key: StorageKey): unknown {
  const text = readText(key);
  if (text === null) return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

// True when the value was stored.
export function writeText(key: StorageKey, value: string): boolean {
  if (key === KEY_LEGACY_UI_MODE) return false;
  try {
    store().setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function writeJson(key: StorageKey, value: unknown): boolean {
  let text: string;
  try {
    text = JSON.stringify(value);
  } catch {
    return false;
  }
  return typeof text === "string" && writeText(key, text);
}

export function removeKey(key: StorageKey): void {
  try {
    store().removeItem(key);
  } catch {
    // Nothing to do: the value stays, and reads still guard against it.
  }
}

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

// ---- typed readers, each with its default ----

export function readAudioVolume(): number {
  const text = readText(KEY_AUDIO_VOLUME);
  if (text === null || text.trim() === "") return 0.8;
  const v = Number(text);
  if (!Number.isFinite(v)) return 0.8;
  return Math.min(1, Math.max(0, v));
}

export type UiMode = "light" | "dark";

function asMode(v: string | null): UiMode | null {
  return v === "light" || v === "dark" ? v : null;
}

export function readUiMode(): UiMode {
  return asMode(readText(KEY_UI_MODE)) ?? asMode(readText(KEY_LEGACY_UI_MODE)) ?? "dark";
}

// The stored console theme as a plain record, or null for the built-in
// "Default"; the theme's own checks belong to the themes module.
export function readUiTheme(): Record<string, unknown> | null {
  const v = readJson(KEY_UI_THEME);
  return isRecord(v) ? v : null;
}

export function readUiThemes(): Record<string, unknown>[] {
  const v = readJson(KEY_UI_THEMES);
  return Array.isArray(v) ? v.filter(isRecord) : [];
}

// The Whisper model a machine of this kind starts with.
export function defaultWhisperModel(userAgent: string): string {
  return /mac/i.test(userAgent) ? "small.en" : "base.en";
}

function browserId(): string {
  try {
    return navigator.userAgent;
  } catch {
    return "";
  }
}

export function readModel(userAgent: string = browserId()): string {
  const v = readText(KEY_MODEL);
  return v !== null && v.trim() !== "" ? v : defaultWhisperModel(userAgent);
}

export type VersesPerSlide = "fit" | "1" | "2" | "3" | "4";

export function readVersesPerSlide(): VersesPerSlide {
  const v = readText(KEY_VERSES_PER_SLIDE);
  return v === "1" || v === "2" || v === "3" || v === "4" ? v : "fit";
}

export type TranslationLabelMode = "abbrev" | "name";

export function readTranslationLabel(): TranslationLabelMode {
  return readText(KEY_TRANSLATION_LABEL) === "name" ? "name" : "abbrev";
}

export interface StoredSlide {
  slide: Slide;
  at: number;
}

function isSlide(v: unknown): v is Slide {
  return (
    isRecord(v) &&
    typeof v.kind === "string" &&
    typeof v.title === "string" &&
    typeof v.body === "string" &&
    typeof v.sub === "string"
  );
}

// The slide that was on screen and when it was put there, or null when the
// entry is missing or not of that shape.
export function readLastSlide(): StoredSlide | null {
  const v = readJson(KEY_LAST_SLIDE);
  if (!isRecord(v) || !isSlide(v.slide) || typeof v.at !== "number" || !Number.isFinite(v.at)) return null;
  const { kind, title, body, sub } = v.slide;
  return { slide: { kind, title, body, sub }, at: v.at };
}

export function writeLastSlide(slide: Slide, at: number): boolean {
  const { kind, title, body, sub } = slide;
  return writeJson(KEY_LAST_SLIDE, { slide: { kind, title, body, sub }, at });
}

export interface StoredLivePosition {
  itemId: string;
  idx: number;
  agendaId: string;
  at: number;
}

// The shape only; whether it still counts is the order of service's rule.
export function readLivePosition(): StoredLivePosition | null {
  const v = readJson(KEY_LIVE_POSITION);
  if (!isRecord(v)) return null;
  const { itemId, idx, agendaId, at } = v;
  if (typeof itemId !== "string" || typeof agendaId !== "string") return null;
  if (typeof idx !== "number" || !Number.isInteger(idx) || idx < 0) return null;
  if (typeof at !== "number" || !Number.isFinite(at)) return null;
  return { itemId, idx, agendaId, at };
}

export function readSetupDone(): boolean {
  return readText(KEY_SETUP_DONE) === "1";
}

export function markSetupDone(): void {
  writeText(KEY_SETUP_DONE, "1");
}

export type MediaSource = "youtube" | "tervin" | "songbook";

export function readMediaSource(): MediaSource {
  const v = readText(KEY_MEDIA_SOURCE);
  return v === "tervin" || v === "songbook" ? v : "youtube";
}
