// The "Sermon notes" section at the foot of the Live tab: the AI summary when
// it is switched on, else the notes taken from the transcript; below either,
// copying and the summary slide. Every text from the transcript or the AI is
// drawn as text.
import { ClipboardCopy, Presentation, RefreshCw } from "lucide-react";
import { cn } from "../cn";
import { Empty, Panel } from "../live/Panel";
import { summaryStatus, type AiSummaryModule } from "./aiSummary";
import type { SermonNotes as Notes } from "./notes";

const BUTTON =
  "inline-flex items-center gap-1.5 rounded-md border bg-secondary px-2.5 py-1.5 text-xs font-medium text-secondary-foreground hover:bg-accent hover:text-accent-foreground focus-visible:outline-2 disabled:opacity-50 disabled:hover:bg-secondary";

function SummaryPanel({
  ai,
  listening,
  model,
  now,
  showVerse,
}: {
  ai: AiSummaryModule;
  listening: boolean;
  model: string;
  now: number;
  showVerse: (label: string) => void;
}) {
  const { summary, busy } = ai.state;
  const status = summaryStatus(ai.state, listening, model, now);
  return (
    <div className="flex flex-col gap-2" data-testid="ai-summary">
      {summary?.title ? <p className="font-semibold">{summary.title}</p> : null}
      {summary?.big_idea ? <p className="text-sm">{summary.big_idea}</p> : null}
      {summary && summary.points.length > 0 ? (
        <ol className="flex flex-col gap-2 text-sm">
          {summary.points.map((p, i) => (
            <li key={`${i}-${p.point}`}>
              <div className="font-medium">
                {i + 1}. {p.point}
              </div>
              {p.detail ? <div className="text-xs text-muted-foreground">{p.detail}</div> : null}
              {p.verses.length > 0 ? (
                <div className="mt-1 flex flex-wrap gap-1">
                  {p.verses.map((label) => (
                    <button
                      key={label}
                      type="button"
                      title="Show this verse"
                      onClick={() => showVerse(label)}
                      className="rounded border bg-secondary px-1.5 py-0.5 text-[11px] text-secondary-foreground hover:bg-accent hover:text-accent-foreground focus-visible:outline-2"
                    >
                      {label}
                    </button>
                  ))}
                </div>
              ) : null}
            </li>
          ))}
        </ol>
      ) : null}
      <div className="flex items-center gap-2">
        <p className={cn("flex-1 text-xs", status.error ? "text-destructive" : "text-muted-foreground")} data-testid="ai-status">
          {status.text}
        </p>
        {listening ? (
          <button type="button" className={BUTTON} disabled={busy} onClick={() => void ai.updateAiSummary()}>
            <RefreshCw className="size-3.5" aria-hidden />
            Update now
          </button>
        ) : null}
      </div>
    </div>
  );
}

function NotesView({ notes }: { notes: Notes }) {
  const { title, points, notes: lines } = notes.state;
  return (
    <div className="flex flex-col gap-2 text-sm" data-testid="notes-view">
      {title ? <p className="font-semibold">{title}</p> : null}
      {points.length > 0 ? (
        <ol className="flex flex-col gap-0.5">
          {points.map((p) => (
            <li key={p.num}>
              {p.num}. {p.text}
            </li>
          ))}
        </ol>
      ) : null}
      {lines.length === 0 ? (
        <Empty>Key lines and verses collect here. Turn on the AI summary in Settings for a real outline.</Empty>
      ) : (
        <ul className="flex flex-col gap-1">
          {lines.slice(-8).map((line, i) => (
            <li key={`${i}-${line}`} className="border-l-2 border-primary/60 pl-2 text-xs text-muted-foreground">
              {line}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

export function SermonNotes({
  notes,
  ai,
  aiOn,
  listening,
  model,
  now,
  showVerse,
}: {
  notes: Notes;
  ai: AiSummaryModule;
  aiOn: boolean;
  listening: boolean;
  // The AI settings' model name.
  model: string;
  now: number;
  showVerse: (label: string) => void;
}) {
  return (
    <Panel title="Sermon notes">
      {aiOn ? (
        <SummaryPanel ai={ai} listening={listening} model={model} now={now} showVerse={showVerse} />
      ) : (
        <NotesView notes={notes} />
      )}
      <div className="flex flex-wrap gap-2">
        <button type="button" className={BUTTON} onClick={() => void notes.copyNotes()}>
          <ClipboardCopy className="size-3.5" aria-hidden />
          Copy notes
        </button>
        <button
          type="button"
          className={BUTTON}
          title="Puts the summary slide on the projector"
          onClick={() => void notes.showSummarySlide()}
        >
          <Presentation className="size-3.5" aria-hidden />
          Summary now
        </button>
      </div>
    </Panel>
  );
}
