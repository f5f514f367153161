import { beforeEach, describe, expect, it, vi } from "vitest";
import { EMBED_DIM } from "../../embed/protocol";
import type { VerseHit } from "../../shared/types";
import type { CallFn } from "../seams";
import { fixtureHit, fixtureIndexFiles, standinEmbedder, FIXTURE_VERSES } from "./quotes.fixture";
import {
  bestRow,
  createQuoteMatcher,
  embedText,
  queueQuote,
  quoteTrigger,
  STATUS_MISSING,
  STATUS_NOT_LOADED,
  type FetchFn,
  type QuoteQueue,
} from "./quotes";
import { initialLiveState } from "./queue";
import type { LiveState, PendingVerse } from "./types";

function liveState(over: Partial<LiveState> = {}): LiveState {
  return { ...initialLiveState(), currentTranslation: "KJV", ...over };
}

function hit(label: string, text = ""): VerseHit {
  return { label, text, translation: "KJV", reference: null };
}

function rows(...vectors: number[][]): Float32Array {
  const out = new Float32Array(vectors.length * EMBED_DIM);
  vectors.forEach((v, r) => out.set(v, r * EMBED_DIM));
  return out;
}

// A unit vector along axis 0, and rows that score `x` against it.
const e0 = rows([1]);
const scoring = (x: number) => [x, Math.sqrt(1 - x * x)];

type Answer = { ok: boolean; status?: number; body?: unknown };

function fakeFetch(files: Record<string, Answer | (() => Answer)>): FetchFn & { urls: string[] } {
  const urls: string[] = [];
  const fn = (async (url: string) => {
    urls.push(url);
    const f = files[url];
    const a = typeof f === "function" ? f() : f;
    if (!a) return { ok: false, status: 404, json: async () => null, arrayBuffer: async () => new ArrayBuffer(0) };
    return {
      ok: a.ok,
      status: a.status ?? 200,
      json: async () => (typeof a.body === "string" ? (JSON.parse(a.body) as unknown) : a.body),
      arrayBuffer: async () => a.body as ArrayBuffer,
    };
  }) as FetchFn & { urls: string[] };
  fn.urls = urls;
  return fn;
}

function indexFiles(json: unknown, bin: ArrayBuffer): Record<string, Answer> {
  return { "/verse-index.json": { ok: true, body: json }, "/verse-index.bin": { ok: true, body: bin } };
}

function bufferOf(vecs: Float32Array): ArrayBuffer {
  return vecs.buffer.slice(vecs.byteOffset, vecs.byteOffset + vecs.byteLength) as ArrayBuffer;
}

// A matcher over an index of the given rows with refs [0, 1, r + 1], a queue
// that uses queueQuote, and an embedder answering `query`.
function setup(opts: { vecs?: Float32Array; embed?: (text: string) => Promise<Float32Array>; state?: LiveState } = {}) {
  const vecs = opts.vecs ?? rows(scoring(0.9));
  const count = vecs.length / EMBED_DIM;
  const refs = Array.from({ length: count }, (_, r) => [0, 1, r + 1]);
  const state = opts.state ?? liveState();
  let t = 1_000_000;
  let id = 1;
  const queue: QuoteQueue & { enqueued: number } = {
    state,
    enqueued: 0,
    enqueueQuote(h, trigger) {
      this.enqueued++;
      queueQuote(state, h, trigger, t, () => id++);
    },
  };
  const call = vi.fn(async (name: string, args: { book: number; chapter: number; verse: number; translation: string }) => {
    expect(name).toBe("verse_at");
    return hit(`Genesis ${args.chapter}:${args.verse}`, "In the beginning");
  });
  const embed = vi.fn(opts.embed ?? (async () => e0));
  const refresh = vi.fn();
  const matcher = createQuoteMatcher({
    call: call as unknown as CallFn,
    fetch: fakeFetch(indexFiles({ dim: 384, count, refs, labels: [] }, bufferOf(vecs))),
    embedder: { embed },
    queue,
    scheduleRefresh: refresh,
  });
  return {
    matcher,
    state,
    queue,
    call,
    embed,
    refresh,
    advance: (ms: number) => {
      t += ms;
    },
  };
}

const SIX = "one two three four five six";

