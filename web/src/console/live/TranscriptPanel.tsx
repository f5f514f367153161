import { memo, useLayoutEffect, useRef, useState } from "react";
import { ToggleGroup } from "radix-ui";
import { cn } from "../cn";
import { isFiller, type TranscriptPipeline } from "./transcript";

const PROCESSED_SHOWN = 40;
const RAW_SHOWN = 60;

export interface TranscriptPanelProps {
  pipeline: Pick<TranscriptPipeline, "processed" | "raw" | "engine" | "segment">;
  // Changes with every console refresh: the pipeline's lists are read as
  // they stand then.
  tick: number;
}

type View = "processed" | "raw";

// The Live tab's left column: what was heard, as the pipeline kept it.
function TranscriptPanelView({ pipeline, tick }: TranscriptPanelProps) {
  const [view, setView] = useState<View>("processed");
  const list = useRef<HTMLDivElement>(null);
  // The newest line is at the bottom: the list follows it, unless the
  // operator has scrolled up to read something older.
  const following = useRef(true);
  useLayoutEffect(() => {
    const el = list.current;
    if (el && following.current) el.scrollTop = el.scrollHeight;
  }, [tick, view]);
  return (
    <section className="flex h-full min-h-0 flex-col gap-2" aria-label="Transcript">
      <div className="flex items-center justify-between gap-2">
        <h2 className="text-sm font-semibold">Transcript</h2>
        <ToggleGroup.Root
          type="single"
          value={view}
          // Choosing the active view again changes nothing.
          onValueChange={(v) => v && setView(v as View)}
          className="inline-flex rounded-md border p-0.5 text-xs"
        >
          {(
            [
              ["processed", "Processed"],
              ["raw", "Raw"],
            ] as const
          ).map(([value, label]) => (
            <ToggleGroup.Item
              key={value}
              value={value}
              className="rounded-sm px-2 py-0.5 text-muted-foreground data-[state=on]:bg-secondary data-[state=on]:text-secondary-foreground"
            >
              {label}
            </ToggleGroup.Item>
          ))}
        </ToggleGroup.Root>
      </div>
      <div
        ref={list}
        className="min-h-0 flex-1 overflow-y-auto"
        data-testid="transcript-list"
        onScroll={(e) => {
          const el = e.currentTarget;
          following.current = el.scrollHeight - el.scrollTop - el.clientHeight < 24;
        }}
      >
        {view === "processed" ? <Processed pipeline={pipeline} /> : <Raw texts={pipeline.raw} />}
      </div>
      <div className="truncate font-mono text-xs text-muted-foreground" data-testid="engine-line">
        {pipeline.engine || "\u00a0"}
      </div>
    </section>
  );
}

function Processed({ pipeline }: { pipeline: TranscriptPanelProps["pipeline"] }) {
  const entries = pipeline.processed.slice(-PROCESSED_SHOWN);
  const open = pipeline.segment;
  if (entries.length === 0 && open.seg === -1) {
    return <p className="text-sm text-muted-foreground">Speech appears here as it is heard.</p>;
  }
  return (
    <ul className="flex flex-col gap-1.5 text-sm">
      {entries.map((entry, i) => (
        <li
          key={i}
          className={cn("rounded-md px-2 py-1", entry.labels.length > 0 && "bg-accent text-accent-foreground")}
        >
          {entry.text}
          {entry.labels.map((label) => (
            <span key={label} className="ml-1.5 inline-block rounded-sm border border-accent-foreground/40 px-1.5 text-xs font-medium">
              {label}
            </span>
          ))}
        </li>
      ))}
      {open.text !== "" && <li className="px-2 py-1 italic text-muted-foreground">{open.text}…</li>}
    </ul>
  );
}

function Raw({ texts }: { texts: string[] }) {
  const shown = texts.slice(-RAW_SHOWN);
  if (shown.length === 0) {
    return <p className="text-sm text-muted-foreground">The unfiltered speech model output appears here.</p>;
  }
  return (
    <ul className="flex flex-col gap-1 font-mono text-xs">
      {shown.map((text, i) => (
        <li key={i} className={cn("break-words", isFiller(text) && "opacity-40")}>
          {text}
        </li>
      ))}
    </ul>
  );
}

export const TranscriptPanel = memo(TranscriptPanelView);
