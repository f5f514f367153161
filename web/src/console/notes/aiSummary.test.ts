import { describe, expect, it } from "vitest";
import type { SessionVerse } from "../live/types";
import type { AiTranscriptEntry } from "../seams";
import {
  buildSummaryRequest,
  createAiSummary,
  elapsedClock,
  parseAiSummary,
  summaryStatus,
  summarySystemPrompt,
  type AiSummaryState,
} from "./aiSummary";

const T0 = 1_741_514_700_000;

describe("the request", () => {
  it("the system text is 23 ASCII lines with no line feed at the end", () => {
    const lines = summarySystemPrompt.split("\n");
    expect(lines).toHaveLength(23);
    expect(summarySystemPrompt.endsWith("\n")).toBe(false);
    expect(/^[\x20-\x7e\n]*$/.test(summarySystemPrompt)).toBe(true);
    expect([lines[1], lines[12], lines[16], lines[20]]).toEqual(["", "", "", ""]);
    expect(lines[2]).toBe("What to capture");
    expect(lines[22]).toBe(
      '{"title": "...", "big_idea": "...", "points": [{"point": "...", "detail": "...", "verses": ["John 3:16"]}]}',
    );
  });

  it.each<[number, string]>([
    [-5_000, "00:00:00"],
    [999, "00:00:00"],
    [192_400, "00:03:12"],
    [3_600_000 * 123 + 61_000, "123:01:01"],
  ])("elapsedClock(%d) is %s", (ms, text) => expect(elapsedClock(ms)).toBe(text));

  it("lists the verses and the transcript with their times", () => {
    const verses: SessionVerse[] = [
      {
        at: T0 + 192_000,
        label: "John 3:16",
        translation: "KJV",
        text: "For God so loved the world, that he gave his only begotten Son",
      },
      { at: T0 + 200_000, label: "Jude 4", translation: "KJV", text: " short  text " },
    ];
    const transcript = [
      { at: T0 + 5_000, text: "good morning church" },
      { at: T0 + 65_000, text: "open your bibles" },
    ];
    expect(buildSummaryRequest(transcript, verses, T0, false)).toBe(
      [
        "Verses put on screen (time, reference, first words):",
        "00:03:12 · John 3:16 · For God so loved the world, that he gave his...",
        "00:03:20 · Jude 4 · short text",
        "",
        "Transcript so far, oldest first:",
        "[00:00:05] good morning church",
        "[00:01:05] open your bibles",
      ].join("\n"),
    );
    expect(buildSummaryRequest([], [], T0, true)).toBe(
      [
        "Verses put on screen (time, reference, first words):",
        "(none yet)",
        "",
        "The service has ended. Full transcript, oldest first:",
        "",
        "This is the final summary of the whole sermon.",
      ].join("\n"),
    );
  });

  it("keeps the newest 16,000 words of the transcript", () => {
    const line = (n: number, tag: string) => ({ at: T0, text: `${tag} ${"w ".repeat(n - 1).trim()}` });
    const body = (t: AiTranscriptEntry[]) => buildSummaryRequest(t, [], T0, false).split("\n").slice(4);
    // Exactly 16,000: everything goes.
    expect(body([line(6_000, "a"), line(10_000, "b")]).map((l) => l.slice(11, 12))).toEqual(["a", "b"]);
    // 16,001: the oldest line goes, and the marker stands first.
    const cut = body([line(1, "z"), line(6_001, "a"), line(10_000, "b")]);
    expect(cut.map((l) => l.slice(0, 12))).toEqual(["(the start o", "[00:00:00] b"]);
    // A single newest line over the cap leaves only the marker.
    expect(body([line(16_001, "c")])).toEqual(["(the start of the transcript is left out for length)"]);
  });
});

