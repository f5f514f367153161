import { afterEach, describe, expect, it, vi } from "vitest";
import type { LastSession, VerseHit } from "../../shared/types";
import type { CallFn } from "../seams";
import type { LiveState } from "../live/types";
import {
  continueText,
  createListenControl,
  formatCountdown,
  healthLabel,
  sessionNameNow,
  type HealthState,
} from "./session";

const health = (h: Partial<HealthState>): HealthState => ({ lag: 0, error: "", errorAt: 0, aliveAt: 0, okAt: 0, ...h });

describe("healthLabel", () => {
  const now = 100_000;
  it.each<[string, boolean, Partial<HealthState>, string, string, string]>([
    ["not listening", false, { error: "x", errorAt: 5 }, "IDLE", "", "Not listening"],
    ["a fresh error", true, { error: "Deepgram refused the key", errorAt: now, okAt: now - 1, aliveAt: now }, "NOT TRANSCRIBING", "bad", "Deepgram refused the key"],
    ["an error made stale by a later report", true, { error: "old", errorAt: now - 2, okAt: now - 1, aliveAt: now }, "LISTENING", "live", "Transcription keeping up"],
    ["an error at the same time as the last good report", true, { error: "tie", errorAt: now, okAt: now, aliveAt: now }, "LISTENING", "live", "Transcription keeping up"],
    ["7 s without a report", true, { aliveAt: now - 7000, okAt: now - 7000 }, "NOT TRANSCRIBING", "bad", "The speech model has not answered for 7 s"],
    ["exactly 6 s without a report", true, { aliveAt: now - 6000, lag: 4.4 }, "BEHIND 4 s", "warn", "Transcription trails live audio"],
    ["behind by 4.4 s", true, { aliveAt: now, lag: 4.4 }, "BEHIND 4 s", "warn", "Transcription trails live audio"],
    ["behind by 3.6 s", true, { aliveAt: now, lag: 3.6 }, "BEHIND 4 s", "warn", "Transcription trails live audio"],
    ["3 s behind is keeping up", true, { aliveAt: now, lag: 3 }, "LISTENING", "live", "Transcription keeping up"],
  ])("%s", (_name, listening, h, label, cls, detail) => {
    expect(healthLabel(listening, health(h), now)).toEqual({ label, cls, detail });
  });
});

describe("formatCountdown", () => {
  it.each<[number, string]>([
    [300_000, "5:00"],
    [299_000, "4:59"],
    [298_001, "4:59"],
    [7000, "0:07"],
    [6001, "0:07"],
    [720_000, "12:00"],
    [0, "0:00"],
    [-1500, "0:00"],
  ])("%d ms → %s", (ms, want) => {
    expect(formatCountdown(ms)).toBe(want);
  });
});

describe("sessionNameNow", () => {
  const before = process.env.TZ;
  afterEach(() => {
    process.env.TZ = before;
  });
  it("writes the local date and time", () => {
    process.env.TZ = "Asia/Kolkata";
    expect(sessionNameNow(new Date(Date.UTC(2025, 2, 9, 4, 35)))).toBe("2025-03-09_10-05");
    expect(sessionNameNow(new Date(Date.UTC(2025, 11, 31, 20, 0)))).toBe("2026-01-01_01-30");
  });
});

describe("continueText", () => {
  const offer = (name: string, age_s: number, audio_s: number): LastSession => ({ dir: `/s/${name}`, name, age_s, audio_s });
  it.each<[LastSession, string]>([
    [offer("2025-03-09_10-05", 600, 1800), "The last recording (2025-03-09 at 10:05, 30 min) ended 10 min ago."],
    [offer("2025-03-09_10-05", 90, 1800), "The last recording (2025-03-09 at 10:05, 30 min) ended just now."],
    [offer("2025-03-09_10-05", 119, 89), "The last recording (2025-03-09 at 10:05, 1 min) ended just now."],
    [offer("2025-03-09_10-05", 120, 29), "The last recording (2025-03-09 at 10:05, 0 min) ended 2 min ago."],
    [offer("2025-03-09_10-05_2", 3000, 600), "The last recording (2025-03-09 at 10-05_2, 10 min) ended 50 min ago."],
    [offer("session", 600, 600), "The last recording (session, 10 min) ended 10 min ago."],
  ])("%j", (o, want) => {
    expect(continueText(o)).toBe(want);
  });
});

// ---- the control --------------------------------------------------------

interface Call {
  name: string;
  args: Record<string, unknown>;
}
type Handler = (args: Record<string, unknown>) => unknown;

