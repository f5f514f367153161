import { describe, expect, it, vi } from "vitest";
import type { CallFn } from "../seams";
import type { CatalogItem } from "../../shared/types";
import type { Song } from "../service/library";
import {
  runDownloaderChain,
  runMusicChain,
  runSpeechChain,
  setupItems,
  waitForModel,
  type ListenFn,
  type SetupId,
  type SetupStepStatus,
} from "./setup";

type Handler = (payload: unknown) => void;

// A native side whose events the test emits; it records the order of
// subscriptions and calls, and which subscriptions are still in place.
function fakeNative(opts: { ensure?: (model: string) => Promise<unknown>; listenFails?: boolean } = {}) {
  const log: string[] = [];
  const handlers = new Map<string, Set<Handler>>();
  const listen: ListenFn = (event, handler) => {
    if (opts.listenFails) return Promise.reject("event registry gone");
    log.push(`listen ${event}`);
    const set = handlers.get(event) ?? new Set();
    set.add(handler);
    handlers.set(event, set);
    return Promise.resolve(() => set.delete(handler));
  };
  const call = vi.fn((name: string, args: { model: string }) => {
    log.push(`${name} ${args.model}`);
    return opts.ensure ? opts.ensure(args.model) : Promise.resolve(null);
  }) as unknown as CallFn;
  const emit = (event: string, payload: unknown) => {
    for (const h of [...(handlers.get(event) ?? [])]) h(payload);
  };
  const active = () => [...handlers.values()].reduce((n, s) => n + s.size, 0);
  return { log, listen, call, emit, active };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

describe("waitForModel", () => {
  it("hears both events before it asks for the model; progress notes; ready for its own model only", async () => {
    const n = fakeNative();
    const notes: string[] = [];
    let done = false;
    const waiting = waitForModel(n, "base.en", (t) => notes.push(t)).then(() => (done = true));
    await tick();
    expect(n.log).toEqual(["listen model-ready", "listen model-progress", "ensure_model base.en"]);
    n.emit("model-progress", { status: "downloading", model: "base.en" });
    n.emit("model-progress", { status: "progress", loaded: 3 * 1048576 + 1, total: 147_951_465 });
    n.emit("model-progress", { status: "progress", loaded: 5, total: 0 });
    n.emit("model-progress", { status: "unpacking" });
    n.emit("model-ready", "small.en");
    await tick();
    expect(done).toBe(false);
    n.emit("model-ready", "base.en");
    await waiting;
    expect(notes).toEqual(["3 / 141 MB", "unpacking…"]);
    expect(n.active()).toBe(0);
  });

  it.each<[string, unknown, string]>([
    ["with its text", { status: "error", error: "disk full" }, "disk full"],
    ["without a text", { status: "error" }, "download failed"],
  ])("a download error of any model rejects %s", async (_n, payload, message) => {
    const n = fakeNative();
    const waiting = waitForModel(n, "base.en", () => {});
    await tick();
    n.emit("model-progress", payload);
    await expect(waiting).rejects.toThrow(message);
    expect(n.active()).toBe(0);
  });

  it("a refused ensure_model or subscription rejects with its text", async () => {
    const refused = fakeNative({ ensure: () => Promise.reject("unknown model") });
    await expect(waitForModel(refused, "huge.en", () => {})).rejects.toThrow("unknown model");
    expect(refused.active()).toBe(0);
    const deaf = fakeNative({ listenFails: true });
    await expect(waitForModel(deaf, "base.en", () => {})).rejects.toThrow("event registry gone");
    expect(deaf.log).toEqual([]);
  });
});

describe("setup rows", () => {
  it.each<[boolean, string, [SetupId, boolean, string][]]>([
    [
      true,
      "base.en",
      [
        ["nemotron", true, "Hears Bible references in about a second, offline. 650 MB."],
        ["whisper", false, "A slower backup to Nemotron. 140 MB."],
      ],
    ],
    [true, "small.en", [["nemotron", true, "Hears Bible references in about a second, offline. 650 MB."], ["whisper", false, "A slower backup to Nemotron. 465 MB."]]],
    [false, "base.en", [["whisper", true, "Hears Bible references, offline. 140 MB."]]],
  ])("streaming engine %s, Whisper %s", (nemotron, whisper, rows) => {
    const items = setupItems(nemotron, whisper).map((i) => [i.id, i.ticked, i.detail]);
    expect(items.slice(0, rows.length)).toEqual(rows);
    // The downloader and the music service's rows follow on every build.
    expect(items.slice(rows.length)).toEqual([
      ["ytdlp", true, "Search and download YouTube videos on the Media page. 15 to 35 MB."],
      ["tervin", true, "The church's song repository: about 400 songs into the song library."],
      ["tervinTracks", false, "Every backing track, about 450 files and several GB. Downloads one at a time in the background."],
    ]);
  });
});

describe("the speech chain", () => {
  // Answers each ensure_model from a table: "ready" or an error text.
  function chain(outcomes: Record<string, string>, ticked: SetupId[]) {
    const n = fakeNative({
      ensure: (model) => {
        setTimeout(() => {
          const o = outcomes[model];
          if (o === "ready") n.emit("model-ready", model);
          else n.emit("model-progress", { status: "error", error: o });
        }, 0);
        return Promise.resolve(null);
      },
    });
    const statuses: [SetupId, SetupStepStatus][] = [];
    const deps = {
      call: n.call,
      listen: n.listen,
      whisperModel: "base.en",
      onModel: vi.fn(),
      report: vi.fn(),
      isTicked: (id: SetupId) => ticked.includes(id),
      setStatus: (id: SetupId, s: SetupStepStatus) => statuses.push([id, s]),
    };
    return { n, deps, statuses };
  }

  it("a failed Nemotron leaves the choice to a following Whisper, and is reported", async () => {
    const { deps, statuses, n } = chain({ "nemotron-160": "no space left", "base.en": "ready" }, ["nemotron", "whisper"]);
    await runSpeechChain(deps);
    expect(n.log.filter((l) => l.startsWith("ensure"))).toEqual(["ensure_model nemotron-160", "ensure_model base.en"]);
    expect(deps.onModel.mock.calls).toEqual([["base.en"]]);
    expect(deps.report).toHaveBeenCalledWith("error", "setup: nemotron failed: no space left");
    expect(statuses.filter(([, s]) => s.status !== "working")).toEqual([
      ["nemotron", { status: "failed", note: "no space left" }],
      ["whisper", { status: "done" }],
    ]);
  });

  it("after a Nemotron that arrived, Whisper downloads but is not chosen", async () => {
    const { deps } = chain({ "nemotron-160": "ready", "base.en": "ready" }, ["nemotron", "whisper"]);
    await runSpeechChain(deps);
    expect(deps.onModel.mock.calls).toEqual([["nemotron-160"]]);
  });

  it("unticked rows do nothing; an unticked Nemotron counts as not arrived", async () => {
    const { deps, n } = chain({ "base.en": "ready" }, ["whisper"]);
    await runSpeechChain(deps);
    expect(n.log.filter((l) => l.startsWith("ensure"))).toEqual(["ensure_model base.en"]);
    expect(deps.onModel.mock.calls).toEqual([["base.en"]]);
  });
});

// Runs the rows against scripted commands, recording calls and statuses.
function rowsRun(ticked: SetupId[], answers: Record<string, (args: Record<string, unknown>) => Promise<unknown>>) {
  const calls: [string, Record<string, unknown>][] = [];
  const call = vi.fn((name: string, args?: Record<string, unknown>) => {
    calls.push([name, args ?? {}]);
    const answer = answers[name];
    return answer ? answer(args ?? {}) : Promise.reject(`unexpected ${name}`);
  }) as unknown as CallFn;
  const statuses = new Map<SetupId, SetupStepStatus>();
  const offered: Song[][] = [];
  const deps = {
    call,
    report: vi.fn(),
    isTicked: (id: SetupId) => ticked.includes(id),
    setStatus: (id: SetupId, s: SetupStepStatus) => statuses.set(id, s),
    // The library already holds the song with source "tervin:2".
    onAddSongs: (songs: readonly Song[]) => {
      offered.push([...songs]);
      return songs.filter((s) => s.source !== "tervin:2").length;
    },
  };
  return { deps, calls, statuses, offered };
}

const item = (id: number, title: string, url: string, lyrics: string): CatalogItem => ({
  id: String(id),
  title,
  url,
  duration_s: null,
  lyrics_html: lyrics,
});

// Words with a section; none at all; and a page whose words give no section.
const CATALOG: CatalogItem[] = [
  item(1, "Grace &amp; Peace", "https://tracks.example/1.mp3", "<p>Grace and peace<br>to you</p>"),
  item(2, "Holy Ground", "", "<p>We are standing<br>on holy ground</p>"),
  item(3, "Instrumental", "https://tracks.example/3.mp3", ""),
  item(4, "Rise", "https://tracks.example/4.mp3", "<p>[Chorus]</p>"),
];

describe("the downloader chain", () => {
  it.each<[string, () => Promise<unknown>, SetupStepStatus]>([
    ["installed", () => Promise.resolve(null), { status: "done" }],
    ["refused", () => Promise.reject("yt-dlp install failed: no network"), { status: "failed", note: "yt-dlp install failed: no network" }],
  ])("yt-dlp %s", async (_n, answer, want) => {
    const r = rowsRun(["ytdlp"], { install_ytdlp: answer });
    await runDownloaderChain(r.deps);
    expect(r.calls.map(([n]) => n)).toEqual(["install_ytdlp"]);
    expect(r.statuses.get("ytdlp")).toEqual(want);
  });
});

describe("the music service chain", () => {
  it("one catalogue for both rows; songs with sections offered; the note counts those that joined; tracks in order", async () => {
    const r = rowsRun(["tervin", "tervinTracks"], {
      tervin_catalog: () => Promise.resolve(CATALOG),
      fetch_audio: () => Promise.resolve(null),
    });
    await runMusicChain(r.deps);
    expect(r.calls).toEqual([
      ["tervin_catalog", { refresh: false }],
      ["fetch_audio", { key: "https://tracks.example/1.mp3", url: "https://tracks.example/1.mp3", folder: "instrumental-audio", title: "Grace & Peace" }],
      ["fetch_audio", { key: "https://tracks.example/3.mp3", url: "https://tracks.example/3.mp3", folder: "instrumental-audio", title: "Instrumental" }],
      ["fetch_audio", { key: "https://tracks.example/4.mp3", url: "https://tracks.example/4.mp3", folder: "instrumental-audio", title: "Rise" }],
    ]);
    expect(r.offered.map((songs) => songs.map((s) => [s.title, s.source]))).toEqual([
      [
        ["Grace & Peace", "tervin:1"],
        ["Holy Ground", "tervin:2"],
      ],
    ]);
    expect(r.statuses.get("tervin")).toEqual({ status: "done", note: "1 songs added" });
    expect(r.statuses.get("tervinTracks")).toEqual({ status: "done", note: "3 tracks queued; see the Media page" });
  });

  it("a failed catalogue fails the songs row; the tracks row asks again; the first refused track ends it", async () => {
    const catalogs = [Promise.reject("Could not reach TervinMusic: timed out"), Promise.resolve(CATALOG)];
    catalogs[0].catch(() => {});
    const r = rowsRun(["tervin", "tervinTracks"], {
      tervin_catalog: () => catalogs.shift() as Promise<unknown>,
      fetch_audio: (args) => (args.title === "Instrumental" ? Promise.reject("unknown folder") : Promise.resolve(null)),
    });
    await runMusicChain(r.deps);
    expect(r.calls.map(([n, a]) => (n === "fetch_audio" ? a.title : n))).toEqual(["tervin_catalog", "tervin_catalog", "Grace & Peace", "Instrumental"]);
    expect(r.offered).toEqual([]);
    expect(r.statuses.get("tervin")).toEqual({ status: "failed", note: "Could not reach TervinMusic: timed out" });
    expect(r.statuses.get("tervinTracks")).toEqual({ status: "failed", note: "unknown folder" });
    expect(r.deps.report.mock.calls).toEqual([
      ["error", "setup: tervin failed: Could not reach TervinMusic: timed out"],
      ["error", "setup: tervinTracks failed: unknown folder"],
    ]);
  });

  it("rows left unticked ask nothing", async () => {
    const r = rowsRun([], {});
    await runMusicChain(r.deps);
    await runDownloaderChain(r.deps);
    expect(r.calls).toEqual([]);
    expect(r.statuses.size).toBe(0);
  });
});
