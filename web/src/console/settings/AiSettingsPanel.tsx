// The AI summary settings: read from the native side each time the card is
// shown, changed in the form, saved (and tested) on request. The stored key
// is never read back; the form only knows whether there is one.
import { Switch } from "radix-ui";
import { useEffect, useState } from "react";
import { toast } from "sonner";
import type { LlmSettingsView } from "../../shared/types";
import type { CallFn } from "../seams";
import { buttonPrimary, buttonSecondary, Card, fieldClass, Hint, Select } from "../ui";
import { aiPresets, applyPreset, asLlmView, DEFAULT_LLM, keyToSend, saveLlmSettings, testLlm } from "./settings";

export function AiSettingsPanel({ call, onChange }: { call: CallFn; onChange: (view: LlmSettingsView) => void }) {
  const [form, setForm] = useState<LlmSettingsView>(DEFAULT_LLM);
  const [presetNote, setPresetNote] = useState<string | null>(null);
  const [replacing, setReplacing] = useState(false);
  const [typedKey, setTypedKey] = useState("");
  const [testing, setTesting] = useState(false);

  useEffect(() => {
    let live = true;
    call("llm_settings").then(
      (v) => {
        const view = asLlmView(v);
        if (live && view) setForm(view);
      },
      // The defaults stay.
      () => {},
    );
    return () => {
      live = false;
    };
  }, [call]);

  const save = async (apiKey: string | null): Promise<boolean> => {
    const result = await saveLlmSettings(call, form, apiKey);
    if (!result.ok) {
      toast.error(result.error);
      return false;
    }
    setForm(result.view);
    onChange(result.view);
    setTypedKey("");
    setReplacing(false);
    return true;
  };
  const saveAndTest = async () => {
    setTesting(true);
    try {
      if (!(await save(keyToSend(typedKey)))) return;
      const answer = await testLlm(call);
      if (answer.ok) toast.success(answer.text);
      else toast.error(answer.error);
    } finally {
      setTesting(false);
    }
  };

  const showKeyField = !form.has_key || replacing;
  const label = "w-[90px] shrink-0 text-sm text-muted-foreground";
  return (
    <Card title="AI summary">
      <label className="flex items-center gap-3 text-sm">
        <Switch.Root
          checked={form.enabled}
          onCheckedChange={(enabled) => setForm({ ...form, enabled })}
          className="relative h-5 w-9 shrink-0 rounded-full bg-input data-[state=checked]:bg-primary focus-visible:outline-2"
        >
          <Switch.Thumb className="block size-4 translate-x-0.5 rounded-full bg-background shadow transition-transform data-[state=checked]:translate-x-[18px]" />
        </Switch.Root>
        Write a live summary of the sermon
      </label>
      <div className="grid grid-cols-[90px_1fr] items-center gap-x-3 gap-y-2">
        <span className={label}>Start from</span>
        <Select
          aria-label="Start from"
          value=""
          onChange={(e) => {
            const preset = aiPresets.find((p) => p.name === e.target.value);
            if (!preset) return;
            setForm(applyPreset(form, preset));
            setPresetNote(preset.note ?? null);
          }}
        >
          <option value="" disabled>
            Choose a service to fill in the address
          </option>
          {aiPresets.map((p) => (
            <option key={p.name} value={p.name}>
              {p.name}
            </option>
          ))}
        </Select>
        <span className={label}>Speaks</span>
        <Select aria-label="Speaks" value={form.protocol} onChange={(e) => setForm({ ...form, protocol: e.target.value })}>
          <option value="openai">OpenAI-compatible (chat completions)</option>
          <option value="anthropic">Anthropic-compatible (messages)</option>
        </Select>
        <span className={label}>Address</span>
        <input
          aria-label="Address"
          className={fieldClass}
          placeholder="https://api.example.com/v1"
          value={form.base_url}
          onChange={(e) => setForm({ ...form, base_url: e.target.value })}
        />
        <span className={label}>Model</span>
        <input
          aria-label="Model"
          className={fieldClass}
          placeholder="model name"
          value={form.model}
          onChange={(e) => setForm({ ...form, model: e.target.value })}
        />
        <span className={label}>API key</span>
        {showKeyField ? (
          <input
            type="password"
            autoComplete="off"
            aria-label="API key"
            className={fieldClass}
            placeholder="blank for a server on this computer"
            value={typedKey}
            onChange={(e) => setTypedKey(e.target.value)}
          />
        ) : (
          <div className="flex items-center gap-2 text-sm">
            <span>Saved</span>
            <button type="button" className={buttonSecondary} onClick={() => setReplacing(true)}>
              Replace
            </button>
            <button type="button" className={buttonSecondary} onClick={() => void save("")}>
              Remove
            </button>
          </div>
        )}
      </div>
      {presetNote !== null && <Hint>{presetNote}</Hint>}
      <div className="flex gap-2">
        <button type="button" className={buttonPrimary} disabled={testing} onClick={() => void save(keyToSend(typedKey))}>
          Save
        </button>
        <button type="button" className={buttonSecondary} disabled={testing} onClick={() => void saveAndTest()}>
          {testing ? "Testing…" : "Save and test"}
        </button>
      </div>
      <Hint className="text-xs">
        While you listen, the transcript and the verses shown go to this service every minute or two, and the summary appears
        under Sermon notes. At Stop the session folder gets summary.md (the AI summary), verses.md (only the verses shown) and
        transcript.txt (the full transcript) next to the recording.
      </Hint>
    </Card>
  );
}
