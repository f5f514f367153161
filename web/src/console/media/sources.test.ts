import { describe, expect, it } from "vitest";
import type { PreviewStreams } from "../../shared/types";
import { errorText } from "../settings/settings";
import { ALL } from "./media";
import { choosePreview, downloadTarget, NO_STREAM, onMediaDone, onMediaProgress, previewAfterError, resultSub } from "./sources";

describe("download events", () => {
  it("tracks a download's percentage and tells only the installer's status", () => {
    const a = onMediaProgress({}, { id: "dQw4w9WgXcQ", percent: 12.5 });
    expect(a).toEqual({ progress: { dQw4w9WgXcQ: 12.5 }, notice: null });
    // The downloader installer has no id: a status toast, no entry.
    const b = onMediaProgress(a.progress, { id: "", status: "Getting the YouTube downloader (yt-dlp)…" });
    expect(b).toEqual({ progress: a.progress, notice: { kind: "plain", text: "Getting the YouTube downloader (yt-dlp)…" } });
    // A percentage yt-dlp printed as something else leaves the last one.
    expect(onMediaProgress(a.progress, { id: "dQw4w9WgXcQ", percent: null }).progress).toEqual({ dQw4w9WgXcQ: 12.5 });
  });

  it.each([
    [{ id: "dQw4w9WgXcQ", ok: true, error: null }, { kind: "success", text: "Downloaded to the media library." }, true],
    [{ id: "https://tracks.example/a.mp3", ok: true, error: null }, null, true],
    [{ id: "dQw4w9WgXcQ", ok: false, error: "ERROR: Video unavailable" }, { kind: "error", text: "Download failed: ERROR: Video unavailable" }, false],
    [{ id: "dQw4w9WgXcQ", ok: false, error: null }, { kind: "error", text: "Download failed: unknown error" }, false],
    [{ id: "https://tracks.example/a.mp3", ok: false, error: "" }, { kind: "error", text: "Download failed: unknown error" }, false],
  ])("media-done %j", (done, notice, reload) => {
    const before = { dQw4w9WgXcQ: 80, "https://tracks.example/a.mp3": 40, other: 3 };
    const out = onMediaDone(before, done);
    expect(out.notice).toEqual(notice);
    expect(out.reload).toBe(reload);
    expect(Object.keys(out.progress).sort()).toEqual(Object.keys(before).filter((k) => k !== done.id).sort());
  });
});

describe("download target", () => {
  it.each([
    [{}, ALL, "general-video"],
    // An audio folder on show takes a video result too.
    [{}, "song-audio", "song-audio"],
    [{ v1: "instrumental-audio" }, "song-audio", "instrumental-audio"],
    [{ other: "song-video" }, ALL, "general-video"],
  ])("chosen %j with filter %s → %s", (chosen, filter, folder) => {
    expect(downloadTarget(chosen, "v1", filter)).toBe(folder);
  });

  it("writes the line under a result", () => {
    expect(resultSub({ channel: "Choir", duration_s: 187 })).toBe("Choir · 3:07");
    expect(resultSub({ channel: "Choir", duration_s: null })).toBe("Choir · ");
  });
});

const LINUX = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15";
const WINDOWS = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/129.0 Safari/537.36 Edg/129.0";

describe("preview stream choice", () => {
  const s = (hls: string | null, video: string | null, audio: string | null): PreviewStreams => ({ hls, video, audio });
  it.each([
    [LINUX, s("h.m3u8", "v.mp4", "a.m4a"), { kind: "hls", src: "h.m3u8" }],
    [WINDOWS, s("h.m3u8", "v.mp4", "a.m4a"), { kind: "separate", video: "v.mp4", audio: "a.m4a" }],
    [LINUX, s(null, "v.mp4", "a.m4a"), { kind: "separate", video: "v.mp4", audio: "a.m4a" }],
    [WINDOWS, s("h.m3u8", null, null), { kind: "hls", src: "h.m3u8" }],
    [WINDOWS, s(null, "v.mp4", null), { kind: "separate", video: "v.mp4", audio: null }],
  ])("%s plays %j as %j", (ua, streams, play) => {
    expect(choosePreview(streams, ua).play).toEqual(play);
  });

  it("has nothing to play without streams", () => {
    expect(() => choosePreview(s(null, null, "a.m4a"), LINUX)).toThrow(NO_STREAM);
  });

  it("falls back from a failed HLS stream only to a different stream", () => {
    const { play, fallback } = choosePreview(s("h.m3u8", "v.mp4", "a.m4a"), LINUX);
    expect(previewAfterError(play, fallback)).toEqual({ kind: "separate", video: "v.mp4", audio: "a.m4a" });
    // The fallback failing too ends the tries.
    expect(previewAfterError(fallback!, fallback)).toBeNull();
    const same = choosePreview(s("v.mp4", "v.mp4", null), LINUX);
    expect(previewAfterError(same.play, same.fallback)).toBeNull();
    expect(previewAfterError({ kind: "hls", src: "h.m3u8" }, null)).toBeNull();
  });
});

describe("error texts", () => {
  it.each([
    [new Error("Error: preview failed"), "preview failed"],
    ["Error:   bad video id", "bad video id"],
    ["YouTube gave no playable stream for this video.", "YouTube gave no playable stream for this video."],
    // Only a leading "Error:" goes.
    ["yt-dlp: Error: x", "yt-dlp: Error: x"],
  ])("%s → %s", (e, text) => {
    expect(errorText(e)).toBe(text);
  });
});