describe("the scan", () => {
  it("takes the highest score, the earliest of equal ones, and only scores above 0", () => {
    expect(bestRow(rows(scoring(0.5), scoring(0.8), scoring(0.8), scoring(0.7)), e0)).toEqual({
      row: 1,
      score: Math.fround(0.8),
    });
    expect(bestRow(rows(scoring(-0.5), scoring(0)), e0)).toEqual({ row: -1, score: 0 });
    expect(bestRow(new Float32Array(0), e0).row).toBe(-1);
  });

  it.each([
    [0.62, 1],
    [0.61, 0],
  ])("a best score of %f in float32 queues %i quote", async (x, queued) => {
    const s = setup({ vecs: rows(scoring(0.1), scoring(x)) });
    await s.matcher.loadVerseIndex();
    await s.matcher.matchQuote(SIX);
    expect(s.state.pending).toHaveLength(queued);
    if (queued) expect(s.call).toHaveBeenCalledWith("verse_at", { book: 0, chapter: 1, verse: 2, translation: "KJV" });
  });
});

describe("the gates before the scan", () => {
  const verseOnScreen = { kind: "verse", title: "John 3:16", body: "", sub: "KJV" };
  const john = hit("John 3:16", FIXTURE_VERSES[4].text);

  it.each<[string, string, Partial<LiveState>, boolean]>([
    ["five words", "one two three four five", {}, false],
    ["six words", SIX, {}, true],
    ["six words with extra white space", `  ${SIX.replace(/ /g, "  \t")} `, {}, true],
    ["a reading on a verse slide", SIX, { screenSlide: verseOnScreen, reading: { slides: [john], idx: 0 } }, false],
    ["a reading with a text slide on screen", SIX, { screenSlide: { ...verseOnScreen, kind: "text" }, reading: { slides: [john], idx: 0 } }, true],
    ["words of the verse on screen", "God so loved the world that whosoever", { screenSlide: verseOnScreen, currentVerse: john }, false],
    ["other words with a verse on screen", "we give thanks for every good morning", { screenSlide: verseOnScreen, currentVerse: john }, true],
  ])("%s: embedded %s", async (_name, text, over, embedded) => {
    const s = setup({ state: liveState(over) });
    await s.matcher.loadVerseIndex();
    await s.matcher.matchQuote(text);
    expect(s.embed).toHaveBeenCalledTimes(embedded ? 1 : 0);
  });

  it("does nothing before the index is loaded", async () => {
    const s = setup();
    await s.matcher.matchQuote(SIX);
    expect(s.embed).not.toHaveBeenCalled();
  });

  it("matches one fragment at a time and drops the others", async () => {
    let release!: (v: Float32Array) => void;
    const firstEmbedding = new Promise<Float32Array>((r) => (release = r));
    let calls = 0;
    const s = setup({ embed: () => (calls++ === 0 ? firstEmbedding : Promise.resolve(e0)) });
    await s.matcher.loadVerseIndex();
    const first = s.matcher.matchQuote(SIX);
    await s.matcher.matchQuote("seven eight nine ten eleven twelve");
    expect(s.embed).toHaveBeenCalledTimes(1);
    release(e0);
    await first;
    await s.matcher.matchQuote("seven eight nine ten eleven twelve");
    expect(s.embed).toHaveBeenCalledTimes(2);
  });

  it("tests the screen again once the embedding is back", async () => {
    let release!: (v: Float32Array) => void;
    const s = setup({ embed: () => new Promise((r) => (release = r)) });
    await s.matcher.loadVerseIndex();
    const text = "in the beginning god created heaven";
    const match = s.matcher.matchQuote(text);
    // The verse goes on screen while the worker works.
    s.state.screenSlide = verseOnScreen;
    s.state.currentVerse = hit("Genesis 1:1", FIXTURE_VERSES[0].text);
    release(e0);
    await match;
    expect(s.state.pending).toEqual([]);
  });

  it("embeds the text without bracketed or parenthesised parts", async () => {
    expect(embedText("  For God [music] so loved (applause)\tthe  world ")).toBe("For God so loved the world");
    const s = setup();
    await s.matcher.loadVerseIndex();
    await s.matcher.matchQuote("for God [music] so loved (applause) the world");
    expect(s.embed).toHaveBeenCalledWith("for God so loved the world");
  });
});

