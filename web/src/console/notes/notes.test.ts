// Hours and minutes of the verse lines are local: this file runs in UTC.
process.env.TZ = "UTC";
import { describe, expect, it } from "vitest";
import type { SessionVerse } from "../live/types";
import { createAiSummary, type AiSummary } from "./aiSummary";
import {
  addNote,
  createSermonNotes,
  emptyNotes,
  fallbackSummaryMarkdown,
  forgetVerseNote,
  guessSermonTitle,
  heuristicSummaryPoints,
  noteKeyLine,
  notesCopyText,
  notesFromLine,
  noteVerseShown,
  summaryMarkdown,
  verseListText,
  type NotesState,
} from "./notes";

const T0 = Date.UTC(2025, 2, 9, 10, 5, 0);

describe("title and points from a transcript line", () => {
  it.each<[string, string | null, string[]]>([
    ["the title of my message is [music] Walking in the Light.", "Walking in the Light", ["Sermon title set: Walking in the Light"]],
    ["Subtitle : Grace (applause) upon grace!!", "Grace upon grace", ["Sermon title set: Grace upon grace"]],
    ["The TITLE of the sermon is   Faith that works", "Faith that works", ["Sermon title set: Faith that works"]],
    ["the title is ok.", null, []],
    ["my title was great", null, []],
    [
      "the title of his teaching is one two three four five six seven eight nine ten eleven twelve thirteen",
      "one two three four five six seven eight nine ten eleven twelve",
      ["Sermon title set: one two three four five six seven eight nine ten eleven twelve"],
    ],
  ])("%s", (line, title, messages) => {
    const n = emptyNotes();
    expect(notesFromLine(n, line)).toEqual(messages);
    expect(n.title).toBe(title);
  });

  it("registers numbered points by digit or word, replaces one number, keeps them sorted", () => {
    const n = emptyNotes();
    expect(notesFromLine(n, "point number two, be still. And then")).toEqual(["Point 2 registered: be still"]);
    expect(notesFromLine(n, "point 2 listen first")).toEqual(["Point 2 registered: listen first"]);
    expect(notesFromLine(n, "Point #1 - wait on him? yes")).toEqual(["Point 1 registered: wait on him"]);
    expect(notesFromLine(n, "point no.12: last one, point ten: tenth,")).toEqual([
      "Point 12 registered: last one",
      "Point 10 registered: tenth",
    ]);
    expect(n.points).toEqual([
      { num: 1, text: "wait on him" },
      { num: 2, text: "listen first" },
      { num: 10, text: "tenth" },
      { num: 12, text: "last one" },
    ]);
  });

  it.each(["point 13 is this", "point zero", "point 0 nothing", "point 123 far", "point three.", "checkpoint"])(
    "%s registers nothing",
    (line) => {
      const n = emptyNotes();
      expect(notesFromLine(n, line)).toEqual([]);
      expect(n.points).toEqual([]);
    },
  );

  it("a skipped point does not swallow the text of the next kept one", () => {
    const n = emptyNotes();
    notesFromLine(n, "point 13 is wrong point 3 is right");
    expect(n.points).toEqual([{ num: 3, text: "is right" }]);
  });
});

