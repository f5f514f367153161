import { describe, expect, it, vi } from "vitest";

import type { MediaItem } from "../../shared/types";
import type { CallFn } from "../seams";
import type { Song } from "../service/library";
import {
  canPreview,
  catalogueRows,
  createPreview,
  getAll,
  getAllCaption,
  getAllList,
  getEntries,
  libraries,
  moreRowsText,
  noteText,
  progressText,
  readSongbook,
  type GetAllDeps,
  type PreviewAudio,
  type ProgressMap,
} from "./browser";
import type { CatalogEntry } from "./catalog";

const LYRICS = "[Verse 1]\nAmazing grace how sweet the sound\n\n[Chorus]\nMy chains are gone";

function entry(n: number, more: Partial<CatalogEntry> = {}): CatalogEntry {
  return { key: `tervin:${n}`, title: `Song n${n}`, audioUrl: `https://tracks.test/${n}.mp3`, lyrics: LYRICS, ...more };
}

const song = (source: string): Song => ({ id: source, title: source, sections: [{ tag: "V1", text: "x" }], order: ["V1"], source });
const mediaItem = (url: string): MediaItem => ({
  id: url,
  folder: "instrumental-audio",
  kind: "audio",
  title: "t",
  file: "f.mp3",
  added: 1,
  path: "/p",
  source_url: url,
});

// A console whose progress map and library follow what the rules do.
function harness(opts: { songs?: Song[]; media?: MediaItem[]; progress?: ProgressMap; fail?: string; confirm?: boolean } = {}) {
  let progress: ProgressMap = opts.progress ?? {};
  const fetches: Record<string, unknown>[] = [];
  const added: Song[][] = [];
  const toasts: string[] = [];
  const errors: string[] = [];
  const successes: string[] = [];
  const questions: string[] = [];
  const call = vi.fn((name: string, args: Record<string, unknown>) => {
    if (name !== "fetch_audio") throw new Error(`unexpected ${name}`);
    fetches.push(args);
    return opts.fail ? Promise.reject(new Error(opts.fail)) : Promise.resolve(null);
  }) as unknown as CallFn;
  const deps: GetAllDeps = {
    call,
    progress: () => progress,
    // Like a React state update: seen only after the current work.
    setProgress: (change) =>
      queueMicrotask(() => {
        progress = change(progress);
      }),
    libs: libraries(opts.songs ?? [], opts.media ?? []),
    folder: "song-audio",
    onAddSongs: (songs) => added.push(songs),
    toastError: (m) => errors.push(m),
    confirm: (m) => {
      questions.push(m);
      return Promise.resolve(opts.confirm ?? false);
    },
    toast: (m) => toasts.push(m),
    toastSuccess: (m) => successes.push(m),
  };
  return { deps, fetches, added, toasts, errors, successes, questions, progress: () => progress };
}

