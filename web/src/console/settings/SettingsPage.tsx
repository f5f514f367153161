// The Settings tab: the speech model and its download, the cloud speech
// key, the audio input, the AI summary, the recordings and log folders.
import { Check, Download, FolderOpen } from "lucide-react";
import { useState, type ReactNode } from "react";
import { toast } from "sonner";
import type { LlmSettingsView } from "../../shared/types";
import type { CallFn } from "../seams";
import { buttonPrimary, buttonSecondary, Card, fieldClass, Hint, Select } from "../ui";
import { AiSettingsPanel } from "./AiSettingsPanel";
import { modelFailure } from "../failure";
import { canSaveKey, hasStreamingEngine, keyBlockFor, messageOf, modelGroups, modelStatusLine } from "./settings";

export interface SettingsPageProps {
  call: CallFn;
  model: string;
  setModel: (id: string) => void;
  modelStatus: string;
  setModelStatus: (text: string) => void;
  engines: Record<string, unknown>;
  hasDeepgramKey: boolean;
  setDeepgramKey: (has: boolean) => void;
  audioInputs: string[];
  device: string;
  setDevice: (name: string) => void;
  quoteStatus: string;
  onLlmChange: (view: LlmSettingsView) => void;
  openWizard: () => void;
  // The console-look card, drawn first in the left column.
  look: ReactNode;
}

export function SettingsPage(props: SettingsPageProps) {
  const { call } = props;
  return (
    <div className="h-full overflow-y-auto">
      <div className="grid gap-4 p-4 lg:grid-cols-2">
        <div className="flex min-w-0 flex-col gap-4">
          {props.look}
          <SpeechModelCard {...props} />
          <Card title="Audio input">
            <Select aria-label="Audio input" value={props.device} onChange={(e) => props.setDevice(e.target.value)}>
              <option value="">System default input</option>
              {props.audioInputs.map((name) => (
                <option key={name} value={name}>
                  {name}
                </option>
              ))}
            </Select>
            <Hint>Use the sound desk feed if you have one. Changes apply the next time you press Listen.</Hint>
          </Card>
        </div>
        <div className="flex min-w-0 flex-col gap-4">
          <AiSettingsPanel call={call} onChange={props.onLlmChange} />
          <Card title="Recordings">
            <div>
              <button type="button" className={buttonSecondary} onClick={() => void call("open_session_folder", { dir: null })}>
                <FolderOpen className="size-4" aria-hidden />
                Open recordings folder
              </button>
            </div>
            <Hint>
              Every time you press Listen, the service is recorded. Stop saves the recording (audio.wav), transcript.txt,
              summary.md and verses.md in a folder named by date and time.
            </Hint>
          </Card>
          <Card title="Setup and problems">
            <div className="flex flex-wrap gap-2">
              <button type="button" className={buttonSecondary} onClick={props.openWizard}>
                <Download className="size-4" aria-hidden />
                Run setup again
              </button>
              <button
                type="button"
                className={buttonSecondary}
                onClick={() => void call("open_log_folder").catch((e: unknown) => toast.error(messageOf(e)))}
              >
                <FolderOpen className="size-4" aria-hidden />
                Open log folder
              </button>
            </div>
            <Hint>Errors are written to kelvara.log in the log folder. Send that file when reporting a problem.</Hint>
          </Card>
        </div>
      </div>
    </div>
  );
}

function SpeechModelCard(props: SettingsPageProps) {
  const { call, model } = props;
  const groups = modelGroups(hasStreamingEngine(props.engines));
  const failure = modelFailure(props.modelStatus);
  const load = () => {
    props.setModelStatus("downloading…");
    // Progress and readiness arrive as events; a refused call is left to
    // the unhandled-rejection report.
    void call("ensure_model", { model });
  };
  return (
    <Card title="Speech model">
      <div className="flex items-center gap-2">
        <Select aria-label="Speech model" className="flex-1" value={model} onChange={(e) => props.setModel(e.target.value)}>
          {groups.map((g) => (
            <optgroup key={g.heading} label={g.heading}>
              {g.options.map((o) => (
                <option key={o.value} value={o.value}>
                  {o.text}
                </option>
              ))}
            </optgroup>
          ))}
        </Select>
        <button type="button" className={buttonPrimary} onClick={load}>
          <Download className="size-4" aria-hidden />
          Load
        </button>
      </div>
      {/* A failed download is drawn as an error, in plain words first, and wraps inside the card. */}
      {failure !== null && (
        <p data-testid="model-error" role="alert" className="text-sm font-medium text-destructive [overflow-wrap:anywhere]">
          {failure}
        </p>
      )}
      <p data-testid="model-status" className="text-sm text-muted-foreground [overflow-wrap:anywhere]">
        {failure !== null
          ? `quote matching: ${props.quoteStatus}`
          : modelStatusLine(model, props.modelStatus, props.quoteStatus)}
      </p>
      {model === "deepgram" && <DeepgramKeyBlock call={call} hasKey={props.hasDeepgramKey} setHasKey={props.setDeepgramKey} />}
    </Card>
  );
}

function DeepgramKeyBlock({ call, hasKey, setHasKey }: { call: CallFn; hasKey: boolean; setHasKey: (has: boolean) => void }) {
  const [replacing, setReplacing] = useState(false);
  const [typed, setTyped] = useState("");
  const block = replacing ? "entering" : keyBlockFor(hasKey);

  const save = async () => {
    try {
      await call("set_deepgram_key", { key: typed });
    } catch (e) {
      toast.error(messageOf(e));
      return;
    }
    setTyped("");
    setHasKey(true);
    setReplacing(false);
    toast.success("Deepgram key saved on this computer.");
  };
  const remove = async () => {
    // A failure is left to the unhandled-rejection report.
    await call("set_deepgram_key", { key: "" });
    setHasKey(false);
    setReplacing(false);
    toast.success("Deepgram key removed.");
  };

  return (
    <div className="flex flex-col gap-2 rounded-md border bg-background p-3">
      {block === "stored" ? (
        <>
          <p className="flex items-center gap-2 text-sm">
            <Check className="size-4 text-live" aria-hidden />
            Deepgram key saved on this computer. Nothing more to do.
          </p>
          <div className="flex gap-2">
            <button type="button" className={buttonSecondary} onClick={() => setReplacing(true)}>
              Replace
            </button>
            <button type="button" className={buttonSecondary} onClick={() => void remove()}>
              Remove
            </button>
          </div>
        </>
      ) : (
        <form
          className="flex items-center gap-2"
          onSubmit={(e) => {
            e.preventDefault();
            if (canSaveKey(typed)) void save();
          }}
        >
          <input
            type="password"
            autoComplete="off"
            aria-label="Deepgram API key"
            placeholder="Paste your Deepgram API key"
            className={fieldClass}
            value={typed}
            onChange={(e) => setTyped(e.target.value)}
          />
          <button type="submit" className={buttonPrimary} disabled={!canSaveKey(typed)}>
            Save key
          </button>
          {hasKey && replacing && (
            <button
              type="button"
              className={buttonSecondary}
              onClick={() => {
                setReplacing(false);
                setTyped("");
              }}
            >
              Cancel
            </button>
          )}
        </form>
      )}
      <Hint className="text-xs">Sermon audio is sent to Deepgram while listening. About $0.50 per hour of listening.</Hint>
    </div>
  );
}
