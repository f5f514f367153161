import type { ReactNode } from "react";
import { EyeOff, Hand, Image } from "lucide-react";
import { cn } from "../cn";
import type { VerseQueue } from "./queue";

// Each state has its own look, so that Blackout and Hold, often on
// together, can be told apart at a glance: Blackout inverts the button
// (the screen is off), Logo fills it, Hold is tinted like the HOLD badge and
// the waiting verses.
const ACTIVE = {
  blank: "border-foreground bg-foreground text-background hover:bg-foreground/90 hover:text-background",
  logo: "border-primary bg-primary text-primary-foreground hover:bg-primary/90 hover:text-primary-foreground",
  hold: "border-warning bg-warning/15 ring-1 ring-inset ring-warning text-warning hover:bg-warning/25 hover:text-warning",
} as const;

function ControlButton({
  active,
  look,
  title,
  hint,
  icon,
  onClick,
  children,
}: {
  active: boolean;
  look: keyof typeof ACTIVE;
  title: string;
  hint: string;
  icon: ReactNode;
  onClick: () => void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      title={title}
      aria-pressed={active}
      onClick={onClick}
      className={cn(
        "relative flex min-w-0 items-center justify-center gap-2 rounded-lg border bg-secondary px-2 py-3 text-base font-semibold text-secondary-foreground hover:bg-accent hover:text-accent-foreground focus-visible:outline-2 @md:px-4",
        active && ACTIVE[look],
      )}
    >
      <span className="hidden shrink-0 @sm:inline-flex">{icon}</span>
      <span className="min-w-0 truncate">{children}</span>
      <kbd className="absolute top-1 right-1.5 font-mono text-[10px] font-normal opacity-60">{hint}</kbd>
    </button>
  );
}

// Blackout, Logo and Hold: the same operations as the keys B, L and H.
// Three equal cells that never make the row wider than its column, whatever
// the font: in a narrow column the icons go first, then the padding, and a
// label that still does not fit is shortened rather than pushed out.
export function ControlRow({ queue }: { queue: VerseQueue }) {
  const { screenSlide, hold } = queue.state;
  return (
    <div className="@container grid grid-cols-3 gap-2">
      <ControlButton
        active={screenSlide?.kind === "blank"}
        look="blank"
        title="B"
        hint="B"
        icon={<EyeOff className="size-5" aria-hidden />}
        onClick={() => void queue.toggleScreenCover("blank")}
      >
        Blackout
      </ControlButton>
      <ControlButton
        active={screenSlide?.kind === "logo"}
        look="logo"
        title="L or Esc"
        hint="L"
        icon={<Image className="size-5" aria-hidden />}
        onClick={() => void queue.toggleScreenCover("logo")}
      >
        Logo
      </ControlButton>
      <ControlButton
        active={hold}
        look="hold"
        title="H"
        hint="H"
        icon={<Hand className="size-5" aria-hidden />}
        onClick={() => queue.setHold(!queue.state.hold)}
      >
        {hold ? "Holding" : "Hold"}
      </ControlButton>
    </div>
  );
}
