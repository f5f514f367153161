// The Settings page's rules, free of React: the speech-model choices, the
// model status line, the cloud key block, the AI presets and the AI form's
// save and test.
import type { LlmSettingsView } from "../../shared/types";
import type { CallFn } from "../seams";

export interface ModelOption {
  value: string;
  text: string;
}

export interface ModelGroup {
  heading: string;
  options: ModelOption[];
}

// Whether `speech_engines` reports the on-device streaming engine.
export function hasStreamingEngine(engines: unknown): boolean {
  return typeof engines === "object" && engines !== null && (engines as Record<string, unknown>).nemotron === true;
}

// The speech models offered, in their three groups; the Nemotron entries
// only when this build has the streaming engine.
export function modelGroups(nemotron: boolean): ModelGroup[] {
  const only = (ok: boolean, o: ModelOption): ModelOption[] => (ok ? [o] : []);
  return [
    {
      heading: "Best · verses in about a second",
      options: [
        ...only(nemotron, { value: "nemotron-160", text: "Nemotron · on this computer, free, offline" }),
        { value: "deepgram", text: "Deepgram · online, paid, needs good internet" },
      ],
    },
    {
      heading: "Better · 2 to 3 seconds",
      options: [
        { value: "small.en", text: "Whisper small · most accurate Whisper" },
        ...only(nemotron, { value: "nemotron-560", text: "Nemotron light · for slower computers" }),
      ],
    },
    {
      heading: "Good · older or slower computers",
      options: [
        { value: "base.en", text: "Whisper base · balanced" },
        { value: "tiny.en", text: "Whisper tiny · lightest" },
      ],
    },
  ];
}

// The line under the model choice.
export function modelStatusLine(model: string, modelStatus: string, quoteStatus: string): string {
  const first =
    modelStatus !== ""
      ? modelStatus
      : model === "deepgram"
        ? "Online: nothing to download."
        : "Press Load once to download or check the model.";
  return `${first} · quote matching: ${quoteStatus}`;
}

// A failure's own text, as the native side gave it.
export function messageOf(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

// A failure as the status line shows it: without a leading "Error:".
export function errorText(e: unknown): string {
  return messageOf(e).replace(/^Error:\s*/, "");
}

// ---- the cloud speech key ----

export type KeyBlock = "stored" | "entering";

// Where the key block starts (and goes back to when the flag changes).
export function keyBlockFor(hasKey: boolean): KeyBlock {
  return hasKey ? "stored" : "entering";
}

// "Save key" is offered only for more than white space; the key itself is
// sent as typed.
export function canSaveKey(text: string): boolean {
  return text.trim() !== "";
}

// ---- AI settings ----

export const DEFAULT_LLM: LlmSettingsView = { enabled: false, protocol: "openai", base_url: "", model: "", has_key: false };

export interface AiPreset {
  name: string;
  protocol: "openai" | "anthropic";
  baseUrl: string;
  model?: string;
  note?: string;
}

export const aiPresets: readonly AiPreset[] = [
  {
    name: "z.ai (GLM)",
    protocol: "openai",
    baseUrl: "https://api.z.ai/api/paas/v4",
    model: "glm-5.3-flash",
    note: "With a GLM coding-plan key, use https://api.z.ai/api/coding/paas/v4 as the address instead.",
  },
  { name: "Anthropic (Claude)", protocol: "anthropic", baseUrl: "https://api.anthropic.com", model: "claude-haiku-5-5" },
  { name: "OpenAI", protocol: "openai", baseUrl: "https://api.openai.com/v1", note: "Type the model name from your OpenAI account." },
  {
    name: "Ollama on this computer",
    protocol: "openai",
    baseUrl: "http://localhost:11434/v1",
    model: "llama3.2",
    note: "No key needed. Run ollama pull with the model name first, and start Ollama with OLLAMA_CONTEXT_LENGTH=32768 or it reads only the end of a long sermon.",
  },
  {
    name: "LM Studio on this computer",
    protocol: "openai",
    baseUrl: "http://localhost:1234/v1",
    note: "No key needed. Start LM Studio's server and type the loaded model's name.",
  },
];

// The form after choosing a preset: protocol and address always, the model
// only when the preset names one.
export function applyPreset(form: LlmSettingsView, preset: AiPreset): LlmSettingsView {
  return { ...form, protocol: preset.protocol, base_url: preset.baseUrl, model: preset.model ?? form.model };
}

// What `llm_settings` answered, as a view; anything else is a failure.
export function asLlmView(v: unknown): LlmSettingsView | null {
  if (typeof v !== "object" || v === null) return null;
  const r = v as Record<string, unknown>;
  if (typeof r.enabled !== "boolean" || typeof r.protocol !== "string") return null;
  return {
    enabled: r.enabled,
    protocol: r.protocol,
    base_url: typeof r.base_url === "string" ? r.base_url : "",
    model: typeof r.model === "string" ? r.model : "",
    has_key: r.has_key === true,
  };
}

export const TEST_SYSTEM = "You check that a connection works.";
export const TEST_USER = "Reply with the single word OK.";

// The success toast of a connection test.
export function testReplyText(reply: string): string {
  return `The AI answered: ${reply.trim().slice(0, 60)}`;
}

export type SaveResult = { ok: true; view: LlmSettingsView } | { ok: false; error: string };

// Saves the form: an empty key field keeps the stored key (null), an empty
// text removes it. The answer of `llm_settings` afterwards is what the form
// shows; the key never comes back.
export async function saveLlmSettings(call: CallFn, form: LlmSettingsView, apiKey: string | null): Promise<SaveResult> {
  try {
    await call("set_llm_settings", {
      enabled: form.enabled,
      protocol: form.protocol,
      baseUrl: form.base_url,
      model: form.model,
      apiKey,
    });
    const view = asLlmView(await call("llm_settings"));
    return { ok: true, view: view ?? { ...form, has_key: apiKey === null ? form.has_key : apiKey !== "" } };
  } catch (e) {
    return { ok: false, error: messageOf(e) };
  }
}

// The typed key as the save sends it: null for an empty field.
export function keyToSend(typed: string): string | null {
  return typed === "" ? null : typed;
}

export async function testLlm(call: CallFn): Promise<{ ok: true; text: string } | { ok: false; error: string }> {
  try {
    const reply = await call("llm_complete", { system: TEST_SYSTEM, user: TEST_USER, maxTokens: 400 });
    return { ok: true, text: testReplyText(typeof reply === "string" ? reply : String(reply)) };
  } catch (e) {
    return { ok: false, error: messageOf(e) };
  }
}
