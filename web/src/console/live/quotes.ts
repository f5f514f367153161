// Quotations of verses: a final transcript fragment whose meaning is close
// enough to one verse of the verse index puts that verse in the queue as a
// "quote". The index (one unit vector per verse) is loaded from the page's
// own assets; the fragment's vector comes from the embedding worker.
import { stemOverlap } from "../../lib/verses";
import { createEmbedClient, type EmbedClient, type WorkerLike } from "../../embed/client";
import { EMBED_DIM } from "../../embed/protocol";
import { startEmbedWorker } from "../../embed/start";
import type { CallFn, QuoteSeam } from "../seams";
import type { VerseHit } from "../../shared/types";
import type { LiveState, PendingVerse } from "./types";

export const MIN_QUOTE_WORDS = 6;
export const QUOTE_THRESHOLD = 0.62;
export const READING_OVERLAP = 0.3;
export const QUOTE_REPEAT_MS = 180_000;
export const QUOTE_DELAY_MS = 600;
export const TRIGGER_WORDS = 10;

export const INDEX_JSON = "/verse-index.json";
export const INDEX_BIN = "/verse-index.bin";

export const STATUS_NOT_LOADED = "not loaded";
export const STATUS_MISSING = "index missing — run scripts/verse-index";

export type VerseRef = [book: number, chapter: number, verse: number];

export interface VerseIndex {
  // Every row of the index, one after the other, EMBED_DIM values each.
  vecs: Float32Array;
  refs: VerseRef[];
}

// What the matcher needs of the verse queue: its state, read only, and one
// operation that queues a quote with the queue's own clock and ids (see
// queueQuote), called in the same turn as the second reading test.
export interface QuoteQueue {
  readonly state: LiveState;
  enqueueQuote(hit: VerseHit, trigger: string): void;
}

export type FetchFn = (url: string) => Promise<Pick<Response, "ok" | "status" | "json" | "arrayBuffer">>;

export interface QuoteDeps {
  call: CallFn;
  fetch: FetchFn;
  embedder: Pick<EmbedClient, "embed">;
  queue: QuoteQueue;
  // Asked whenever the status text changes, so Settings can redraw.
  scheduleRefresh(): void;
}

export interface QuoteMatcher extends QuoteSeam {
  // The quote-index status text that Settings shows.
  status(): string;
  isReadingTheVerse(text: string): boolean;
  index(): VerseIndex | null;
}

// The best row of the index for a unit-length query: the row with the
// highest dot product, the earliest of equal ones, and none unless a row
// scores above 0. Runs on the page thread over 31,102 rows, so it allocates
// nothing and keeps four running sums per row.
export function bestRow(vecs: Float32Array, query: Float32Array): { row: number; score: number } {
  const dim = EMBED_DIM;
  const rows = (vecs.length / dim) | 0;
  let best = -1;
  let bestScore = 0;
  for (let r = 0, base = 0; r < rows; r++, base += dim) {
    let s0 = 0;
    let s1 = 0;
    let s2 = 0;
    let s3 = 0;
    for (let i = 0; i < dim; i += 4) {
      s0 += query[i] * vecs[base + i];
      s1 += query[i + 1] * vecs[base + i + 1];
      s2 += query[i + 2] * vecs[base + i + 2];
      s3 += query[i + 3] * vecs[base + i + 3];
    }
    const score = s0 + s1 + s2 + s3;
    if (score > bestScore) {
      bestScore = score;
      best = r;
    }
  }
  return { row: best, score: bestScore };
}

// The text that is embedded: bracketed and parenthesised parts out, white
// space made single, ends trimmed.
export function embedText(text: string): string {
  return text
    .replace(/\[[^\]]*\]/g, " ")
    .replace(/\([^)]*\)/g, " ")
    .replace(/\s+/g, " ")
    .trim();
}

function wordsOf(text: string): string[] {
  const t = text.trim();
  return t ? t.split(/\s+/) : [];
}

// The words that produced a quote: the first ten, with "…" when there are more.
export function quoteTrigger(text: string): string {
  const words = wordsOf(text);
  return words.slice(0, TRIGGER_WORDS).join(" ") + (words.length > TRIGGER_WORDS ? "…" : "");
}

// Queues a matched verse as a quote, unless the same verse was queued (as a
// quote or a reference) in the last 180 seconds or waits in the queue now.
// Quotes are not bound by the queue limit. Returns the new item, or null.
// The verse queue's enqueueQuote calls this with its own id counter.
export function queueQuote(
  state: LiveState,
  hit: VerseHit,
  trigger: string,
  now: number,
  nextId: () => number,
): PendingVerse | null {
  const label = hit.label;
  const heard = state.repeatBlock.get(label);
  if (heard !== undefined && now - heard < QUOTE_REPEAT_MS) return null;
  if (state.pending.some((p) => p.status === "pending" && p.label === label)) return null;
  state.repeatBlock.set(label, now);
  const item: PendingVerse = {
    id: nextId(),
    label,
    hit,
    trigger,
    kind: "quote",
    fireAt: now + QUOTE_DELAY_MS,
    status: "pending",
  };
  state.pending = [...state.pending, item];
  return item;
}

