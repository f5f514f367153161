import type { ReactNode } from "react";
import { cn } from "../cn";

// A titled block of the Live tab.
export function Panel({ title, badge, className, children }: { title: string; badge?: ReactNode; className?: string; children: ReactNode }) {
  return (
    <section className={cn("flex min-h-0 flex-col gap-2", className)}>
      <header className="flex items-center gap-2">
        <h2 className="text-sm font-semibold text-muted-foreground">{title}</h2>
        {badge}
      </header>
      {children}
    </section>
  );
}

export function Badge({ className, children }: { className?: string; children: ReactNode }) {
  return (
    <span className={cn("rounded-sm border px-1.5 py-px text-[10px] leading-4 font-semibold tracking-wide", className)}>
      {children}
    </span>
  );
}

export function Empty({ children }: { children: ReactNode }) {
  return <p className="text-sm text-muted-foreground">{children}</p>;
}
