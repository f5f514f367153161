// The console's header, left to right: the mark and name, the tabs, then
// the recogniser's health, the input level, the projector menu and the
// Listen button.
import { Mic, Square } from "lucide-react";
import type { ReactNode } from "react";
import { cn } from "./cn";
import { ProjectorMenu } from "./ProjectorMenu";
import { TABS, type TabId } from "./tabs";

export interface HeaderProps {
  tab: TabId;
  onTab: (tab: TabId) => void;
  // The health badge of the listening session, drawn by its own module.
  health: ReactNode;
  level: number;
  projectorOpen: boolean;
  listening: boolean;
  onListen: () => void;
}

// The header's own box, its left end (mark and name) and its tabs: also
// what the page's first frame shows before the console's scripts have run.
export const CONSOLE_CLASS = "console flex h-full flex-col";
export const HEADER_CLASS = "flex h-14 shrink-0 items-center gap-4 border-b bg-card px-4";

export function HeaderBrand() {
  return (
    <div className="flex items-center gap-2.5">
      <img src="/logo.svg" alt="" className="size-8" />
      <div className="leading-tight">
        <div className="text-[15px] font-semibold tracking-tight">Kelvara</div>
        <div className="text-[11px] text-muted-foreground">Brennick</div>
      </div>
    </div>
  );
}

export function HeaderTabs({ tab, onTab }: { tab: TabId; onTab: (tab: TabId) => void }) {
  return (
    // Plain buttons, without arrow-key roving: the arrow keys belong to
    // the slides, also right after a tab was clicked.
    <nav role="tablist" aria-label="Console pages" className="ml-2 flex items-center gap-1">
      {TABS.map((t) => (
        <button
          key={t.id}
          type="button"
          role="tab"
          aria-selected={tab === t.id}
          data-tab={t.id}
          onClick={() => onTab(t.id)}
          className={cn(
            "rounded-md px-3 py-1.5 text-sm font-medium text-muted-foreground hover:bg-secondary hover:text-foreground",
            tab === t.id && "bg-secondary text-foreground shadow-sm",
          )}
        >
          {t.label}
        </button>
      ))}
    </nav>
  );
}

export function Header({ tab, onTab, health, level, projectorOpen, listening, onListen }: HeaderProps) {
  return (
    <header className={HEADER_CLASS}>
      <HeaderBrand />
      <HeaderTabs tab={tab} onTab={onTab} />
      <div className="flex-1" />
      {health}
      <div
        title="Input level"
        aria-label="Input level"
        className="h-2 w-24 overflow-hidden rounded-full bg-secondary"
      >
        <div className="h-full rounded-full bg-live transition-[width] duration-150" style={{ width: `${level}%` }} />
      </div>
      <ProjectorMenu open={projectorOpen} />
      <button
        type="button"
        onClick={onListen}
        className={cn(
          "inline-flex h-9 min-w-24 items-center justify-center gap-2 rounded-md px-4 text-sm font-semibold",
          listening
            ? "bg-destructive text-white hover:bg-destructive/90"
            : "bg-primary text-primary-foreground hover:bg-primary/90",
        )}
      >
        {listening ? <Square className="size-3.5 fill-current" aria-hidden /> : <Mic className="size-4" aria-hidden />}
        {listening ? "Stop" : "Listen"}
      </button>
    </header>
  );
}
