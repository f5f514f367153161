import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Slide } from "../shared/slide";
import { fakeNative, JOHN, must } from "./live/fixture";
import { createLiveModules, isStreamingModel, type LiveSettings } from "./liveModules";

describe("streaming models", () => {
  it.each<[string, boolean]>([
    ["nemotron-160", true],
    ["nemotron-560", true],
    ["deepgram", true],
    ["base.en", false],
    ["small.en", false],
  ])("%s streams: %s", (model, want) => expect(isStreamingModel(model)).toBe(want));
});

function modules(settings: LiveSettings) {
  const native = fakeNative();
  // The live finder reads a reference out of running speech; the small
  // fake reads only a bare reference, so the words after it are cut here.
  const fakeCall = native.call;
  native.call = ((name: string, args?: Record<string, unknown>) =>
    name === "lookup_live" && args
      ? fakeCall("lookup_live", { ...args, input: String(args.input).replace(/^([a-z]+ \d+ \d+)\b.*$/i, "$1") } as never)
      : (fakeCall as (n: string, a?: unknown) => Promise<unknown>)(name, args)) as typeof fakeCall;
  const shown: Slide[] = [];
  const status: string[] = [];
  const m = createLiveModules({
    call: native.call,
    now: () => Date.now(),
    setStatus: (t) => status.push(t),
    scheduleRefresh: () => {},
    settings: () => settings,
    onScreenSlide: (s) => shown.push(s),
    toast: { success: () => {}, warning: () => {} },
    log: () => {},
  });
  return { m, native, shown, status };
}

const whisper: LiveSettings = { versesPerSlide: "fit", translationLabelMode: "abbrev", model: "base.en", device: "" };

describe("the joined live modules", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("a spoken reference goes from the transcript through the queue to the screen", async () => {
    const { m, native, shown } = modules(whisper);
    m.queue.start();
    await m.transcript.onFinal({ text: "john 3 16", ms: 120, seg: 1 });
    await vi.advanceTimersByTimeAsync(400);
    m.queue.stop();
    const hit = must(JOHN, 3, 16);
    expect(native.named("lookup_live").at(-1)?.args).toMatchObject({ commit: true });
    expect(shown).toEqual([{ kind: "verse", title: hit.label, body: hit.text, sub: hit.translation }]);
    expect(m.queue.state.screenSlide).toEqual(shown[0]);
  });

  it("the chosen model decides whether an interim fires at once", async () => {
    for (const [model, fires] of [
      ["nemotron-160", true],
      ["base.en", false],
    ] as const) {
      const { m, shown } = modules({ ...whisper, model });
      m.queue.start();
      await m.transcript.onPartial({ text: "john 3 16 for god", ms: 50, seg: 7 });
      await vi.advanceTimersByTimeAsync(400);
      m.queue.stop();
      expect(shown.length > 0, model).toBe(fires);
    }
  });

  it("a slide put back at start is not reported as newly shown", () => {
    const { m, shown } = modules(whisper);
    const slide = { kind: "verse", title: "John 3:16", body: "For God…", sub: "KJV" };
    m.queue.setScreenSlide(slide, { restored: true });
    expect(m.queue.state.screenSlide).toEqual(slide);
    expect(shown).toEqual([]);
  });
});