describe("getEntries", () => {
  it("hands over the songs, then queues every track with its address as key", async () => {
    const h = harness();
    const n = getEntries(h.deps, [entry(1), entry(2, { audioUrl: undefined })]);
    expect(n).toBe(2);
    expect(h.added).toHaveLength(1);
    expect(h.added[0].map((s) => [s.title, s.source, s.trackUrl])).toEqual([
      ["Song n1", "tervin:1", "https://tracks.test/1.mp3"],
      ["Song n2", "tervin:2", undefined],
    ]);
    expect(h.fetches).toEqual([{ key: "https://tracks.test/1.mp3", url: "https://tracks.test/1.mp3", folder: "song-audio", title: "Song n1" }]);
    await Promise.resolve();
    expect(h.progress()).toEqual({ "https://tracks.test/1.mp3": 0 });
  });

  it("adds no song for words that give no section but still queues the track", () => {
    const h = harness();
    expect(getEntries(h.deps, [entry(1, { lyrics: "\n \n" })])).toBe(0);
    expect(h.added).toEqual([]);
    expect(h.fetches).toHaveLength(1);
  });

  it("skips what the libraries hold and tracks already downloading or queued in the same go", async () => {
    const h = harness({
      songs: [song("tervin:1")],
      media: [mediaItem("https://tracks.test/1.mp3")],
      progress: { "https://tracks.test/2.mp3": 40 },
    });
    const n = getEntries(h.deps, [entry(1), entry(2), entry(3), entry(4, { audioUrl: "https://tracks.test/3.mp3" })]);
    expect(h.added.flat().map((s) => s.source)).toEqual(["tervin:2", "tervin:3", "tervin:4"]);
    expect(n).toBe(3);
    expect(h.fetches.map((f) => f.url)).toEqual(["https://tracks.test/3.mp3"]);
    await Promise.resolve();
    expect(h.progress()).toEqual({ "https://tracks.test/2.mp3": 40, "https://tracks.test/3.mp3": 0 });
  });

  it("gives both songbook songs of one title on the first get, and neither on the second", () => {
    const twins = [
      { key: "songbook:Hosanna", title: "Hosanna", lyrics: LYRICS },
      { key: "songbook:Hosanna", title: "Hosanna", lyrics: "[Verse 1]\nOther words" },
    ];
    const first = harness();
    expect(getEntries(first.deps, twins)).toBe(2);
    const second = harness({ songs: first.added.flat() });
    expect(getEntries(second.deps, twins)).toBe(0);
    expect(second.added).toEqual([]);
  });

  it("shows a refused download and forgets its progress", async () => {
    const h = harness({ fail: "unknown folder" });
    getEntries(h.deps, [entry(1)]);
    await vi.waitFor(() => expect(h.errors).toEqual(["unknown folder"]));
    expect(h.progress()).toEqual({});
  });
});

describe("getAll", () => {
  const many = (n: number) => Array.from({ length: n }, (_, i) => entry(i + 1));

  it.each([
    [25, false, 0, 25],
    [26, false, 1, 0],
    [26, true, 1, 26],
  ])("%i entries, answer %s: %i questions, %i songs", async (count, answer, questions, songs) => {
    const h = harness({ confirm: answer });
    await getAll(h.deps, many(count), "");
    expect(h.questions).toHaveLength(questions);
    if (questions) expect(h.questions[0]).toBe(`Get ${count} songs? Tracks download one at a time.`);
    expect(h.added.flat()).toHaveLength(songs);
    expect(h.fetches).toHaveLength(songs);
    expect(h.successes).toEqual(songs ? [`${songs} songs added to the song library; tracks are downloading.`] : []);
  });

  it("takes only what matches the search, beyond the drawn rows too, and says one song", async () => {
    const list = [...many(400), entry(999, { title: "Zion" })];
    expect(getAllList(list, "", libraries([], []))).toHaveLength(401);
    const h = harness();
    await getAll(h.deps, list, "zion");
    expect(h.added.flat().map((s) => s.title)).toEqual(["Zion"]);
    expect(h.successes).toEqual(["1 song added to the song library; tracks are downloading."]);
  });

  it("says so when everything shown is already there", async () => {
    const h = harness({ songs: [song("tervin:1")], media: [mediaItem("https://tracks.test/1.mp3")] });
    await getAll(h.deps, [entry(1), entry(2, { lyrics: "", audioUrl: undefined })], "");
    expect(h.toasts).toEqual(["Everything shown is already in the library."]);
    expect(h.fetches).toEqual([]);
  });
});

describe("texts", () => {
  it.each<[Parameters<typeof noteText>, string]>([
    [["tervin", null, {}], "Songs and backing tracks from tervinmusic.com, the church's music repository."],
    [["songbook", "Hymns of Grace", {}], "Hymns of Grace. Lyrics stay on this computer."],
    [["songbook", null, {}], "Open a songbook file made from the church's PDF songbook."],
    // A YouTube download (keyed by video id) is not a track.
    [["songbook", null, { "https://a/1.mp3": 0, dQw4w9WgXcQ: 10 }], "Open a songbook file made from the church's PDF songbook. Downloading 1 track\u2026"],
    [["tervin", null, { "https://a/1.mp3": 0, "http://a/2.mp3": 50 }], "Songs and backing tracks from tervinmusic.com, the church's music repository. Downloading 2 tracks\u2026"],
  ])("note %j", (args, text) => {
    expect(noteText(...args)).toBe(text);
  });

  it("progress, caption and the row limit", () => {
    expect([progressText(0), progressText(0.4), progressText(49.5), progressText(100)]).toEqual(["queued", "0%", "50%", "100%"]);
    expect([getAllCaption(0), getAllCaption(7)]).toEqual(["Get all", "Get all (7)"]);
    expect([moreRowsText(300), moreRowsText(400)]).toEqual([null, "Showing 300 of 400. Search to narrow it down."]);
  });
});