describe("the reply check", () => {
  const shown = ["John 3:16", "Psalm 23:1", "Romans 5:8"];

  it("reads the JSON inside prose or a code fence and matches verses by reference", () => {
    const reply =
      'Sure! ```json\n{"title": "  Hope ", "big_idea": "b", "points": [{"point": "p", "detail": 5, "verses": ["psalms  23:1", "John 3:16", "John 3:16", "Mark 1:1", 7]}]}\n``` Done.';
    expect(parseAiSummary(reply, shown)).toEqual({
      title: "Hope",
      big_idea: "b",
      points: [{ point: "p", detail: "", verses: ["Psalm 23:1", "John 3:16"] }],
    });
  });

  it("keeps the first ten points and skips empty ones without refilling", () => {
    const points = Array.from({ length: 12 }, (_, i) => ({ point: i === 3 ? "  " : `p${i}`, verses: "John 3:16" }));
    const s = parseAiSummary(JSON.stringify({ title: 1, points }), shown);
    expect(s?.points.map((p) => p.point)).toEqual(["p0", "p1", "p2", "p4", "p5", "p6", "p7", "p8", "p9"]);
    expect(s?.points[0].verses).toEqual([]);
    expect(s?.title).toBe("");
  });

  it("cuts text fields to their limits on whole characters", () => {
    const long = "😀".repeat(130);
    const s = parseAiSummary(JSON.stringify({ title: long, big_idea: "x".repeat(400), points: [{ point: long, detail: long }] }), []);
    expect(Array.from(s?.title ?? "")).toHaveLength(100);
    expect(s?.big_idea).toHaveLength(300);
    expect(Array.from(s?.points[0].point ?? "")).toHaveLength(120);
    expect(s?.points[0].detail).toBe(long);
  });

  it.each(["no json here", "} {", '{"points": 5}', "[1]", '{"title": "t"}', "{broken}", "null"])(
    "%s is not a summary",
    (reply) => expect(parseAiSummary(reply, shown)).toBeNull(),
  );
});

describe("the status line", () => {
  const s = (over: Partial<AiSummaryState>): AiSummaryState => ({
    summary: null,
    at: 0,
    words: 0,
    busy: false,
    error: "",
    ...over,
  });
  it.each<[Partial<AiSummaryState>, boolean, number, string]>([
    [{ busy: true, error: "x" }, true, 0, "Updating…"],
    [{ error: "boom", at: T0 }, true, T0, "Last update failed: boom"],
    [{}, true, T0, "The first summary comes after a minute or two of preaching."],
    [{}, false, T0, "Starts when you press Listen."],
    [{ at: T0 }, true, T0 + 29_999, "Updated just now · llama3.2"],
    [{ at: T0 }, true, T0 + 30_000, "Updated 1 min ago · llama3.2"],
    [{ at: T0 }, true, T0 + 150_000, "Updated 3 min ago · llama3.2"],
  ])("%j", (over, listening, now, text) => expect(summaryStatus(s(over), listening, "llama3.2", now).text).toBe(text));
});

// The summary loop with a clock the test moves and a scripted llm_complete.
function loop(opts: { enabled?: boolean } = {}) {
  let now = T0;
  const replies: (() => Promise<string>)[] = [];
  const calls: { user: string; json: unknown; maxTokens: unknown }[] = [];
  const logs: string[] = [];
  const verses: SessionVerse[] = [{ at: T0 + 1_000, label: "John 3:16", translation: "KJV", text: "For God" }];
  const call = ((name: string, args: { user: string; json: boolean; maxTokens: number }) => {
    expect(name).toBe("llm_complete");
    calls.push({ user: args.user, json: args.json, maxTokens: args.maxTokens });
    const next = replies.shift();
    return next ? next() : Promise.reject(new Error("no reply scripted"));
  }) as never;
  const ai = createAiSummary({
    call,
    now: () => now,
    scheduleRefresh: () => {},
    log: (_l, m) => logs.push(m),
    isListening: () => true,
    enabled: () => opts.enabled ?? true,
    verses: () => verses,
    sessionStart: () => T0,
  });
  const reply = (points: string[], title = "T") =>
    replies.push(() =>
      Promise.resolve(JSON.stringify({ title, big_idea: "", points: points.map((p) => ({ point: p, verses: ["John 3:16"] })) })),
    );
  const words = (n: number) => ai.addTranscript({ at: now, text: "w ".repeat(n).trim() });
  const tick = async (ms: number) => {
    now += ms;
    ai.check();
    await Promise.resolve();
    await Promise.resolve();
    await Promise.resolve();
  };
  return { ai, calls, logs, reply, replies, words, tick, advance: (ms: number) => (now += ms) };
}

