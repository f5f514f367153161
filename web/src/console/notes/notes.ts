// Sermon notes: the title and numbered points the preacher announces, key
// lines and the verses shown, kept while listening; the summary slide, the
// copied notes, and the texts written into the session folder when listening
// stops. React-free; the console hands in the bridge, the clock and the
// other live modules.
import type { Slide } from "../../shared/slide";
import type { LlmSettingsView } from "../../shared/types";
import type { SessionVerse } from "../live/types";
import type { CallFn, Clock, NotesSeam } from "../seams";
import { errorText, firstWords, wordCount, type AiSummary, type AiSummaryModule } from "./aiSummary";

export interface NotePoint {
  num: number;
  text: string;
}

export interface VerseLogEntry {
  label: string;
  line: string;
  pointNum: number | null;
}

export interface NotesState {
  title: string | null;
  points: NotePoint[];
  verseLog: VerseLogEntry[];
  notes: string[];
}

export interface SummaryPoint {
  text: string;
  verses: string[];
}

const VERSE_LOG_MAX = 24;
const NOTES_MAX = 30;

export function emptyNotes(): NotesState {
  return { title: null, points: [], verseLog: [], notes: [] };
}

// First N words with no "…" added.
const cutWords = (text: string, n: number) => firstWords(text, n, "");

const TITLE_RE = /title\s+(?:of\s+(?:my|the|his|her)\s+(?:message|sermon|teaching)\s+)?(?:is|:)\s+(.+)$/i;
const NUMBER_WORDS = ["one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten"];
const POINT_RE = new RegExp(`point\\s+(?:number\\s+|no\\.?\\s*|#\\s*)?(\\d{1,2}|${NUMBER_WORDS.join("|")})\\b`, "gi");
const KEY_WORD_RE = /god|jesus|lord|christ|love|faith|grace|cross|spirit|pray|mercy/i;

// Passages in brackets and parentheses out, white space collapsed.
function cleanAgain(text: string): string {
  return text.replace(/\[[^\]]*\]|\([^)]*\)/g, " ").replace(/\s+/g, " ").trim();
}

// The title and points a transcript line announces; the messages say what
// was registered, in order.
export function notesFromLine(notes: NotesState, line: string): string[] {
  const messages: string[] = [];
  const t = TITLE_RE.exec(line);
  if (t) {
    const rest = cleanAgain(t[1]).replace(/[.!]+$/, "");
    if (rest.length >= 3) {
      notes.title = cutWords(rest, 12);
      messages.push(`Sermon title set: ${notes.title}`);
    }
  }
  const found: { num: number; start: number; end: number }[] = [];
  for (const m of line.matchAll(POINT_RE)) {
    const word = m[1].toLowerCase();
    const num = /^\d/.test(word) ? Number(word) : NUMBER_WORDS.indexOf(word) + 1;
    if (num >= 1 && num <= 12) found.push({ num, start: m.index, end: m.index + m[0].length });
  }
  found.forEach((f, i) => {
    const until = i + 1 < found.length ? found[i + 1].start : line.length;
    const text = line
      .slice(f.end, until)
      .split(/[.?!]/)[0]
      .replace(/^[\s,:-]+/, "")
      .replace(/[\s,]+$/, "");
    if (text === "") return;
    const point = { num: f.num, text: cutWords(text, 12) };
    notes.points = [...notes.points.filter((p) => p.num !== f.num), point].sort((a, b) => a.num - b.num);
    messages.push(`Point ${f.num} registered: ${point.text}`);
  });
  return messages;
}

export function addNote(notes: NotesState, text: string): void {
  const line = text.trim();
  if (line === "" || notes.notes[notes.notes.length - 1] === line) return;
  notes.notes.push(line);
  if (notes.notes.length > NOTES_MAX) notes.notes.splice(0, notes.notes.length - NOTES_MAX);
}

export function noteKeyLine(notes: NotesState, line: string): void {
  if (wordCount(line) >= 14 && KEY_WORD_RE.test(line)) addNote(notes, firstWords(line, 14));
}

export function noteVerseShown(notes: NotesState, label: string, text: string, trigger?: string): void {
  if (trigger !== undefined) {
    const last = notes.points[notes.points.length - 1];
    notes.verseLog.push({ label, line: trigger, pointNum: last ? last.num : null });
    if (notes.verseLog.length > VERSE_LOG_MAX) notes.verseLog.splice(0, notes.verseLog.length - VERSE_LOG_MAX);
  }
  addNote(notes, `${label} — ${firstWords(text, 12)}`);
}

export function forgetVerseNote(notes: NotesState, label: string): void {
  const v = notes.verseLog.map((e) => e.label).lastIndexOf(label);
  if (v >= 0) notes.verseLog.splice(v, 1);
  const prefix = `${label} — `;
  for (let i = notes.notes.length - 1; i >= 0; i--) {
    if (notes.notes[i].startsWith(prefix)) {
      notes.notes.splice(i, 1);
      break;
    }
  }
}

const THEME_RE = /this morning|today|the message|the theme|the title|we are\s(?:looking|talking)|preaching/i;