describe("loading", () => {
  it("reads a songbook's name and songs, and no songbook from empty text", () => {
    const book = readSongbook(JSON.stringify({ format: "kelvara-songbook", name: "Hymns", songs: [{ title: "A", audioUrl: "" }, 5] }));
    expect(book).toEqual({ name: "Hymns", entries: [{ key: "songbook:A", title: "A", lyrics: "" }] });
    expect(readSongbook(JSON.stringify({ name: 7, songs: [] }))).toEqual({ name: null, entries: [] });
    expect(readSongbook("")).toEqual({ name: null, entries: [] });
    expect(() => readSongbook("{no")).toThrow();
  });

  it("reads a cached catalogue of another shape as no songs", () => {
    expect(catalogueRows({ not: "a list" })).toEqual([]);
    expect(catalogueRows([{ id: 7, title: "A &amp; B", url: "https://t/7.mp3", duration_s: null, lyrics_html: null }])).toEqual([
      { key: "tervin:7", title: "A & B", audioUrl: "https://t/7.mp3", lyrics: "" },
    ]);
  });
});

describe("preview", () => {
  function fakeAudio() {
    const ended = new Set<() => void>();
    const plays: { ok: () => void; fail: (e: Error) => void }[] = [];
    const audio: PreviewAudio & { paused: boolean; end(): void } = {
      src: "",
      paused: true,
      play: () =>
        new Promise<void>((ok, fail) => {
          audio.paused = false;
          plays.push({ ok, fail });
        }),
      pause: () => {
        audio.paused = true;
      },
      addEventListener: (_t, fn) => ended.add(fn),
      removeEventListener: (_t, fn) => ended.delete(fn),
      end: () => ended.forEach((fn) => fn()),
    };
    // The answers of the latest play, or of the n-th.
    const started = (n = plays.length - 1) => plays[n].ok();
    const failed = (m: string, n = plays.length - 1) => plays[n].fail(new Error(m));
    return { audio, started, failed, listeners: () => ended.size };
  }

  it("plays one entry, pauses it on a second click, and clears at the end", async () => {
    const a = fakeAudio();
    const shown: (string | null)[] = [];
    const p = createPreview(a.audio, (k) => shown.push(k), () => {});
    p.toggle(entry(1));
    expect(a.audio.src).toBe("https://tracks.test/1.mp3");
    a.started();
    await vi.waitFor(() => expect(shown).toEqual(["tervin:1"]));
    p.toggle(entry(1));
    expect(a.audio.paused).toBe(true);
    expect(shown).toEqual(["tervin:1", null]);
    p.toggle(entry(2));
    a.started();
    await vi.waitFor(() => expect(shown.at(-1)).toBe("tervin:2"));
    a.audio.end();
    expect(shown.at(-1)).toBe(null);
    p.dispose();
    expect(a.listeners()).toBe(0);
  });

  it("reports a track that cannot play, and ignores a start overtaken by another click", async () => {
    const a = fakeAudio();
    const shown: (string | null)[] = [];
    const errors: string[] = [];
    const p = createPreview(a.audio, (k) => shown.push(k), (m) => errors.push(m));
    p.toggle(entry(1));
    p.toggle(entry(2));
    a.failed("format not supported", 1);
    await vi.waitFor(() => expect(errors).toEqual(["Could not play: format not supported"]));
    a.started(0);
    await new Promise((r) => setTimeout(r, 0));
    expect(shown).toEqual([null]);
  });

  it("does not preview a file-host page or an entry without a track", () => {
    expect(canPreview(entry(1, { audioUrl: "https://www.mediafire.com/file/abc/song.mp3/file" }))).toBe(false);
    expect(canPreview(entry(1, { audioUrl: undefined }))).toBe(false);
    expect(canPreview(entry(1))).toBe(true);
  });
});
