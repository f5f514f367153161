import type { ReactNode } from "react";
import { EyeOff, Hand, Image } from "lucide-react";
import { cn } from "../cn";
import type { VerseQueue } from "./queue";

function ControlButton({
  active,
  title,
  hint,
  icon,
  onClick,
  children,
}: {
  active: boolean;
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
        "relative flex flex-1 items-center justify-center gap-2 rounded-lg border bg-secondary px-4 py-3 text-base font-semibold text-secondary-foreground hover:bg-accent hover:text-accent-foreground focus-visible:outline-2",
        active && "border-primary bg-primary text-primary-foreground hover:bg-primary/90 hover:text-primary-foreground",
      )}
    >
      {icon}
      {children}
      <kbd className="absolute top-1 right-1.5 font-mono text-[10px] font-normal opacity-60">{hint}</kbd>
    </button>
  );
}

// Blackout, Logo and Hold: the same operations as the keys B, L and H.
export function ControlRow({ queue }: { queue: VerseQueue }) {
  const { screenSlide, hold } = queue.state;
  return (
    <div className="flex gap-2">
      <ControlButton
        active={screenSlide?.kind === "blank"}
        title="B"
        hint="B"
        icon={<EyeOff className="size-5" aria-hidden />}
        onClick={() => void queue.toggleScreenCover("blank")}
      >
        Blackout
      </ControlButton>
      <ControlButton
        active={screenSlide?.kind === "logo"}
        title="L or Esc"
        hint="L"
        icon={<Image className="size-5" aria-hidden />}
        onClick={() => void queue.toggleScreenCover("logo")}
      >
        Logo
      </ControlButton>
      <ControlButton
        active={hold}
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