export function guessSermonTitle(notes: NotesState, lines: readonly string[]): string {
  if (notes.title) return notes.title;
  for (const line of lines.slice(-80)) {
    const m = THEME_RE.exec(line);
    if (!m) continue;
    const from = line.slice(m.index, m.index + m[0].length + 90);
    return firstWords(from.split(".")[0], 10);
  }
  return "Sermon summary";
}

const chapterKey = (label: string) => label.replace(/:\d+(?:-\d+)?$/, "");

export function heuristicSummaryPoints(notes: NotesState): SummaryPoint[] {
  if (notes.points.length > 0) {
    return notes.points.slice(0, 4).map((p) => ({
      text: p.text,
      verses: notes.verseLog.filter((e) => e.pointNum === p.num).map((e) => e.label).slice(0, 4),
    }));
  }
  const out: SummaryPoint[] = [];
  for (const e of notes.verseLog.slice(-14)) {
    const last = out[out.length - 1];
    if (last && last.verses.some((v) => chapterKey(v) === chapterKey(e.label))) {
      if (last.verses.length < 4) last.verses.push(e.label);
      continue;
    }
    if (out.length === 4) break;
    out.push({ text: e.line.trim() === "" ? e.label : firstWords(e.line, 10), verses: [e.label] });
  }
  return out;
}

const FILES_LINE =
  "Files in this folder: audio.wav (the recording), transcript.txt (the full raw transcript with times), summary.md (this file), verses.md (only the verses shown).";
const FALLBACK_FILES_LINE =
  "Files in this folder: audio.wav (the recording), transcript.txt (raw transcript with times), summary.md (this file).";

const two = (n: number) => String(n).padStart(2, "0");

// Forms of the page's locale.
export const localDateTime = (ms: number) => new Date(ms).toLocaleString();
export const localDate = (ms: number) => new Date(ms).toLocaleDateString();
const hourMinute = (ms: number) => {
  const d = new Date(ms);
  return `${two(d.getHours())}:${two(d.getMinutes())}`;
};

export function sessionHeader(startedAt: number, speechModel: string): string {
  return `${localDateTime(startedAt)} · speech model: ${speechModel}`;
}

export function summaryMarkdown(summary: AiSummary, header: string, modelName: string): string {
  const lines = [`# ${summary.title !== "" ? summary.title : header}`, "", `${header} · summary by ${modelName}`, ""];
  if (summary.big_idea !== "") lines.push(summary.big_idea, "");
  if (summary.points.length > 0) {
    lines.push("## Points", "");
    summary.points.forEach((p, i) => {
      lines.push(`${i + 1}. **${p.point}**${p.detail !== "" ? ` ${p.detail}` : ""}`);
      if (p.verses.length > 0) lines.push(`   Verses: ${p.verses.join(", ")}`);
    });
    lines.push("");
  } else {
    lines.push("No sermon points were found.", "");
  }
  lines.push(FILES_LINE);
  return lines.join("\n") + "\n";
}

const verseLine = (v: SessionVerse) => `- ${hourMinute(v.at)} · **${v.label}** (${v.translation}) ${v.text}`;

export function verseListText(verses: readonly SessionVerse[], header: string): string {
  const lines = ["# Verses shown", "", header, ""];
  if (verses.length === 0) lines.push("None.");
  else lines.push(...verses.map(verseLine));
  return lines.join("\n") + "\n";
}

export interface FallbackInput {
  notes: NotesState;
  summary: AiSummary | null;
  verses: readonly SessionVerse[];
  lines: readonly string[];
  startedAt: number;
  speechModel: string;
  aiModel: string;
}

export function fallbackSummaryMarkdown(i: FallbackInput): string {
  const header = sessionHeader(i.startedAt, i.speechModel);
  if (i.summary && i.summary.points.length > 0) return summaryMarkdown(i.summary, header, i.aiModel || "AI");
  const guess = guessSermonTitle(i.notes, i.lines);
  const title = guess !== "Sermon summary" ? guess : `Service ${localDate(i.startedAt)}`;
  const lines = [`# ${title}`, "", header, ""];
  if (i.notes.points.length > 0) {
    lines.push("## Outline", "", ...i.notes.points.map((p) => `${p.num}. ${p.text}`), "");
  }
  lines.push("## Verses shown", "");
  if (i.verses.length === 0) lines.push("None.");
  else lines.push(...i.verses.map(verseLine));
  lines.push("");
  if (i.notes.notes.length > 0) lines.push("## Key lines", "", ...i.notes.notes.map((n) => `- ${n}`), "");
  lines.push(FALLBACK_FILES_LINE);
  return lines.join("\n") + "\n";
}

// The notes as the operator copies them, without an AI summary.
export function notesCopyText(notes: NotesState): string {
  let out = "";
  if (notes.title) out += `Title: ${notes.title}\n\n`;
  if (notes.points.length > 0) {
    const points = notes.points.map((p) => {
      const verses = notes.verseLog.filter((e) => e.pointNum === p.num).map((e) => e.label);
      return `${p.num}. ${p.text}` + (verses.length > 0 ? `\n   ${verses.join(" · ")}` : "");
    });
    out += `Outline\n${points.join("\n")}\n\n`;
  }
  return out + notes.notes.map((n, i) => `${i + 1}. ${n}`).join("\n");
}

