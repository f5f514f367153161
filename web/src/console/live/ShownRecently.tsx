import type { VerseQueue } from "./queue";
import { Empty, Panel } from "./Panel";

// The verses shown lately, newest first; a click shows one again.
export function ShownRecently({ queue }: { queue: VerseQueue }) {
  const recent = queue.state.recentVerses;
  return (
    <Panel title="Shown recently">
      {recent.length === 0 ? (
        <Empty>Verses shown appear here. Click to show again.</Empty>
      ) : (
        <div className="flex flex-wrap gap-1.5">
          {recent
            .map((entry, i) => ({ entry, key: `${i}-${entry.label}` }))
            .reverse()
            .map(({ entry, key }) => (
              <button
                key={key}
                type="button"
                onClick={() => void queue.presentVerse(entry.hit)}
                className="rounded-md border bg-secondary px-2 py-1 text-xs text-secondary-foreground hover:bg-accent hover:text-accent-foreground focus-visible:outline-2"
              >
                {entry.label}
              </button>
            ))}
        </div>
      )}
    </Panel>
  );
}
