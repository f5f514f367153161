// The first-start dialog that downloads the optional parts. Each row is
// optional; the chosen rows run, each showing its progress, result or error.
import { Check, Loader2, X } from "lucide-react";
import { Checkbox, Dialog } from "radix-ui";
import { useEffect, useRef, useState } from "react";
import type { CallFn } from "../seams";
import { cn } from "../cn";
import { plainFailure } from "../failure";
import { buttonPrimary, buttonSecondary } from "../ui";
import type { Song } from "../service/library";
import {
  runDownloaderChain,
  runMusicChain,
  runSpeechChain,
  setupItems,
  type ListenFn,
  type RunDeps,
  type SetupId,
  type SetupStepStatus,
} from "./setup";

export interface SetupWizardProps {
  open: boolean;
  onClose: () => void;
  // Whether this build has the on-device streaming engine.
  nemotron: boolean;
  whisperModel: string;
  onModel: (model: string) => void;
  // Appends songs the library does not hold yet; answers how many joined.
  onAddSongs: (songs: readonly Song[]) => number;
  call: CallFn;
  listen: ListenFn;
  report: (level: "error", message: string) => void;
}

export function SetupWizard(props: SetupWizardProps) {
  const items = setupItems(props.nemotron, props.whisperModel);
  const [ticked, setTicked] = useState<Partial<Record<SetupId, boolean>>>({});
  const [statuses, setStatuses] = useState<Partial<Record<SetupId, SetupStepStatus>>>({});
  const [busy, setBusy] = useState(false);
  const latest = useRef({ ticked, props });
  latest.current = { ticked, props };

  // Every opening (and a change of engine while open) starts from the
  // rows' defaults.
  const { open, nemotron, whisperModel } = props;
  useEffect(() => {
    if (!open) return;
    setTicked(Object.fromEntries(setupItems(nemotron, whisperModel).map((i) => [i.id, i.ticked])));
    setStatuses({});
  }, [open, nemotron, whisperModel]);

  const anyStatus = Object.keys(statuses).length > 0;
  const anyTicked = items.some((i) => ticked[i.id] === true);

  const run = async () => {
    setBusy(true);
    const present = new Set(items.map((i) => i.id));
    const p = latest.current.props;
    const rows: RunDeps = {
      report: p.report,
      isTicked: (id) => present.has(id) && latest.current.ticked[id] === true,
      setStatus: (id, status) => setStatuses((s) => ({ ...s, [id]: status })),
    };
    try {
      await Promise.allSettled([
        runSpeechChain({ ...rows, call: p.call, listen: p.listen, whisperModel: p.whisperModel, onModel: p.onModel }),
        runDownloaderChain({ ...rows, call: p.call }),
        runMusicChain({ ...rows, call: p.call, onAddSongs: p.onAddSongs }),
      ]);
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog.Root
      open={props.open}
      onOpenChange={(next) => {
        if (!next && !busy) props.onClose();
      }}
    >
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-50 bg-black/50" />
        <Dialog.Content
          data-testid="setup-wizard"
          className="fixed left-1/2 top-1/2 z-50 flex max-h-[calc(100vh-2rem)] w-[min(36rem,calc(100vw-2rem))] overflow-y-auto -translate-x-1/2 -translate-y-1/2 flex-col gap-4 rounded-lg border bg-popover p-6 text-popover-foreground shadow-lg"
        >
          <Dialog.Title className="text-lg font-semibold">Set up Kelvara</Dialog.Title>
          <Dialog.Description className="text-sm text-muted-foreground">
            Choose what to download now. Each is optional, and you can run this again from Settings.
          </Dialog.Description>
          <ul className="flex flex-col gap-2">
            {items.map((item) => {
              const st = statuses[item.id];
              return (
                <li key={item.id} data-row={item.id} className="flex items-start gap-3 rounded-md border bg-background p-3">
                  <Checkbox.Root
                    id={`setup-${item.id}`}
                    checked={ticked[item.id] === true}
                    disabled={busy || anyStatus}
                    onCheckedChange={(c) => setTicked((t) => ({ ...t, [item.id]: c === true }))}
                    className="mt-0.5 flex size-4 shrink-0 items-center justify-center rounded-sm border border-input data-[state=checked]:border-primary data-[state=checked]:bg-primary data-[state=checked]:text-primary-foreground disabled:opacity-50 focus-visible:outline-2"
                  >
                    <Checkbox.Indicator>
                      <Check className="size-3.5" aria-hidden />
                    </Checkbox.Indicator>
                  </Checkbox.Root>
                  <div className="min-w-0 flex-1">
                    <label htmlFor={`setup-${item.id}`} className="text-sm font-medium">
                      {item.label}
                    </label>
                    <p className="text-xs text-muted-foreground">{item.detail}</p>
                    {/* A failure is drawn as an error and wraps inside its row, a long address included. */}
                    {st?.note !== undefined && (
                      <p
                        data-testid="setup-note"
                        role={st.status === "failed" ? "alert" : undefined}
                        className={cn("text-xs [overflow-wrap:anywhere]", st.status === "failed" && "font-medium text-destructive")}
                      >
                        {st.status === "failed" ? plainFailure(st.note) : st.note}
                      </p>
                    )}
                  </div>
                  <span data-status={st?.status ?? ""} className="shrink-0">
                    {st?.status === "working" && <Loader2 className="size-4 animate-spin" aria-label="working" />}
                    {st?.status === "done" && <Check className="size-4 text-live" aria-label="done" />}
                    {st?.status === "failed" && <X className="size-4 text-destructive" aria-label="failed" />}
                  </span>
                </li>
              );
            })}
          </ul>
          <div className="flex justify-end gap-2">
            {anyStatus && !busy ? (
              <button type="button" className={buttonPrimary} onClick={props.onClose}>
                Done
              </button>
            ) : (
              <>
                <button type="button" className={buttonSecondary} disabled={busy} onClick={props.onClose}>
                  Skip
                </button>
                <button type="button" className={buttonPrimary} disabled={busy || !anyTicked} onClick={() => void run()}>
                  {busy && <Loader2 className="size-4 animate-spin" aria-hidden />}
                  {busy ? "Downloading…" : "Download selected"}
                </button>
              </>
            )}
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
