// The live AI summary of the sermon: the transcript heard while listening
// and the verses shown go to the configured AI service every minute or two,
// and its answer, checked and clamped, is kept for the Sermon notes section.
// React-free; the console hands in the bridge and the clock.
import type { AiSeam, AiTranscriptEntry, CallFn, Clock } from "../seams";
import type { SessionVerse } from "../live/types";

export interface AiSummaryPoint {
  point: string;
  detail: string;
  verses: string[];
}

export interface AiSummary {
  title: string;
  big_idea: string;
  points: AiSummaryPoint[];
}

export interface AiSummaryState {
  summary: AiSummary | null;
  at: number;
  words: number;
  busy: boolean;
  error: string;
}

export const CHECK_MS = 5_000;
export const UPDATE_MIN_MS = 90_000;
export const UPDATE_MIN_WORDS = 40;
const TRANSCRIPT_MAX_WORDS = 16_000;
const MAX_POINTS = 10;

export const summarySystemPrompt = [
  "You keep a live summary of a church sermon for the church's media team. You receive the Bible verses that were put on screen and the transcript so far. The transcript is raw speech-to-text: expect misheard words, missing punctuation, and parts of the service that are not the sermon. Return the updated summary as JSON only.",
  "",
  "What to capture",
  '- title: the title the preacher announces ("my message today is...", "I\'ve titled this..."). If none is announced, a short title from the main theme. At most 8 words.',
  "- big_idea: one sentence, the single thing the preacher wants people to leave with.",
  '- points: the main movements of the sermon, in the order preached. A point is a claim or instruction the preacher states and develops for a while. It is often announced ("first", "number two", "step three", "the next thing I want you to see"), often repeated, and often tied to a verse. A whole sermon usually has 2 to 7, never more than 10.',
  '- When the preacher announces a structure ("seven steps", "three things"), those steps are the points, and the introduction before them is not: fold it into big_idea.',
  '- Not a point: a story, a joke, an aside, one passing sentence, or a line that restates another point in other words ("believe God", "obey God" and "do the works of God" as reasons for one attitude are one point). Fold these into the point they support.',
  '- Several examples of one idea are one point: if the preacher lists signs, kinds or ways of something ("absence is a sign of dishonor... stubbornness is a sign of dishonor..."), make one point that names them ("Absence, stubbornness and ignoring advice are signs of dishonor").',
  '- point: a short line of at most 12 words, in plain language, written as a statement the way the preacher would put it on a slide. Write the point itself, not its number or a description of it: "Hear from God", not "The first step is to hear from God"; "God finishes what He starts", not "The pastor talks about God\'s faithfulness".',
  "- detail: one sentence of at most 25 words on how the preacher developed the point.",
  "- verses: the references from the verses list that the preacher used for this point, written exactly as they appear in the list. Only references from the list. An empty list if the point has none.",
  "",
  "What to leave out",
  "- Worship songs, announcements, greetings, the offering, prayer requests, and anything said before the sermon starts or after it ends. If the sermon has not started yet, return an empty points list and empty title and big_idea.",
  "- Read through speech-to-text mistakes to what was meant, but never add anything the preacher did not say: no theology, applications or verses of your own.",
  "",
  "While the sermon goes on",
  "- The summary is rebuilt from the transcript every minute or two. Outline what has been preached so far; do not guess what comes next.",
  "- The latest point may still be developing: give your best short line for it.",
  "",
  "Reply with only this JSON, no other text and no code fences:",
  '{"title": "...", "big_idea": "...", "points": [{"point": "...", "detail": "...", "verses": ["John 3:16"]}]}',
].join("\n");

// Pieces of the text split at runs of white space.
export function words(text: string): string[] {
  const t = text.trim();
  return t === "" ? [] : t.split(/\s+/);
}

export function wordCount(text: string): number {
  return words(text).length;
}

// The first `n` words, followed by `more` when the text had more.
export function firstWords(text: string, n: number, more = "…"): string {
  const w = words(text);
  return w.slice(0, n).join(" ") + (w.length > n ? more : "");
}

