import { Tooltip } from "radix-ui";
import { cn } from "../cn";
import { healthLabel, type HealthState } from "./session";

const LOOK = {
  "": "text-muted-foreground",
  live: "text-live",
  warn: "text-warning",
  bad: "border-transparent bg-destructive text-white",
} as const;

// The header's recogniser badge; its detail is the tooltip. Needs the
// console's Tooltip.Provider above it.
export function HealthBadge({ listening, health, now }: { listening: boolean; health: HealthState; now: number }) {
  const { label, cls, detail } = healthLabel(listening, health, now);
  return (
    <Tooltip.Root>
      <Tooltip.Trigger asChild>
        <span
          tabIndex={0}
          data-testid="health-badge"
          className={cn(
            "inline-flex items-center gap-1.5 rounded-md border px-2 py-0.5 text-xs font-semibold tracking-wide",
            LOOK[cls],
          )}
        >
          <span
            aria-hidden
            data-dot
            className={cn("size-2 rounded-full bg-current", cls === "live" && "animate-pulse bg-live")}
          />
          {label}
        </span>
      </Tooltip.Trigger>
      <Tooltip.Portal>
        <Tooltip.Content className="rounded-sm bg-popover px-2 py-1 text-sm text-popover-foreground" sideOffset={6}>
          {detail}
        </Tooltip.Content>
      </Tooltip.Portal>
    </Tooltip.Root>
  );
}