export interface SermonNotesDeps {
  call: CallFn;
  now: Clock;
  setStatus(text: string): void;
  scheduleRefresh(): void;
  log(level: "info" | "warn" | "error", msg: string): void;
  toast: { success(msg: string): void; error(msg: string): void };
  ai: AiSummaryModule;
  llmSettings(): LlmSettingsView | null;
  verses(): readonly SessionVerse[];
  // The processed transcript lines, oldest first.
  lines(): readonly string[];
  speechModel(): string;
  // The slide the summary puts up becomes the current slide.
  setScreenSlide(slide: Slide): void;
  writeClipboard(text: string): Promise<void>;
}

export interface SermonNotes extends NotesSeam {
  readonly state: NotesState;
  showSummarySlide(): Promise<void>;
  copyNotes(): Promise<void>;
  // The final AI summary's run, for whoever waits on it (tests, the road test).
  readonly finishing: Promise<void> | null;
}

export function createSermonNotes(deps: SermonNotesDeps): SermonNotes {
  let notes = emptyNotes();
  let finishing: Promise<void> | null = null;
  const aiOn = () => deps.llmSettings()?.enabled === true;
  const aiModel = () => deps.llmSettings()?.model ?? "";
  const startedAt = () => deps.ai.startedAt();
  const header = () => sessionHeader(startedAt(), deps.speechModel());
  const aiPoints = () => deps.ai.state.summary?.points.length ?? 0;

  async function finishWithAi(dir: string, head: string, verses: SessionVerse[]): Promise<void> {
    try {
      const summary = await deps.ai.requestAiSummary(deps.ai.transcript.slice(), verses, startedAt(), true);
      if (summary.points.length === 0) throw new Error("the AI found no sermon points");
      await deps.call("save_session_file", { dir, name: "summary.md", content: summaryMarkdown(summary, head, aiModel()) });
      deps.toast.success("AI summary saved with the recording");
    } catch (e) {
      const text = errorText(e).trim();
      deps.log("error", `final ai summary: ${text}`);
      deps.toast.error(`The final AI summary failed; summary.md has the last live one. ${text}`);
    }
  }

  return {
    get state() {
      return notes;
    },
    get finishing() {
      return finishing;
    },
    noteVerseShown(label, text, trigger) {
      noteVerseShown(notes, label, text, trigger);
    },
    addNote(line) {
      addNote(notes, line);
    },
    forgetVerseNote(label) {
      forgetVerseNote(notes, label);
    },
    notesFromLine(text) {
      const messages = notesFromLine(notes, text);
      if (messages.length === 0) return;
      deps.setStatus(messages[messages.length - 1]);
      deps.scheduleRefresh();
    },
    noteKeyLine(text) {
      noteKeyLine(notes, text);
    },
    reset() {
      notes = emptyNotes();
    },
    fallbackSummaryMarkdown() {
      return fallbackSummaryMarkdown({
        notes,
        summary: deps.ai.state.summary,
        verses: deps.verses(),
        lines: deps.lines(),
        startedAt: startedAt(),
        speechModel: deps.speechModel(),
        aiModel: aiModel(),
      });
    },
    finish(dir) {
      const head = header();
      const verses = deps.verses().slice();
      const run = async () => {
        try {
          await deps.call("save_session_file", { dir, name: "verses.md", content: verseListText(verses, head) });
        } catch (e) {
          deps.log("error", `verses.md: ${errorText(e)}`);
        }
        if (aiOn() && deps.ai.transcript.length > 0) await finishWithAi(dir, head, verses);
      };
      finishing = run();
      return finishing;
    },
    async showSummarySlide() {
      const summary = deps.ai.state.summary;
      const points: SummaryPoint[] =
        summary && summary.points.length > 0
          ? summary.points.slice(0, 4).map((p) => ({ text: p.point, verses: p.verses.slice(0, 4) }))
          : heuristicSummaryPoints(notes);
      if (points.length === 0) {
        deps.setStatus("Nothing to summarize yet.");
        return;
      }
      const title = summary && summary.title !== "" ? summary.title : guessSermonTitle(notes, deps.lines());
      const slide = await deps.call("show_slide", { kind: "summary", title, body: JSON.stringify({ points }), sub: "live" });
      deps.setScreenSlide(slide);
    },
    async copyNotes() {
      const summary = deps.ai.state.summary;
      let text: string;
      let status: string;
      if (summary && aiPoints() > 0) {
        const md = summaryMarkdown(summary, header(), aiModel() || "AI");
        text = md.slice(0, md.lastIndexOf("Files in this folder:"));
        status = "AI summary copied to clipboard.";
      } else {
        text = notesCopyText(notes);
        status = "Notes and outline copied to clipboard.";
      }
      try {
        await deps.writeClipboard(text);
        deps.setStatus(status);
      } catch {
        deps.setStatus("Copy failed.");
      }
    },
  };
}
