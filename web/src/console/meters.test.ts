import { describe, expect, it } from "vitest";
import { levelPercent, modelProgressText, modelReadyText, nextShownLevel } from "./meters";

describe("input level", () => {
  it.each<[number, number]>([
    [0, 0],
    [0.05, 45],
    [0.0522, 47],
    [0.1, 90],
    [0.2, 100],
    [1, 100],
    [-0.1, 0],
    [Number.NaN, 0],
  ])("%s shows %s %%", (rms, want) => expect(levelPercent(rms)).toBe(want));

  it("moves the shown value only by 3 or more", () => {
    let shown = 0;
    const seen: number[] = [];
    for (const p of [0.05, 0.0522, 0.0478, 0.0533, 0.0411, 0.2, "0.3", null]) {
      shown = nextShownLevel(shown, p);
      seen.push(shown);
    }
    // 47 and 43 stay at 45; 48 moves; 37 moves; text and null change nothing.
    expect(seen).toEqual([45, 45, 45, 48, 37, 100, 100, 100]);
  });
});

describe("model status texts", () => {
  it.each<[string, unknown, string, boolean]>([
    ["progress", { status: "progress", loaded: 52428800, total: 147951465 }, "downloading 50 / 141 MB", false],
    ["progress without a total", { status: "progress", loaded: 5, total: 0 }, "progress", false],
    ["error with a text", { status: "error", error: "download failed: 404" }, "error: download failed: 404", true],
    ["error without one", { status: "error" }, "error: download failed", true],
    ["error with an empty text", { status: "error", error: "" }, "error: download failed", true],
    ["another word", { status: "unpacking", model: "nemotron-160" }, "unpacking", false],
  ])("%s", (_what, payload, text, logError) => {
    expect(modelProgressText(payload)).toEqual({ text, logError });
  });
  it("ready", () => {
    expect(modelReadyText("base.en")).toBe("ready · base.en (native)");
    expect(modelReadyText("deepgram (add the API key)")).toBe("ready · deepgram (add the API key) (native)");
  });
});