const JOHN: VerseHit = { label: "John 3:16", text: "For God", reference: { book: 43, chapter: 3, verse: 16, end_verse: null }, translation: "KJV" };
const START = Date.UTC(2026, 11, 20, 9, 30);

function setup(opts: { model?: string; device?: string; answers?: Record<string, Handler> } = {}) {
  const calls: Call[] = [];
  const answers: Record<string, Handler> = {
    last_session: () => null,
    reset_live: () => null,
    start_listening: () => "started",
    stop_listening: () => "/data/sessions/2026-12-20_09-30",
    open_session_folder: () => null,
    ...opts.answers,
  };
  const call = ((name: string, args?: Record<string, unknown>) => {
    const a = args ?? {};
    calls.push({ name, args: a });
    try {
      return Promise.resolve(answers[name](a));
    } catch (e) {
      return Promise.reject(e);
    }
  }) as unknown as CallFn;
  let clock = START;
  const status: string[] = [];
  const toasts: { kind: string; msg: string; opts: { duration?: number; action: { label: string; onClick: () => void } } }[] = [];
  const logs: string[] = [];
  const state = { currentVerse: null } as unknown as LiveState;
  const effects: string[] = [];
  const settings = { model: opts.model ?? "base.en", device: opts.device ?? "" };
  const control = createListenControl({
    call,
    now: () => clock,
    setStatus: (t) => status.push(t),
    scheduleRefresh: () => {},
    toast: {
      success: (msg, o) => toasts.push({ kind: "success", msg, opts: o }),
      warning: (msg, o) => toasts.push({ kind: "warning", msg, opts: o }),
    },
    log: (level, msg) => logs.push(`${level}: ${msg}`),
    settings: () => settings,
    queue: {
      state,
      updateLiveContext: (h) => effects.push(`context ${h.label}`),
      setHold: (on) => effects.push(`hold ${on}`),
      clearSessionVerseLog: () => effects.push("clear verse log"),
    },
    transcript: { clearLists: () => effects.push("clear transcript") },
    notes: {
      noteVerseShown: () => {},
      addNote: () => {},
      forgetVerseNote: () => {},
      notesFromLine: () => {},
      noteKeyLine: () => {},
      reset: () => effects.push("reset notes"),
      fallbackSummaryMarkdown: () => "# Summary",
      finish: (dir) => {
        effects.push(`finish ${dir}`);
        return Promise.resolve();
      },
    },
    ai: { addTranscript: () => {}, reset: () => effects.push("reset ai") },
    quotes: {
      loadVerseIndex: () => {
        effects.push("load verse index");
        return Promise.resolve();
      },
      matchQuote: () => Promise.resolve(),
    },
    enterItemLook: (item) => effects.push(`look ${item.kind}`),
  });
  const named = (n: string) => calls.filter((c) => c.name === n);
  return {
    control,
    calls,
    named,
    status,
    toasts,
    logs,
    state,
    effects,
    settings,
    answers,
    advance: (ms: number) => (clock += ms),
    at: () => clock,
  };
}

const NEW_RECORDING_RESETS = ["reset notes", "reset ai", "clear verse log", "clear transcript"];

describe("the Listen button", () => {
  it.each<[string, Handler, boolean]>([
    ["10 minutes old with 30 minutes of audio", () => ({ dir: "/s/a", name: "a", age_s: 600, audio_s: 1800 }), true],
    ["just under 8 hours old with 6 s of audio", () => ({ dir: "/s/a", name: "a", age_s: 28_799, audio_s: 6 }), true],
    ["8 hours old", () => ({ dir: "/s/a", name: "a", age_s: 28_800, audio_s: 1800 }), false],
    ["9 hours old", () => ({ dir: "/s/a", name: "a", age_s: 32_400, audio_s: 1800 }), false],
    ["with 5 s of audio", () => ({ dir: "/s/a", name: "a", age_s: 60, audio_s: 5 }), false],
    ["no earlier session", () => null, false],
    ["a failing last_session", () => { throw "no data folder"; }, false],
  ])("last recording %s", async (_name, lastSession, offered) => {
    const t = setup({ answers: { last_session: lastSession } });
    await t.control.toggleListening();
    expect(t.named("start_listening")).toHaveLength(offered ? 0 : 1);
    expect(t.control.listening).toBe(!offered);
    expect(t.control.offer?.dir ?? null).toBe(offered ? "/s/a" : null);
    if (!offered) expect(t.named("start_listening")[0].args.continueSession).toBeNull();
  });

  it("stops when listening", async () => {
    const t = setup();
    await t.control.toggleListening();
    await t.control.toggleListening();
    expect(t.control.listening).toBe(false);
    expect(t.named("stop_listening")).toEqual([{ name: "stop_listening", args: { summary: "# Summary" } }]);
  });
});

