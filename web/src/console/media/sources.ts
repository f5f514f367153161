// The right-hand column of the Media page and the downloads it starts: the
// running-download map and how the native download events change it, where
// a YouTube result is downloaded to, and which preview stream this web view
// plays. Pure functions.
import type { MediaDone, MediaProgress, PreviewStreams, YoutubeResult } from "../../shared/types";
import { ALL, DEFAULT_TARGET } from "./media";
import { formatDuration } from "./player";

// Running downloads: a YouTube video id or a track address → the last
// percentage. An entry exists exactly while its download runs.
export type ProgressMap = Readonly<Record<string, number>>;

export interface MediaNotice {
  kind: "plain" | "success" | "error";
  text: string;
}

export const DOWNLOADED = "Downloaded to the media library.";
export const NO_STREAM = "this computer cannot play YouTube's stream for this video.";

export function withProgress(progress: ProgressMap, id: string, percent: number): ProgressMap {
  return { ...progress, [id]: percent };
}

export function withoutProgress(progress: ProgressMap, id: string): ProgressMap {
  if (!(id in progress)) return progress;
  const next = { ...progress };
  delete next[id];
  return next;
}

// "media-progress": a download's percentage, or the downloader installer's
// status (empty id), which is only told, never tracked.
export function onMediaProgress(progress: ProgressMap, p: MediaProgress): { progress: ProgressMap; notice: MediaNotice | null } {
  const next = p.id !== "" && typeof p.percent === "number" && Number.isFinite(p.percent) ? withProgress(progress, p.id, p.percent) : progress;
  const notice = typeof p.status === "string" && p.status !== "" ? { kind: "plain" as const, text: p.status } : null;
  return { progress: next, notice };
}

// "media-done": the download is over. A finished download means the media
// list changed; music tracks (ids that are addresses) are counted by the
// catalogue browser, so they get no toast of their own.
export function onMediaDone(
  progress: ProgressMap,
  d: MediaDone,
): { progress: ProgressMap; notice: MediaNotice | null; reload: boolean } {
  const next = withoutProgress(progress, d.id);
  if (d.ok) {
    return { progress: next, notice: d.id.startsWith("http") ? null : { kind: "success", text: DOWNLOADED }, reload: true };
  }
  const error = typeof d.error === "string" && d.error !== "" ? d.error : "unknown error";
  return { progress: next, notice: { kind: "error", text: `Download failed: ${error}` }, reload: false };
}

// Where "Get" puts a result: the folder chosen on its row, else the folder
// on show, else the general video folder (an audio folder on show takes a
// video result too: its sound is what is kept).
export function downloadTarget(chosen: Readonly<Record<string, string>>, id: string, filter: string): string {
  return chosen[id] ?? (filter !== ALL ? filter : DEFAULT_TARGET);
}

// The line under a result's title: channel, a middle dot and the length.
export function resultSub(r: Pick<YoutubeResult, "channel" | "duration_s">): string {
  return `${r.channel} · ${formatDuration(r.duration_s)}`;
}

// The video service's medium picture of a video.
export function youtubeThumbnail(id: string): string {
  return `https://i.ytimg.com/vi/${encodeURIComponent(id)}/mqdefault.jpg`;
}

// What the preview's player loads: one HLS address, or a video address with
// the sound as a separate stream (none when the video carries its own).
export type PreviewSource = { kind: "hls"; src: string } | { kind: "separate"; video: string; audio: string | null };

// The stream this web view plays, and the separate streams kept for when
// HLS fails. Off Windows the web view plays HLS natively, so it goes first.
export function choosePreview(streams: PreviewStreams, userAgent: string): { play: PreviewSource; fallback: PreviewSource | null } {
  const fallback: PreviewSource | null = streams.video ? { kind: "separate", video: streams.video, audio: streams.audio } : null;
  if (!userAgent.includes("Windows") && streams.hls) return { play: { kind: "hls", src: streams.hls }, fallback };
  if (fallback) return { play: fallback, fallback };
  if (streams.hls) return { play: { kind: "hls", src: streams.hls }, fallback };
  throw new Error(NO_STREAM);
}

// After the player failed: the fallback, when HLS was playing and the
// fallback is a different stream; otherwise nothing more to try.
export function previewAfterError(current: PreviewSource, fallback: PreviewSource | null): PreviewSource | null {
  if (current.kind !== "hls" || fallback === null || fallback.kind !== "separate") return null;
  return fallback.video !== current.src ? fallback : null;
}