describe("queueing a quote", () => {
  let state: LiveState;
  let id: number;
  const next = () => id++;
  beforeEach(() => {
    state = liveState();
    id = 7;
  });

  it("queues a quote 600 ms ahead with the first ten words as its trigger", () => {
    const text = "for God so loved the world that he gave his only begotten son";
    const item = queueQuote(state, hit("John 3:16"), quoteTrigger(text), 5_000, next);
    expect(item).toEqual<PendingVerse>({
      id: 7,
      label: "John 3:16",
      hit: hit("John 3:16"),
      trigger: "for God so loved the world that he gave his…",
      kind: "quote",
      fireAt: 5_600,
      status: "pending",
    });
    expect(state.pending).toEqual([item]);
    // A reference to the same verse in the next 30 s reads this block.
    expect(state.repeatBlock.get("John 3:16")).toBe(5_000);
    expect(quoteTrigger(" a b  c ")).toBe("a b c");
  });

  it.each<[string, number | undefined, boolean]>([
    ["never heard", undefined, true],
    ["queued 179.999 s ago", 179_999, false],
    ["queued 180 s ago", 180_000, true],
  ])("a verse %s", (_name, ago, queued) => {
    if (ago !== undefined) state.repeatBlock.set("John 3:16", 1_000_000 - ago);
    expect(queueQuote(state, hit("John 3:16"), "t", 1_000_000, next) !== null).toBe(queued);
  });

  it("is not queued while the same verse waits, and is queued past the queue limit", () => {
    const waiting = (n: number): PendingVerse => ({
      id: n,
      label: `Psalm ${n}:1`,
      hit: hit(`Psalm ${n}:1`),
      trigger: "",
      kind: "ref",
      fireAt: 0,
      status: "pending",
    });
    state.pending = Array.from({ length: 8 }, (_, i) => waiting(i + 1));
    expect(queueQuote(state, hit("Psalm 3:1"), "t", 1_000_000, next)).toBeNull();
    expect(queueQuote(state, hit("John 3:16"), "t", 1_000_000, next)).not.toBeNull();
    expect(state.pending.map((p) => p.label)).toEqual([...state.pending.slice(0, 8).map((p) => p.label), "John 3:16"]);
  });
});

describe("the end of a match", () => {
  it("ends quietly when verse_at finds nothing or fails, and is ready for the next fragment", async () => {
    const s = setup();
    await s.matcher.loadVerseIndex();
    s.call.mockResolvedValueOnce(null as unknown as VerseHit);
    await s.matcher.matchQuote(SIX);
    s.call.mockRejectedValueOnce("no bible");
    await s.matcher.matchQuote(SIX);
    expect(s.state.pending).toEqual([]);
    await s.matcher.matchQuote(SIX);
    expect(s.state.pending).toHaveLength(1);
  });

  it("says the model is not available after an embedding fails, until one succeeds", async () => {
    let fail: string | null = "Failed to fetch\nat line 3";
    const s = setup({ embed: async () => (fail ? Promise.reject(new Error(fail)) : e0) });
    await s.matcher.loadVerseIndex();
    expect(s.matcher.status()).toBe("ready · 1 verses");
    await s.matcher.matchQuote(SIX);
    expect(s.matcher.status()).toBe("ready · 1 verses · model not available: Failed to fetch");
    expect(s.state.pending).toEqual([]);
    fail = "embedding timed out";
    await s.matcher.matchQuote(SIX);
    expect(s.matcher.status()).toBe("ready · 1 verses · model not available: embedding timed out");
    fail = null;
    await s.matcher.matchQuote(SIX);
    expect(s.matcher.status()).toBe("ready · 1 verses");
    expect(s.state.pending).toHaveLength(1);
  });
});