// The first `n` characters (code points, so a pair is never cut in half).
export function firstChars(text: string, n: number): string {
  const chars = Array.from(text);
  return chars.length <= n ? text : chars.slice(0, n).join("");
}

// Time since the session start as HH:MM:SS: whole seconds, never below 0,
// hours not wrapped.
export function elapsedClock(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  const two = (n: number) => String(n).padStart(2, "0");
  return `${two(Math.floor(s / 3600))}:${two(Math.floor((s % 3600) / 60))}:${two(s % 60)}`;
}

// The user text of one request.
export function buildSummaryRequest(
  transcript: readonly AiTranscriptEntry[],
  verses: readonly SessionVerse[],
  startedAt: number,
  final: boolean,
): string {
  const lines = ["Verses put on screen (time, reference, first words):"];
  if (verses.length === 0) lines.push("(none yet)");
  for (const v of verses) {
    lines.push(`${elapsedClock(v.at - startedAt)} · ${v.label} · ${firstWords(v.text, 10, "...")}`);
  }
  lines.push("");
  lines.push(final ? "The service has ended. Full transcript, oldest first:" : "Transcript so far, oldest first:");
  // The newest lines that fit: the line that takes the count over the cap
  // goes, with every older one.
  let total = 0;
  let first = transcript.length;
  while (first > 0) {
    total += wordCount(transcript[first - 1].text);
    if (total > TRANSCRIPT_MAX_WORDS) break;
    first--;
  }
  if (first > 0) lines.push("(the start of the transcript is left out for length)");
  for (let i = first; i < transcript.length; i++) {
    const e = transcript[i];
    lines.push(`[${elapsedClock(e.at - startedAt)}] ${e.text}`);
  }
  if (final) lines.push("", "This is the final summary of the whole sermon.");
  return lines.join("\n");
}

// A verse reference compared loosely: "Psalms 23:1" names "Psalm 23:1".
export function referenceKey(label: string): string {
  return label.toLowerCase().replace(/\s+/g, " ").trim().replace(/\bpsalms\b/, "psalm");
}

function textField(v: unknown, max: number): string {
  return typeof v === "string" ? firstChars(v.trim(), max) : "";
}

const isObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === "object" && v !== null && !Array.isArray(v);

// The model's reply as a summary, or null when it holds none. Verses are kept
// only when they name a verse that was shown, under that verse's own label.
export function parseAiSummary(reply: string, shownLabels: readonly string[]): AiSummary | null {
  const open = reply.indexOf("{");
  const close = reply.lastIndexOf("}");
  if (open < 0 || close < open) return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(reply.slice(open, close + 1));
  } catch {
    return null;
  }
  if (!isObject(parsed) || !Array.isArray(parsed.points)) return null;
  const byKey = new Map<string, string>();
  for (const label of shownLabels) if (!byKey.has(referenceKey(label))) byKey.set(referenceKey(label), label);
  const points: AiSummaryPoint[] = [];
  for (const entry of parsed.points.slice(0, MAX_POINTS) as unknown[]) {
    const e = isObject(entry) ? entry : {};
    const point = textField(e.point, 120);
    if (point === "") continue;
    const verses: string[] = [];
    if (Array.isArray(e.verses)) {
      for (const v of e.verses as unknown[]) {
        if (typeof v !== "string") continue;
        const label = byKey.get(referenceKey(v));
        if (label !== undefined && !verses.includes(label)) verses.push(label);
      }
    }
    points.push({ point, detail: textField(e.detail, 300), verses });
  }
  return { title: textField(parsed.title, 100), big_idea: textField(parsed.big_idea, 300), points };
}

// A failure's text without a leading "Error:".
export function errorText(e: unknown): string {
  const text = typeof e === "string" ? e : e instanceof Error ? e.message : String(e);
  return text.replace(/^Error:\s*/, "");
}

export function emptyAiState(): AiSummaryState {
  return { summary: null, at: 0, words: 0, busy: false, error: "" };
}

