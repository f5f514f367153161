import { cn } from "../cn";
import { quoteBarPercent, type VerseQueue } from "./queue";
import { Badge, Empty, Panel } from "./Panel";

// The verses that wait for the screen: for a moment (quotes), or until the
// operator shows them (Hold).
export function DetectedVerses({ queue, now }: { queue: VerseQueue; now: number }) {
  const { pending, hold } = queue.state;
  return (
    <Panel
      title={hold ? "Waiting for you · click or press Enter to show" : "Detected verses"}
      badge={hold && <Badge className="border-warning bg-warning/15 text-warning">HOLD</Badge>}
    >
      {pending.length === 0 ? (
        <Empty>
          {hold
            ? "Verses the preacher names will wait here."
            : "Verses go straight to the screen. Quote matches wait here for a moment first."}
        </Empty>
      ) : (
        <ul className="flex min-h-0 flex-col gap-1.5 overflow-y-auto">
          {pending.map((item) => (
            <li key={item.id}>
              <button
                type="button"
                title="Show now"
                data-kind={item.kind}
                onClick={() => void queue.showPendingNow(item)}
                className={cn(
                  "flex w-full flex-col gap-1 rounded-md border bg-card px-3 py-2 text-left text-card-foreground hover:bg-accent hover:text-accent-foreground focus-visible:outline-2",
                  hold && "border-dashed border-warning",
                )}
              >
                <span className="flex items-center gap-2">
                  <span className="font-semibold">{item.label}</span>
                  <Badge className="text-muted-foreground">{item.kind === "quote" ? "quote" : "reference"}</Badge>
                </span>
                <span className="h-0.5 w-full overflow-hidden rounded-full bg-muted">
                  <span
                    data-testid="bar"
                    className="block h-full bg-primary"
                    style={{ width: `${quoteBarPercent(item, now)}%` }}
                  />
                </span>
                <span className="line-clamp-2 text-sm text-muted-foreground">{item.hit.text}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </Panel>
  );
}