describe("key lines and the verse log", () => {
  const grace = (words: number) => Array.from({ length: words }, (_, i) => (i === 0 ? "grace" : `w${i}`)).join(" ");

  it("takes lines of 14 words or more with a key word, once in a row", () => {
    const n = emptyNotes();
    noteKeyLine(n, grace(13));
    expect(n.notes).toEqual([]);
    noteKeyLine(n, grace(14));
    noteKeyLine(n, grace(14));
    expect(n.notes).toEqual([grace(14)]);
    noteKeyLine(n, `${grace(14)} more`);
    expect(n.notes[1]).toBe(`${grace(14)}…`);
    noteKeyLine(n, Array.from({ length: 20 }, () => "plain").join(" "));
    expect(n.notes).toHaveLength(2);
  });

  it("keeps the newest 30 key lines and 24 verses", () => {
    const n = emptyNotes();
    for (let i = 0; i < 40; i++) noteVerseShown(n, `John 1:${i + 1}`, "In the beginning", "");
    expect(n.notes).toHaveLength(30);
    expect(n.notes[0]).toBe("John 1:11 — In the beginning");
    expect(n.verseLog).toHaveLength(24);
    expect(n.verseLog[0].label).toBe("John 1:17");
  });

  it("logs a verse with its trigger and point, but not one shown again", () => {
    const n = emptyNotes();
    noteVerseShown(n, "Psalm 23:1", "The LORD is my shepherd; I shall not want.", undefined);
    expect(n.verseLog).toEqual([]);
    expect(n.notes).toEqual(["Psalm 23:1 — The LORD is my shepherd; I shall not want."]);
    notesFromLine(n, "point one trust him");
    noteVerseShown(n, "John 3:16", "For God so loved the world, that he gave his only begotten Son, that whosoever", "john 3 16");
    expect(n.verseLog).toEqual([{ label: "John 3:16", line: "john 3 16", pointNum: 1 }]);
    expect(n.notes[1]).toBe("John 3:16 — For God so loved the world, that he gave his only begotten…");
    forgetVerseNote(n, "John 3:16");
    expect(n.verseLog).toEqual([]);
    expect(n.notes).toEqual(["Psalm 23:1 — The LORD is my shepherd; I shall not want."]);
  });

  it("addNote trims and ignores empty text", () => {
    const n = emptyNotes();
    addNote(n, "   ");
    addNote(n, " a ");
    addNote(n, "a");
    expect(n.notes).toEqual(["a"]);
  });
});

describe("title guess and summary slide points", () => {
  it("guesses from the oldest of the newest 80 lines that names a theme", () => {
    const n = emptyNotes();
    const lines = ["welcome everyone", "Today we will see how God keeps his word to the very end of all things. Amen", "this morning"];
    expect(guessSermonTitle(n, lines)).toBe("Today we will see how God keeps his word to…");
    expect(guessSermonTitle(n, ["so we are   talking about hope. yes"])).toBe("Sermon summary");
    expect(guessSermonTitle(n, ["so we are talking about hope. yes"])).toBe("we are talking about hope");
    expect(guessSermonTitle(n, ["today is old", ...Array.from({ length: 80 }, () => "x")])).toBe("Sermon summary");
    n.title = "Set";
    expect(guessSermonTitle(n, lines)).toBe("Set");
  });

  it("groups verses of one chapter without announced points", () => {
    const n = emptyNotes();
    noteVerseShown(n, "John 3:16", "a", "for god so loved the world that he gave his only son today");
    noteVerseShown(n, "John 3:17", "b", "");
    noteVerseShown(n, "Romans 5:8", "c", "");
    noteVerseShown(n, "John 3:18-20", "d", "");
    expect(heuristicSummaryPoints(n)).toEqual([
      { text: "for god so loved the world that he gave his…", verses: ["John 3:16", "John 3:17"] },
      { text: "Romans 5:8", verses: ["Romans 5:8"] },
      { text: "John 3:18-20", verses: ["John 3:18-20"] },
    ]);
  });

  it("uses the first four announced points with their verses", () => {
    const n: NotesState = {
      title: null,
      points: [1, 2, 3, 4, 5].map((num) => ({ num, text: `p${num}` })),
      verseLog: [
        { label: "A 1:1", line: "", pointNum: 2 },
        { label: "B 1:1", line: "", pointNum: null },
        { label: "C 1:1", line: "", pointNum: 2 },
      ],
      notes: [],
    };
    expect(heuristicSummaryPoints(n)).toEqual([
      { text: "p1", verses: [] },
      { text: "p2", verses: ["A 1:1", "C 1:1"] },
      { text: "p3", verses: [] },
      { text: "p4", verses: [] },
    ]);
  });
});