function isRef(v: unknown): v is VerseRef {
  return Array.isArray(v) && v.length === 3 && v.every((n) => Number.isInteger(n) && (n as number) >= 0);
}

// Reads the two index files; throws on anything that would make a match
// point at the wrong verse.
async function readIndex(fetchFn: FetchFn): Promise<{ index: VerseIndex; count: number }> {
  const head = await fetchFn(INDEX_JSON);
  if (!head.ok) throw new Error(`${INDEX_JSON}: ${head.status}`);
  const json = (await head.json()) as { count?: unknown; refs?: unknown };
  const body = await fetchFn(INDEX_BIN);
  if (!body.ok) throw new Error(`${INDEX_BIN}: ${body.status}`);
  const buffer = await body.arrayBuffer();
  const { count, refs } = json;
  if (typeof count !== "number" || !Array.isArray(refs) || refs.length !== count || !refs.every(isRef)) {
    throw new Error(`${INDEX_JSON}: not a verse index`);
  }
  if (buffer.byteLength % 4 !== 0 || buffer.byteLength !== count * EMBED_DIM * 4) {
    throw new Error(`${INDEX_BIN}: ${buffer.byteLength} bytes for ${count} verses`);
  }
  return { index: { vecs: new Float32Array(buffer), refs }, count };
}

function firstLine(text: string): string {
  return text.split("\n", 1)[0].trim() || "unknown error";
}

export function createQuoteMatcher(deps: QuoteDeps): QuoteMatcher {
  let loading = false;
  let index: VerseIndex | null = null;
  let busy = false;
  let status = STATUS_NOT_LOADED;
  let readyText = "";
  // Why the last embedding failed, until one succeeds.
  let modelProblem: string | null = null;

  function setStatus(text: string) {
    if (text === status) return;
    status = text;
    deps.scheduleRefresh();
  }

  function showReady() {
    setStatus(modelProblem === null ? readyText : `${readyText} · model not available: ${modelProblem}`);
  }

  async function loadVerseIndex(): Promise<void> {
    if (loading) return;
    loading = true;
    try {
      const read = await readIndex(deps.fetch);
      index = read.index;
      readyText = `ready · ${read.count} verses`;
      showReady();
    } catch {
      loading = false;
      setStatus(STATUS_MISSING);
    }
  }

  function isReadingTheVerse(text: string): boolean {
    const { screenSlide, reading, currentVerse } = deps.queue.state;
    if (screenSlide?.kind !== "verse") return false;
    if (reading) return true;
    return currentVerse !== null && stemOverlap(text, currentVerse.text) >= READING_OVERLAP;
  }

  async function matchQuote(text: string): Promise<void> {
    const idx = index;
    if (!idx || busy || isReadingTheVerse(text) || wordsOf(text).length < MIN_QUOTE_WORDS) return;
    busy = true;
    try {
      let query: Float32Array;
      try {
        query = await deps.embedder.embed(embedText(text));
      } catch (error) {
        modelProblem = firstLine(error instanceof Error ? error.message : String(error));
        showReady();
        return;
      }
      if (modelProblem !== null) {
        modelProblem = null;
        showReady();
      }
      const best = bestRow(idx.vecs, query);
      if (best.row < 0 || best.score < QUOTE_THRESHOLD) return;
      const [book, chapter, verse] = idx.refs[best.row];
      const hit = await deps.call("verse_at", { book, chapter, verse, translation: deps.queue.state.currentTranslation });
      if (!hit) return;
      // The screen may have changed while the match ran.
      if (isReadingTheVerse(text)) return;
      deps.queue.enqueueQuote(hit, quoteTrigger(text));
    } catch {
      // A failed lookup ends the match quietly.
    } finally {
      busy = false;
    }
  }

  return { loadVerseIndex, matchQuote, isReadingTheVerse, status: () => status, index: () => index };
}

// The matcher as the console runs it: the index from the page's own assets,
// the bundled embedding worker.
export function createLiveQuotes(
  deps: Pick<QuoteDeps, "call" | "queue" | "scheduleRefresh">,
  makeWorker: () => WorkerLike = startEmbedWorker,
): QuoteMatcher {
  return createQuoteMatcher({
    ...deps,
    fetch: (url) => fetch(url),
    embedder: createEmbedClient(makeWorker),
  });
}
