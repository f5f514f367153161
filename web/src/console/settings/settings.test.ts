import { describe, expect, it, vi } from "vitest";
import type { CallFn } from "../seams";
import { defaultWhisperModel } from "../storage";
import {
  aiPresets,
  applyPreset,
  canSaveKey,
  DEFAULT_LLM,
  errorText,
  keyToSend,
  modelGroups,
  modelStatusLine,
  saveLlmSettings,
  testLlm,
} from "./settings";

const values = (nemotron: boolean) => modelGroups(nemotron).map((g) => g.options.map((o) => o.value));

describe("speech model choices", () => {
  it("offers Nemotron only with the streaming engine, in three groups", () => {
    expect(values(true)).toEqual([["nemotron-160", "deepgram"], ["small.en", "nemotron-560"], ["base.en", "tiny.en"]]);
    expect(values(false)).toEqual([["deepgram"], ["small.en"], ["base.en", "tiny.en"]]);
    expect(modelGroups(false).map((g) => g.heading)).toEqual([
      "Best · verses in about a second",
      "Better · 2 to 3 seconds",
      "Good · older or slower computers",
    ]);
  });

  it.each([
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15", "small.en"],
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15", "base.en"],
    ["some MAC box", "small.en"],
  ])("the default Whisper model for %s is %s", (ua, model) => {
    expect(defaultWhisperModel(ua)).toBe(model);
  });

  it.each([
    ["base.en", "", "Press Load once to download or check the model. · quote matching: not loaded"],
    ["deepgram", "", "Online: nothing to download. · quote matching: not loaded"],
    ["base.en", "downloading 3 / 140 MB", "downloading 3 / 140 MB · quote matching: not loaded"],
  ])("status line of %s with %j", (model, status, line) => {
    expect(modelStatusLine(model, status, "not loaded")).toBe(line);
  });
});

describe("key and failure texts", () => {
  it("offers Save key only for more than white space", () => {
    expect(canSaveKey("   ")).toBe(false);
    expect(canSaveKey("")).toBe(false);
    expect(canSaveKey(" abc ")).toBe(true);
  });

  it("strips a leading Error: and the space after it, nothing else", () => {
    expect(errorText("Error:   not a Bible file")).toBe("not a Bible file");
    expect(errorText(new Error("Error: bad XML at line 3"))).toBe("bad XML at line 3");
    expect(errorText("Parse Error: x")).toBe("Parse Error: x");
  });
});

describe("AI settings", () => {
  const preset = (name: string) => aiPresets.find((p) => p.name === name)!;

  it("fills protocol and address; the model only when the preset has one", () => {
    const typed = { ...DEFAULT_LLM, model: "gpt-9-mini", base_url: "http://old" };
    expect(applyPreset(typed, preset("OpenAI"))).toMatchObject({ protocol: "openai", base_url: "https://api.openai.com/v1", model: "gpt-9-mini" });
    expect(applyPreset(typed, preset("Ollama on this computer"))).toMatchObject({
      base_url: "http://localhost:11434/v1",
      model: "llama3.2",
    });
    expect(applyPreset(typed, preset("Anthropic (Claude)")).protocol).toBe("anthropic");
  });

  it("an empty key field keeps the stored key: null is sent", () => {
    expect(keyToSend("")).toBeNull();
    expect(keyToSend(" sk-1 ")).toBe(" sk-1 ");
  });

  it("saves in camel case and shows what the native side reports afterwards", async () => {
    const after = { enabled: true, protocol: "openai", base_url: "https://x.example/v1", model: "m", has_key: true };
    const call = vi.fn((name: string) => Promise.resolve(name === "llm_settings" ? after : null)) as unknown as CallFn;
    const form = { ...after, has_key: false };
    expect(await saveLlmSettings(call, form, null)).toEqual({ ok: true, view: after });
    expect(vi.mocked(call).mock.calls[0]).toEqual([
      "set_llm_settings",
      { enabled: true, protocol: "openai", baseUrl: "https://x.example/v1", model: "m", apiKey: null },
    ]);
  });

  it("a refused save gives the native message unchanged and reads nothing back", async () => {
    const call = vi.fn((name: string) =>
      name === "set_llm_settings" ? Promise.reject("Error: address must not hold a user name") : Promise.resolve(null),
    ) as unknown as CallFn;
    expect(await saveLlmSettings(call, DEFAULT_LLM, "k")).toEqual({ ok: false, error: "Error: address must not hold a user name" });
    expect(vi.mocked(call)).toHaveBeenCalledTimes(1);
  });

  it("tests with the fixed prompt; the reply is trimmed and cut to 60 characters", async () => {
    const call = vi.fn(() => Promise.resolve(`  ${"O".repeat(70)}  `)) as unknown as CallFn;
    expect(await testLlm(call)).toEqual({ ok: true, text: `The AI answered: ${"O".repeat(60)}` });
    expect(vi.mocked(call).mock.calls[0]).toEqual([
      "llm_complete",
      { system: "You check that a connection works.", user: "Reply with the single word OK.", maxTokens: 400 },
    ]);
  });
});