describe("starting", () => {
  it("a new recording empties the session's texts, names the session and resets the live finder", async () => {
    const t = setup({ model: "deepgram" });
    t.state.currentVerse = JOHN;
    await t.control.startListening(null);
    expect(t.calls.map((c) => c.name)).toEqual(["reset_live", "start_listening"]);
    expect(t.named("start_listening")[0].args).toEqual({
      device: null,
      model: "deepgram",
      sessionName: sessionNameNow(new Date(START)),
      continueSession: null,
    });
    expect(t.effects).toEqual([...NEW_RECORDING_RESETS, "context John 3:16", "load verse index"]);
    expect(t.status).toEqual(["Listening · recording a new service."]);
    expect(t.control.listening).toBe(true);
    expect(t.control.session).toEqual({ dir: "", name: sessionNameNow(new Date(START)), startedAt: START });
    expect(t.control.health).toEqual({ lag: 0, error: "", errorAt: 0, aliveAt: START, okAt: START });
  });

  it("continuing keeps the texts and an existing record, and sends the chosen input", async () => {
    const t = setup({ device: "USB Mic" });
    await t.control.startListening(null);
    const record = t.control.session;
    await t.control.stopListening();
    t.effects.length = 0;
    t.advance(60_000);
    await t.control.startListening("/s/other");
    expect(t.named("start_listening")[1].args).toMatchObject({ device: "USB Mic", continueSession: "/s/other" });
    expect(t.effects).toEqual(["load verse index"]);
    expect(t.status.at(-1)).toBe("Listening · continuing the same service recording.");
    expect(t.control.session).toEqual(record);
  });

  it("continuing without a record makes one with the folder", async () => {
    const t = setup();
    await t.control.startListening("/s/2026-12-20_08-00");
    expect(t.control.session).toEqual({ dir: "/s/2026-12-20_08-00", name: sessionNameNow(new Date(START)), startedAt: START });
  });

  it("an answer of already says so and keeps the running record", async () => {
    const t = setup();
    await t.control.startListening(null);
    t.control.onSessionDir("/s/first");
    t.answers.start_listening = () => "already";
    t.advance(1000);
    await t.control.startListening(null);
    expect(t.status.at(-1)).toBe("Already listening.");
    expect(t.control.session?.dir).toBe("/s/first");
    expect(t.control.listening).toBe(true);
  });

  it.each<[string, Record<string, Handler>, string]>([
    ["no Deepgram key", { start_listening: () => { throw "Error: Add your Deepgram API key in Settings first."; } }, "Add your Deepgram API key in Settings first."],
    ["a model not loaded", { start_listening: () => { throw "Model not downloaded yet. Click Load model first."; } }, "Model not downloaded yet. Click Load model first."],
    ["a failing reset_live", { reset_live: () => { throw new Error("Error:   finder gone"); } }, "finder gone"],
  ])("a failed start (%s) leaves the console not listening with the message", async (_name, answers, message) => {
    const t = setup({ answers });
    await t.control.toggleListening();
    expect(t.status).toEqual([message]);
    expect(t.control.listening).toBe(false);
    expect(t.control.session).toBeNull();
    expect(t.effects).toEqual(NEW_RECORDING_RESETS);
  });

  it("takes the session folder named before start_listening answers", async () => {
    const t = setup();
    // A record of an earlier recording of this page.
    await t.control.startListening(null);
    t.control.onSessionDir("/s/earlier");
    const earlier = t.control.session;
    await t.control.stopListening();
    let answer: (v: string) => void = () => {};
    t.answers.start_listening = () => new Promise((r) => (answer = r));
    t.advance(60_000);

    const starting = t.control.startListening(null);
    await vi.waitFor(() => expect(t.named("start_listening")).toHaveLength(2));
    t.control.onSessionDir("/s/new");
    // Until the answer the folder belongs to no record.
    expect(t.control.session).toEqual(earlier);
    answer("started");
    await starting;
    expect(t.control.session?.dir).toBe("/s/new");
  });

  it("a folder named before a failed start is forgotten", async () => {
    let fail: (e: string) => void = () => {};
    const t = setup({ answers: { start_listening: () => new Promise((_r, j) => (fail = j)) } });
    const starting = t.control.startListening("/s/old");
    await vi.waitFor(() => expect(t.named("start_listening")).toHaveLength(1));
    t.control.onSessionDir("/s/half");
    fail("Could not start");
    await starting;
    t.answers.start_listening = () => "started";
    await t.control.startListening(null);
    expect(t.control.session?.dir).toBe("");
    t.control.onSessionDir("/s/fresh");
    expect(t.control.session?.dir).toBe("/s/fresh");
  });
});

