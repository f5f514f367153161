import { useReducer } from "react";
import { Search } from "lucide-react";
import { cn } from "../cn";
import type { VerseQueue } from "./queue";
import { Panel } from "./Panel";

// A typed lookup: Enter shows the first result, a click shows any.
export function FindVerse({ queue, autoFocus }: { queue: VerseQueue; autoFocus?: boolean }) {
  // The box is drawn from the queue's state; typing redraws at once rather
  // than waiting for the console's coalesced redraw, so no key is lost.
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const { findText, findResults } = queue.state;
  return (
    <Panel title="Find a verse">
      <div className="relative">
        <Search className="pointer-events-none absolute top-1/2 left-2.5 size-4 -translate-y-1/2 text-muted-foreground" aria-hidden />
        <input
          type="text"
          value={findText}
          placeholder="john 3 16 · psalm 91 1-2"
          autoFocus={autoFocus}
          spellCheck={false}
          onChange={(e) => {
            void queue.findVerse(e.target.value);
            redraw();
          }}
          onKeyDown={(e) => {
            if (e.key !== "Enter") return;
            const first = queue.state.findResults[0];
            if (!first) return;
            // Once the verse is on screen the focus leaves the box, so that
            // → and ← step the reading it started.
            const box = e.currentTarget;
            void queue.showFoundVerse(first).then(() => {
              if (document.activeElement === box) box.blur();
            });
          }}
          className="w-full rounded-md border border-input bg-background py-1.5 pr-3 pl-8 text-sm placeholder:text-muted-foreground focus-visible:outline-2"
        />
      </div>
      {findResults.length > 0 && (
        <ul className="flex flex-col gap-1.5">
          {findResults.map((hit, i) => (
            <li key={`${i}-${hit.label}`}>
              <button
                type="button"
                onClick={() => void queue.showFoundVerse(hit)}
                className={cn(
                  "flex w-full flex-col gap-0.5 rounded-md border bg-card px-3 py-2 text-left text-card-foreground hover:bg-accent hover:text-accent-foreground focus-visible:outline-2",
                  i === 0 && "border-primary ring-1 ring-primary",
                )}
              >
                <span className="font-semibold">{hit.label}</span>
                <span className="line-clamp-2 text-sm text-muted-foreground">{hit.text}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </Panel>
  );
}