describe("the live summary loop", () => {
  it("updates at the first check after 40 words, then not before 90 s and 40 more words", async () => {
    const l = loop();
    l.reply(["one"]);
    l.reply(["two"]);
    l.words(39);
    await l.tick(5_000);
    expect(l.calls).toHaveLength(0);
    l.words(1);
    await l.tick(5_000);
    expect(l.calls).toHaveLength(1);
    expect(l.calls[0]).toMatchObject({ json: true, maxTokens: 4000 });
    expect(l.ai.state).toMatchObject({ busy: false, words: 40, at: T0 + 10_000, error: "" });
    expect(l.ai.state.summary?.points[0]).toEqual({ point: "one", detail: "", verses: ["John 3:16"] });
    l.words(100);
    await l.tick(85_000);
    expect(l.calls).toHaveLength(1);
    await l.tick(5_000);
    expect(l.calls).toHaveLength(2);
    // 90 s later but too few new words.
    l.words(39);
    await l.tick(95_000);
    expect(l.calls).toHaveLength(2);
  });

  it("a failure waits the same, keeps the summary and is logged without Error:", async () => {
    const l = loop();
    l.reply(["one"]);
    l.replies.push(() => Promise.reject(new Error("Could not reach https://x: timed out")));
    l.words(40);
    await l.tick(5_000);
    l.words(40);
    await l.tick(90_000);
    expect(l.calls).toHaveLength(2);
    expect(l.ai.state.error).toBe("Could not reach https://x: timed out");
    expect(l.ai.state.summary?.points).toHaveLength(1);
    expect(l.logs).toEqual(["ai summary: Could not reach https://x: timed out"]);
    l.words(10);
    await l.tick(90_000);
    expect(l.calls).toHaveLength(2);
  });

  it("a reply without points keeps a summary with points; a non-summary is a failure", async () => {
    const l = loop();
    l.reply(["one"]);
    l.reply([], "New");
    l.replies.push(() => Promise.resolve("I cannot help with that, sorry."));
    l.words(40);
    await l.ai.updateAiSummary();
    await l.ai.updateAiSummary();
    expect(l.ai.state.summary?.title).toBe("T");
    expect(l.ai.state.error).toBe("");
    await l.ai.updateAiSummary();
    expect(l.ai.state.error).toBe("The AI's reply was not a summary: I cannot help with that, sorry.");
  });

  it("drops an answer that arrives after a reset, and does nothing while off or busy", async () => {
    const l = loop();
    let release: (v: string) => void = () => {};
    l.replies.push(() => new Promise((r) => (release = r)));
    l.words(50);
    const running = l.ai.updateAiSummary();
    expect(l.ai.state.busy).toBe(true);
    await l.ai.updateAiSummary();
    expect(l.calls).toHaveLength(1);
    l.ai.reset();
    release(JSON.stringify({ title: "Old", points: [{ point: "stale" }] }));
    await running;
    expect(l.ai.state).toEqual({ summary: null, at: 0, words: 0, busy: false, error: "" });
    expect(l.ai.transcriptWords).toBe(0);
    await l.ai.updateAiSummary();
    expect(l.calls).toHaveLength(1);

    const off = loop({ enabled: false });
    off.words(100);
    await off.tick(100_000);
    await off.ai.updateAiSummary();
    expect(off.calls).toHaveLength(0);
  });
});
