// The records that native commands answer with, as the pages receive them.
// The command table names them; scripts/gen-commands.mjs refers to them here.
export type { Slide } from "./slide";

export interface BibleRef {
  book: number;
  chapter: number;
  verse: number | null;
  end_verse: number | null;
}

// One found verse or range ("John 3:16", "John 3:16-18").
export interface VerseHit {
  label: string;
  text: string;
  reference: BibleRef | null;
  translation: string;
}

export interface BookEntry {
  name: string;
  // The number of verses of each chapter.
  chapters: number[];
}

export interface TranslationInfo {
  id: string;
  name: string;
  abbrev: string;
  edition: string;
  copyright: string;
  bundled: boolean;
}

export interface ImportedTranslation {
  id: string;
  name: string;
}

export interface LastSession {
  dir: string;
  name: string;
  age_s: number;
  audio_s: number;
}

export interface DisplayInfo {
  index: number;
  name: string;
  width: number;
  height: number;
  primary: boolean;
  projector: boolean;
}

export interface MediaFolder {
  id: string;
  name: string;
  kind: "video" | "audio";
}

export interface MediaTools {
  ffmpeg: boolean;
}

export interface MediaItem {
  id: string;
  folder: string;
  kind: "audio" | "video";
  title: string;
  file: string;
  duration_s?: number | null;
  youtube_id?: string | null;
  channel?: string | null;
  source_url?: string | null;
  added: number;
  path: string;
}

export interface UserBackground {
  id: string;
  kind: "image" | "video";
  title: string;
  file: string;
  path?: string;
}

export interface YoutubeResult {
  id: string;
  title: string;
  channel: string;
  duration_s: number | null;
  thumbnail: string;
}

export interface PreviewStreams {
  hls: string | null;
  video: string | null;
  audio: string | null;
}

export interface CatalogItem {
  id: string;
  title: string;
  url: string;
  duration_s: number | null;
  lyrics_html: string;
  link?: string;
}

export interface LlmSettingsView {
  enabled: boolean;
  protocol: string;
  base_url: string;
  model: string;
  has_key: boolean;
}