describe("loading the index", () => {
  async function loaded(files: Record<string, Answer | (() => Answer)>) {
    const fetch = fakeFetch(files);
    const refresh = vi.fn();
    const m = createQuoteMatcher({
      call: vi.fn(),
      fetch,
      embedder: standinEmbedder,
      queue: { state: liveState(), enqueueQuote: vi.fn() },
      scheduleRefresh: refresh,
    });
    expect(m.status()).toBe(STATUS_NOT_LOADED);
    await m.loadVerseIndex();
    return { m, fetch, refresh };
  }

  const refs = [
    [0, 1, 1],
    [0, 1, 2],
  ];
  const good = () => indexFiles({ dim: 384, count: 2, refs, labels: [] }, new ArrayBuffer(2 * 384 * 4));

  it.each<[string, Record<string, Answer>]>([
    ["no JSON file", { "/verse-index.bin": good()["/verse-index.bin"] }],
    ["no vectors file", { "/verse-index.json": good()["/verse-index.json"] }],
    ["a JSON file that does not parse", { ...good(), "/verse-index.json": { ok: true, body: "{" } }],
    ["vectors whose length is not a multiple of 4", indexFiles({ dim: 384, count: 2, refs, labels: [] }, new ArrayBuffer(2 * 384 * 4 + 2))],
    ["fewer vectors than references", indexFiles({ dim: 384, count: 2, refs, labels: [] }, new ArrayBuffer(384 * 4))],
    ["a count that is not the number of references", indexFiles({ dim: 384, count: 3, refs, labels: [] }, new ArrayBuffer(3 * 384 * 4))],
  ])("%s: index missing", async (_name, files) => {
    const { m, refresh } = await loaded(files);
    expect(m.status()).toBe(STATUS_MISSING);
    expect(m.index()).toBeNull();
    expect(refresh).toHaveBeenCalled();
  });

  it("is tried again after a failure, and loads once when it succeeds", async () => {
    let present = false;
    const files = good();
    const { m, fetch } = await loaded({
      "/verse-index.json": () => (present ? files["/verse-index.json"] : { ok: false, status: 404 }),
      "/verse-index.bin": files["/verse-index.bin"],
    });
    expect(m.status()).toBe("index missing — run scripts/verse-index");
    present = true;
    await m.loadVerseIndex();
    expect(m.status()).toBe("ready · 2 verses");
    expect(m.index()?.vecs).toHaveLength(2 * 384);
    expect(m.index()?.refs).toEqual(refs);
    const calls = fetch.urls.length;
    await Promise.all([m.loadVerseIndex(), m.loadVerseIndex()]);
    expect(fetch.urls.length).toBe(calls);
  });

  it("starts one load while another is under way", async () => {
    const fetch = fakeFetch(good());
    const m = createQuoteMatcher({
      call: vi.fn(),
      fetch,
      embedder: standinEmbedder,
      queue: { state: liveState(), enqueueQuote: vi.fn() },
      scheduleRefresh: () => {},
    });
    await Promise.all([m.loadVerseIndex(), m.loadVerseIndex()]);
    expect(fetch.urls).toEqual(["/verse-index.json", "/verse-index.bin"]);
  });
});

describe("with the stand-in embedder and the fixture index", () => {
  it("finds the verse a six-word paraphrase speaks of, with the label verse_at gives", async () => {
    const { json, bin } = await fixtureIndexFiles();
    const state = liveState();
    let id = 1;
    const call = vi.fn(async (_n: string, a: { book: number; chapter: number; verse: number; translation: string }) =>
      fixtureHit(a.book, a.chapter, a.verse, a.translation),
    );
    const m = createQuoteMatcher({
      call: call as unknown as CallFn,
      fetch: fakeFetch(indexFiles(json, bufferOf(new Float32Array(bin.buffer.slice(bin.byteOffset, bin.byteOffset + bin.byteLength))))),
      embedder: standinEmbedder,
      queue: { state, enqueueQuote: (h, trigger) => queueQuote(state, h, trigger, 50_000, () => id++) },
      scheduleRefresh: () => {},
    });
    await m.loadVerseIndex();
    expect(m.status()).toBe("ready · 8 verses");
    await m.matchQuote("God so loved the world he gave his only son to whosoever believeth");
    expect(state.pending.map((p) => [p.label, p.kind, p.fireAt])).toEqual([["John 3:16", "quote", 50_600]]);
    await m.matchQuote("wait upon the lord renew strength mount wings as eagles");
    await m.matchQuote("earnestly contend for the faith delivered once unto saints, beloved, common salvation");
    expect(state.pending.map((p) => p.label)).toEqual(["John 3:16", "Isaiah 40:31", "Jude 3"]);
    // Small talk finds nothing.
    await m.matchQuote("please turn off your phones before we start");
    expect(state.pending).toHaveLength(3);
  });
});
