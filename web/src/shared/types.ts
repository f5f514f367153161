// The records that native commands answer with and that events carry, as the
// pages receive them. The command and event tables name them;
// scripts/gen-commands.mjs refers to them here.
export type { Slide } from "./slide";
export type { Theme } from "./look";
export type { VideoSync } from "./slidelogic";

// "transcript" and "transcript-partial": the text, the engine's time in
// milliseconds and the segment it belongs to.
export interface TranscriptPayload {
  text: string;
  ms: number;
  seg?: number;
}

// "stt-health": the recogniser's lag in seconds (null when it cannot be
// told), its time in milliseconds and its failure, if any.
export interface SttHealth {
  lag_s: number | null;
  ms: number;
  error: string | null;
}

// "model-progress": where a model download stands ("downloading",
// "progress", "unpacking", "error"); the other keys as the status has them.
export interface ModelProgress {
  status: string;
  model?: string;
  loaded?: number;
  total?: number;
  error?: string;
}

// "media-progress": the yt-dlp installer sends an empty id and a status
// text; a download sends its video id and the percentage yt-dlp printed
// (null when that was not a finite number).
export interface MediaProgress {
  id: string;
  status?: string;
  percent?: number | null;
}

// "media-done": how one download ended; error is null when ok.
export interface MediaDone {
  id: string;
  ok: boolean;
  error: string | null;
}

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