describe("stopping", () => {
  it.each<[string, string | undefined, Handler, string, { kind: string; msg: string; duration?: number } | null]>([
    ["with a folder", undefined, () => "/s/x", "Stopped. Saved the recording, transcript and summary.", { kind: "success", msg: "Session saved: audio, transcript and summary" }],
    [
      "with a reason and a folder",
      "No one has spoken for 5 minutes.",
      () => "/s/x",
      "No one has spoken for 5 minutes. Stopped listening to save Deepgram charges. Saved the recording, transcript and summary.",
      { kind: "warning", msg: "No one has spoken for 5 minutes. Stopped listening to save Deepgram charges. Press Listen to continue the same service.", duration: Infinity },
    ],
    ["without a folder", undefined, () => null, "Stopped.", null],
    ["with a reason and no folder", "Gone.", () => null, "Gone. Stopped listening to save Deepgram charges.", null],
    ["with a failing stop_listening", undefined, () => { throw "stuck"; }, "Stopped.", null],
  ])("%s", async (_name, reason, stop, message, toast) => {
    const t = setup({ answers: { stop_listening: stop } });
    await t.control.startListening(null);
    t.effects.length = 0;
    await t.control.stopListening(reason);
    expect(t.status.at(-1)).toBe(message);
    expect(t.toasts.map((x) => ({ kind: x.kind, msg: x.msg, ...(x.opts.duration ? { duration: x.opts.duration } : {}) }))).toEqual(toast ? [toast] : []);
    expect(t.effects).toEqual(toast ? ["finish /s/x"] : []);
    if (toast) {
      expect(t.toasts[0].opts.action.label).toBe("Open folder");
      t.toasts[0].opts.action.onClick();
      expect(t.named("open_session_folder")).toEqual([{ name: "open_session_folder", args: { dir: "/s/x" } }]);
    }
  });

  it("is not listening before stop_listening answers, and does nothing when not listening", async () => {
    let answer: (v: string | null) => void = () => {};
    const t = setup({ answers: { stop_listening: () => new Promise((r) => (answer = r)) } });
    await t.control.stopListening();
    expect(t.calls).toEqual([]);
    await t.control.startListening(null);
    const stopping = t.control.stopListening();
    expect(t.control.listening).toBe(false);
    answer(null);
    await stopping;
  });

  it("an idle-stop from the native side stops with its reason", async () => {
    const t = setup({ model: "deepgram" });
    await t.control.startListening(null);
    t.control.onIdleStop("No one has spoken for 5 minutes.");
    await vi.waitFor(() => expect(t.toasts).toHaveLength(1));
    expect(t.logs[0]).toBe("info: listen: idle stop: No one has spoken for 5 minutes.");
    expect(t.toasts[0].msg).toBe(
      "No one has spoken for 5 minutes. Stopped listening to save Deepgram charges. Press Listen to continue the same service.",
    );
    expect(t.control.listening).toBe(false);
  });
});

describe("the Deepgram idle prompt", () => {
  it("opens an hour after Listen, counts down five minutes and stops when nobody answers", async () => {
    const t = setup({ model: "deepgram" });
    await t.control.toggleListening();
    t.advance(3_599_999);
    t.control.tick();
    expect(t.control.idleDeadline).toBeNull();
    t.advance(1);
    t.control.tick();
    expect(formatCountdown(t.control.idleDeadline! - t.at())).toBe("5:00");
    // "Keep listening": the next prompt comes an hour later.
    t.advance(10_000);
    t.control.keepListening();
    expect(t.control.idleDeadline).toBeNull();
    t.advance(3_599_000);
    t.control.tick();
    expect(t.control.idleDeadline).toBeNull();
    t.advance(1000);
    t.control.tick();
    const deadline = t.control.idleDeadline!;
    t.advance(299_999);
    t.control.tick();
    expect(formatCountdown(deadline - t.at())).toBe("0:01");
    expect(t.control.listening).toBe(true);
    t.advance(1);
    t.control.tick();
    await vi.waitFor(() => expect(t.toasts).toHaveLength(1));
    expect(t.control.listening).toBe(false);
    expect(t.control.idleDeadline).toBeNull();
    expect(t.status.at(-1)).toBe(
      "No one answered “Still listening?”. Stopped listening to save Deepgram charges. Saved the recording, transcript and summary.",
    );
    expect(t.toasts[0]).toMatchObject({ kind: "warning", opts: { duration: Infinity } });
  });

  it.each(["base.en", "nemotron-560"])("never opens with %s", async (model) => {
    const t = setup({ model });
    await t.control.toggleListening();
    for (let i = 0; i < 10; i++) {
      t.advance(3_600_000);
      t.control.tick();
    }
    expect(t.control.idleDeadline).toBeNull();
    expect(t.control.listening).toBe(true);
  });

  it("closes when the model changes away from Deepgram", async () => {
    const t = setup({ model: "deepgram" });
    await t.control.toggleListening();
    t.advance(3_600_000);
    t.control.tick();
    expect(t.control.idleDeadline).not.toBeNull();
    t.settings.model = "small.en";
    t.advance(400_000);
    t.control.tick();
    expect(t.control.idleDeadline).toBeNull();
    expect(t.control.listening).toBe(true);
  });
});