// The SummaryPanel's status line, by the first case that fits.
export function summaryStatus(
  s: AiSummaryState,
  listening: boolean,
  model: string,
  now: number,
): { text: string; error: boolean } {
  if (s.busy) return { text: "Updating…", error: false };
  if (s.error !== "") return { text: `Last update failed: ${s.error}`, error: true };
  if (s.at === 0) {
    return {
      text: listening ? "The first summary comes after a minute or two of preaching." : "Starts when you press Listen.",
      error: false,
    };
  }
  const ms = now - s.at;
  const ago = ms < 30_000 ? "just now" : `${Math.round(ms / 60_000)} min ago`;
  return { text: `Updated ${ago} · ${model}`, error: false };
}

export interface AiSummaryDeps {
  call: CallFn;
  now: Clock;
  scheduleRefresh(): void;
  log(level: "info" | "warn" | "error", msg: string): void;
  isListening(): boolean;
  // The AI settings' `enabled`.
  enabled(): boolean;
  verses(): readonly SessionVerse[];
  // The start of the current recording, or null.
  sessionStart(): number | null;
}

export interface AiSummaryModule extends AiSeam {
  readonly state: AiSummaryState;
  readonly transcript: readonly AiTranscriptEntry[];
  readonly transcriptWords: number;
  // The start of the session as the requests count time.
  startedAt(): number;
  requestAiSummary(
    transcript: readonly AiTranscriptEntry[],
    verses: readonly SessionVerse[],
    startedAt: number,
    final: boolean,
  ): Promise<AiSummary>;
  updateAiSummary(): Promise<void>;
  // The 5-second cadence check while listening with the summary on.
  check(): void;
}

export function createAiSummary(deps: AiSummaryDeps): AiSummaryModule {
  let state = emptyAiState();
  let transcript: AiTranscriptEntry[] = [];
  // Kept as entries arrive: a whole service is 15–20 thousand words.
  let totalWords = 0;
  // A new recording makes a new generation; a late answer for an older one is dropped.
  let generation = 0;

  const startedAt = () => deps.sessionStart() ?? transcript[0]?.at ?? deps.now();

  async function requestAiSummary(
    lines: readonly AiTranscriptEntry[],
    verses: readonly SessionVerse[],
    start: number,
    final: boolean,
  ): Promise<AiSummary> {
    const reply = await deps.call("llm_complete", {
      system: summarySystemPrompt,
      user: buildSummaryRequest(lines, verses, start, final),
      maxTokens: 4000,
      json: true,
    });
    const summary = parseAiSummary(reply, verses.map((v) => v.label));
    if (!summary) throw new Error(`The AI's reply was not a summary: ${firstChars(reply, 120)}`);
    return summary;
  }

  async function updateAiSummary(): Promise<void> {
    if (state.busy || !deps.enabled() || transcript.length === 0) return;
    const mine = state;
    const gen = generation;
    mine.busy = true;
    deps.scheduleRefresh();
    const counted = totalWords;
    try {
      const next = await requestAiSummary(transcript.slice(), deps.verses().slice(), startedAt(), false);
      if (gen !== generation) return;
      const keep = next.points.length === 0 && (mine.summary?.points.length ?? 0) > 0;
      if (!keep) mine.summary = next;
      mine.error = "";
    } catch (e) {
      if (gen !== generation) return;
      mine.error = errorText(e).trim();
      deps.log("error", `ai summary: ${mine.error}`);
    } finally {
      mine.busy = false;
      mine.at = deps.now();
      mine.words = counted;
      deps.scheduleRefresh();
    }
  }

  return {
    get state() {
      return state;
    },
    get transcript() {
      return transcript;
    },
    get transcriptWords() {
      return totalWords;
    },
    startedAt,
    addTranscript(entry) {
      transcript.push(entry);
      totalWords += wordCount(entry.text);
    },
    reset() {
      generation++;
      state = emptyAiState();
      transcript = [];
      totalWords = 0;
    },
    requestAiSummary,
    updateAiSummary,
    check() {
      if (!deps.isListening() || !deps.enabled() || state.busy) return;
      if (deps.now() - state.at < UPDATE_MIN_MS) return;
      if (totalWords - state.words < UPDATE_MIN_WORDS) return;
      void updateAiSummary();
    },
  };
}