const verses: SessionVerse[] = [
  { at: T0 + 192_000, label: "John 3:16", translation: "KJV", text: "For God so loved the world." },
  { at: T0 + 3_600_000, label: "Psalm 23:1", translation: "WEB", text: "Yahweh is my shepherd." },
];
// The date forms are the page's locale; the layout around them is fixed.
const HEADER = `${new Date(T0).toLocaleString()} · speech model: base.en`;
const DATE = new Date(T0).toLocaleDateString();

describe("session texts", () => {
  const summary: AiSummary = {
    title: "Walking in the Light",
    big_idea: "God's light shows the way.",
    points: [
      { point: "Light reveals", detail: "He read John.", verses: ["John 3:16", "Psalm 23:1"] },
      { point: "Walk daily", detail: "", verses: [] },
    ],
  };

  it("summaryMarkdown", () => {
    expect(summaryMarkdown(summary, HEADER, "llama3.2")).toBe(
      [
        "# Walking in the Light",
        "",
        `${HEADER} · summary by llama3.2`,
        "",
        "God's light shows the way.",
        "",
        "## Points",
        "",
        "1. **Light reveals** He read John.",
        "   Verses: John 3:16, Psalm 23:1",
        "2. **Walk daily**",
        "",
        "Files in this folder: audio.wav (the recording), transcript.txt (the full raw transcript with times), summary.md (this file), verses.md (only the verses shown).",
        "",
      ].join("\n"),
    );
    expect(summaryMarkdown({ title: "", big_idea: "", points: [] }, HEADER, "m").split("\n").slice(0, 6)).toEqual([
      `# ${HEADER}`,
      "",
      `${HEADER} · summary by m`,
      "",
      "No sermon points were found.",
      "",
    ]);
  });

  it("verseListText", () => {
    expect(verseListText(verses, HEADER)).toBe(
      `# Verses shown\n\n${HEADER}\n\n- 10:08 · **John 3:16** (KJV) For God so loved the world.\n- 11:05 · **Psalm 23:1** (WEB) Yahweh is my shepherd.\n`,
    );
    expect(verseListText([], HEADER)).toBe(`# Verses shown\n\n${HEADER}\n\nNone.\n`);
  });

  it("fallbackSummaryMarkdown without an AI summary", () => {
    const n = emptyNotes();
    notesFromLine(n, "point one trust him");
    addNote(n, "John 3:16 — For God so loved the world.");
    const input = { notes: n, summary: null, verses, lines: [], startedAt: T0, speechModel: "base.en", aiModel: "" };
    expect(fallbackSummaryMarkdown(input)).toBe(
      [
        `# Service ${DATE}`,
        "",
        HEADER,
        "",
        "## Outline",
        "",
        "1. trust him",
        "",
        "## Verses shown",
        "",
        "- 10:08 · **John 3:16** (KJV) For God so loved the world.",
        "- 11:05 · **Psalm 23:1** (WEB) Yahweh is my shepherd.",
        "",
        "## Key lines",
        "",
        "- John 3:16 — For God so loved the world.",
        "",
        "Files in this folder: audio.wav (the recording), transcript.txt (raw transcript with times), summary.md (this file).",
        "",
      ].join("\n"),
    );
    expect(fallbackSummaryMarkdown({ ...input, notes: emptyNotes(), verses: [], lines: ["the theme is hope"] })).toBe(
      `# the theme is hope\n\n${HEADER}\n\n## Verses shown\n\nNone.\n\nFiles in this folder: audio.wav (the recording), transcript.txt (raw transcript with times), summary.md (this file).\n`,
    );
    // An AI summary with points wins; its model name, else "AI".
    expect(fallbackSummaryMarkdown({ ...input, summary })).toBe(summaryMarkdown(summary, HEADER, "AI"));
    expect(fallbackSummaryMarkdown({ ...input, summary: { ...summary, points: [] } })).toContain(`# Service ${DATE}`);
  });

  it("notesCopyText", () => {
    const n = emptyNotes();
    expect(notesCopyText(n)).toBe("");
    notesFromLine(n, "the title of my message is Hope");
    notesFromLine(n, "point one trust");
    noteVerseShown(n, "John 3:16", "For God", "x");
    noteVerseShown(n, "Romans 5:8", "But God", "y");
    notesFromLine(n, "point two obey");
    expect(notesCopyText(n)).toBe(
      "Title: Hope\n\nOutline\n1. trust\n   John 3:16 · Romans 5:8\n2. obey\n\n1. John 3:16 — For God\n2. Romans 5:8 — But God",
    );
  });
});