describe("entering service items", () => {
  async function recorded(t: ReturnType<typeof setup>) {
    await t.control.startListening(null);
    t.control.onSessionDir("/s/morning");
    await t.control.stopListening();
    t.effects.length = 0;
    t.status.length = 0;
  }

  it("the sermon 2 hours after this page's recording started continues it without asking", async () => {
    const t = setup({ answers: { last_session: () => ({ dir: "/s/morning", name: "m", age_s: 60, audio_s: 600 }) } });
    await recorded(t);
    t.advance(2 * 3_600_000);
    await t.control.onEnterItem({ kind: "sermon", bg: "x.jpg" });
    expect(t.named("last_session")).toEqual([]);
    expect(t.named("start_listening")[1].args.continueSession).toBe("/s/morning");
    expect(t.effects.slice(0, 2)).toEqual(["look sermon", "hold false"]);
    expect(t.status).toEqual([
      "Sermon: listening, verses go on screen as they are named.",
      "Listening · continuing the same service recording.",
    ]);
    expect(t.control.offer).toBeNull();
  });

  it("the sermon 7 hours after goes through the Listen button's rule", async () => {
    const t = setup({ answers: { last_session: () => ({ dir: "/s/morning", name: "m", age_s: 60, audio_s: 600 }) } });
    await recorded(t);
    t.advance(7 * 3_600_000);
    await t.control.onEnterItem({ kind: "sermon" });
    expect(t.named("last_session")).toHaveLength(1);
    expect(t.named("start_listening")).toHaveLength(1);
    expect(t.control.offer?.dir).toBe("/s/morning");
    expect(t.status).toEqual(["Sermon: listening, verses go on screen as they are named."]);
  });

  it("the sermon without a named folder goes through the Listen button's rule", async () => {
    const t = setup();
    await t.control.startListening(null);
    await t.control.stopListening();
    await t.control.onEnterItem({ kind: "sermon" });
    expect(t.named("last_session")).toHaveLength(1);
    expect(t.named("start_listening")[1].args.continueSession).toBeNull();
  });

  it("the sermon while listening only turns Hold off; any other item turns it on", async () => {
    const t = setup();
    await t.control.startListening(null);
    t.effects.length = 0;
    await t.control.onEnterItem({ kind: "sermon" });
    await t.control.onEnterItem({ kind: "song" });
    expect(t.effects).toEqual(["look sermon", "hold false", "look song", "hold true"]);
    expect(t.named("start_listening")).toHaveLength(1);
  });
});

describe("health reports", () => {
  it("turn the badge as the recogniser reports", async () => {
    const t = setup();
    await t.control.startListening(null);
    const label = () => healthLabel(t.control.listening, t.control.health, t.at()).label;
    expect(label()).toBe("LISTENING");
    t.advance(500);
    t.control.onHealth({ lag_s: 0.5, ms: 80, error: "Deepgram connection lost" });
    expect(healthLabel(true, t.control.health, t.at())).toMatchObject({ label: "NOT TRANSCRIBING", detail: "Deepgram connection lost" });
    t.advance(500);
    t.control.onHealth({ lag_s: 4.4, error: null });
    expect(label()).toBe("BEHIND 4 s");
    t.advance(5000);
    t.control.onAlive();
    t.advance(6000);
    expect(label()).toBe("BEHIND 4 s");
    t.advance(1000);
    expect(healthLabel(true, t.control.health, t.at()).detail).toBe("The speech model has not answered for 7 s");
    expect(t.control.health.error).toBe("Deepgram connection lost");
  });
});
