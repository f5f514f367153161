import { describe, expect, it, vi } from "vitest";
import type { CallFn } from "./seams";
import {
  CONSOLE_EVENTS,
  librarySongCount,
  modelForEngines,
  startConsole,
  wizardAction,
  type ConsoleEvent,
  type ConsoleHandlers,
  type StartDeps,
} from "./startup";

const LINUX = "Mozilla/5.0 (X11; Linux x86_64)";
const MAC = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)";

describe("model after speech_engines", () => {
  it.each<[string, unknown, string, string]>([
    ["nemotron-160", { nemotron: true }, LINUX, "nemotron-160"],
    ["nemotron-160", { nemotron: false }, LINUX, "base.en"],
    ["nemotron-560", {}, MAC, "small.en"],
    ["nemotron-560", null, LINUX, "base.en"],
    ["tiny.en", { nemotron: false }, LINUX, "tiny.en"],
    ["deepgram", {}, LINUX, "deepgram"],
  ])("%s with %o on %s", (chosen, engines, ua, want) => {
    expect(modelForEngines(chosen, engines, ua)).toBe(want);
  });
});

describe("the library's songs and the first-start wizard", () => {
  it.each<[string, number]>([
    ["", 0],
    ["  \n", 0],
    ['{"version":1,"songs":[],"agendas":[]}', 0],
    ['{"songs":[{"id":"a"},{"id":"b"}]}', 2],
    ['{"songs":"many"}', 0],
    ["[1,2]", 0],
    ["null", 0],
  ])("%j has %s songs", (text, n) => expect(librarySongCount(text)).toBe(n));

  it("refuses text that is not JSON", () => {
    expect(() => librarySongCount("{songs")).toThrow();
  });

  it.each<[number | null, boolean, string]>([
    [3, false, "mark-done"],
    [0, false, "open"],
    [null, false, "none"],
    [0, true, "none"],
    [3, true, "none"],
  ])("%s songs, done %s: %s", (songs, done, want) => expect(wizardAction(songs, done)).toBe(want));
});

type Listener = { event: ConsoleEvent; handler: (p: unknown) => void; removed: boolean };

function harness(answers: Partial<Record<string, () => Promise<unknown>>> = {}, refused: ConsoleEvent[] = []) {
  const order: string[] = [];
  const listeners: Listener[] = [];
  const call = ((name: string) => {
    order.push(name);
    const answer = answers[name];
    return answer ? answer() : Promise.resolve(name === "speech_engines" ? { nemotron: true } : []);
  }) as unknown as CallFn;
  const handlers = Object.fromEntries(CONSOLE_EVENTS.map((e) => [e, vi.fn()])) as unknown as ConsoleHandlers;
  const deps: StartDeps = {
    call,
    listen: (event, handler) => {
      order.push(`listen ${event}`);
      if (refused.includes(event)) return Promise.reject("window is closing");
      // The tests hand in payloads of any shape.
      const l: Listener = { event, handler: handler as (p: unknown) => void, removed: false };
      listeners.push(l);
      return Promise.resolve(async () => {
        l.removed = true;
      });
    },
    handlers: () => handlers,
    userAgent: LINUX,
    chosenModel: () => "nemotron-160",
    setModel: vi.fn(),
    setEngines: vi.fn(),
    setDeepgramKey: vi.fn(),
    setLlmSettings: vi.fn(),
    setAudioInputs: vi.fn(),
    setTranslations: vi.fn(),
    focusFindVerse: () => order.push("focus"),
    restore: () => {
      order.push("restore");
      return Promise.resolve();
    },
    setMedia: vi.fn(),
    setMediaFolders: vi.fn(),
    libraryLoaded: vi.fn(),
    report: vi.fn(),
    devLog: vi.fn(),
  };
  return { deps, order, listeners, handlers };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe("startConsole", () => {
  it("works in its order and removes every subscription when stopped", async () => {
    const h = harness();
    const stop = startConsole(h.deps);
    expect(h.order).toEqual([
      "speech_engines",
      "has_deepgram_key",
      "llm_settings",
      ...CONSOLE_EVENTS.map((e) => `listen ${e}`),
      "list_audio_inputs",
      "list_translations",
      "focus",
      "restore",
      "list_media",
      "media_folders",
      "load_library",
    ]);
    await settle();
    expect(h.deps.setModel).not.toHaveBeenCalled();

    const level = h.listeners.find((l) => l.event === "level")!;
    level.handler(0.1);
    expect(h.handlers.level).toHaveBeenCalledWith(0.1);

    stop();
    await settle();
    expect(h.listeners.every((l) => l.removed)).toBe(true);
    // A delivery already on its way after the stop is dropped.
    level.handler(0.2);
    expect(h.handlers.level).toHaveBeenCalledTimes(1);
  });

  it("falls back from Nemotron, and reports or absorbs the failures", async () => {
    const h = harness({
      speech_engines: () => Promise.resolve({ nemotron: false }),
      has_deepgram_key: () => Promise.reject("keyring locked"),
      llm_settings: () => Promise.reject("unreadable"),
      load_library: () => Promise.reject("permission denied"),
      list_media: () => Promise.reject("no media folder"),
    });
    startConsole(h.deps);
    await settle();
    expect(h.deps.setModel).toHaveBeenCalledWith("base.en");
    expect(h.deps.setDeepgramKey).toHaveBeenCalledWith(false);
    expect(h.deps.setLlmSettings).toHaveBeenCalledWith(null);
    expect(h.deps.libraryLoaded).toHaveBeenCalledWith({ error: "permission denied" });
    expect(h.deps.setMedia).not.toHaveBeenCalled();
    expect(h.deps.report).not.toHaveBeenCalled();
  });

  it("reports a refused subscription and keeps the others", async () => {
    const h = harness({}, ["level"]);
    const stop = startConsole(h.deps);
    await settle();
    expect(h.deps.report).toHaveBeenCalledWith("error", "listen level: window is closing");
    expect(h.listeners.map((l) => l.event)).not.toContain("level");
    stop();
    await settle();
    expect(h.listeners).toHaveLength(CONSOLE_EVENTS.length - 1);
    expect(h.listeners.every((l) => l.removed)).toBe(true);
  });

  it("reports a failing speech_engines and keeps the choice", async () => {
    const h = harness({ speech_engines: () => Promise.reject("engine table missing") });
    startConsole(h.deps);
    await settle();
    expect(h.deps.report).toHaveBeenCalledWith("error", "speech_engines: engine table missing");
    expect(h.deps.setModel).not.toHaveBeenCalled();
  });
});