describe("finishing the session notes", () => {
  type Call = { name: string; args: Record<string, unknown> };
  function rig(opts: { aiOn: boolean; reply?: string; failSave?: string }) {
    const calls: Call[] = [];
    const logs: string[] = [];
    const toasts: string[] = [];
    const call = ((name: string, args: Record<string, unknown>) => {
      calls.push({ name, args });
      if (name === "llm_complete") return Promise.resolve(opts.reply ?? "");
      if (name === "save_session_file" && args.name === opts.failSave) return Promise.reject(new Error("disk full"));
      return Promise.resolve(null);
    }) as never;
    const settings = { enabled: opts.aiOn, protocol: "openai", base_url: "", model: "m", has_key: false };
    const ai = createAiSummary({
      call,
      now: () => T0,
      scheduleRefresh: () => {},
      log: () => {},
      isListening: () => true,
      enabled: () => opts.aiOn,
      verses: () => verses,
      sessionStart: () => T0,
    });
    ai.addTranscript({ at: T0 + 1_000, text: "point one trust him" });
    const notes = createSermonNotes({
      call,
      now: () => T0,
      setStatus: () => {},
      scheduleRefresh: () => {},
      log: (level, msg) => logs.push(`${level} ${msg}`),
      toast: { success: (m) => toasts.push(`ok ${m}`), error: (m) => toasts.push(`error ${m}`) },
      ai,
      llmSettings: () => settings,
      verses: () => verses,
      lines: () => [],
      speechModel: () => "base.en",
      setScreenSlide: () => {},
      writeClipboard: () => Promise.resolve(),
    });
    return { calls, logs, toasts, notes };
  }
  const saved = (calls: Call[]) => calls.filter((c) => c.name === "save_session_file").map((c) => c.args.name);

  it("with the AI summary off writes only verses.md", async () => {
    const r = rig({ aiOn: false });
    await r.notes.finish("/s/1");
    expect(saved(r.calls)).toEqual(["verses.md"]);
    expect(r.calls[0].args).toEqual({ dir: "/s/1", name: "verses.md", content: verseListText(verses, HEADER) });
  });

  it("an answer without points is a failure, reported in the log and a toast", async () => {
    const r = rig({ aiOn: true, reply: '{"title": "T", "points": []}' });
    await r.notes.finish("/s/1");
    expect(saved(r.calls)).toEqual(["verses.md"]);
    expect(r.logs).toEqual(["error final ai summary: the AI found no sermon points"]);
    expect(r.toasts).toEqual(["error The final AI summary failed; summary.md has the last live one. the AI found no sermon points"]);
  });

  it("a failed verses.md is logged and the final summary still comes", async () => {
    const r = rig({ aiOn: true, reply: '{"title": "T", "points": [{"point": "p"}]}', failSave: "verses.md" });
    await r.notes.finish("/s/1");
    expect(r.logs).toEqual(["error verses.md: disk full"]);
    expect(saved(r.calls)).toEqual(["verses.md", "summary.md"]);
    expect(r.toasts).toEqual(["ok AI summary saved with the recording"]);
    const final = r.calls.find((c) => c.name === "llm_complete")?.args.user;
    expect(String(final).endsWith("\n\nThis is the final summary of the whole sermon.")).toBe(true);
  });
});
