import { describe, expect, it, vi } from "vitest";
import type { CallFn } from "../seams";
import { runSpeechChain, setupItems, waitForModel, type ListenFn, type SetupId, type SetupStepStatus } from "./setup";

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
    expect(setupItems(nemotron, whisper).map((i) => [i.id, i.ticked, i.detail])).toEqual(rows);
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
