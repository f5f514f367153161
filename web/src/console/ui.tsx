// Small drawing pieces the console's preparation pages share: cards, the
// button styles, a page-drawn selection and the link card.
import { ChevronDown, ExternalLink } from "lucide-react";
import type { ReactNode, SelectHTMLAttributes } from "react";
import { cn } from "./cn";

export const buttonPrimary =
  "inline-flex shrink-0 items-center justify-center gap-1.5 whitespace-nowrap rounded-md bg-primary px-3 py-1.5 text-sm font-medium text-primary-foreground hover:opacity-90 focus-visible:outline-2 disabled:pointer-events-none disabled:opacity-50";
export const buttonSecondary =
  "inline-flex shrink-0 items-center justify-center gap-1.5 whitespace-nowrap rounded-md border bg-secondary px-3 py-1.5 text-sm text-secondary-foreground hover:bg-accent hover:text-accent-foreground focus-visible:outline-2 disabled:pointer-events-none disabled:opacity-50";
export const buttonDestructive =
  "inline-flex shrink-0 items-center justify-center gap-1.5 whitespace-nowrap rounded-md bg-destructive px-3 py-1.5 text-sm font-medium text-white hover:opacity-90 focus-visible:outline-2 disabled:pointer-events-none disabled:opacity-50";
export const fieldClass =
  "w-full rounded-md border border-input bg-background px-2 py-1.5 text-sm text-foreground placeholder:text-muted-foreground focus-visible:outline-2";

export function Card({ title, children, className }: { title: string; children: ReactNode; className?: string }) {
  return (
    <section aria-label={title} className={cn("flex flex-col gap-3 rounded-lg border bg-card p-4 text-card-foreground", className)}>
      <h2 className="text-base font-semibold">{title}</h2>
      {children}
    </section>
  );
}

export function Hint({ children, className }: { children: ReactNode; className?: string }) {
  return <p className={cn("text-sm text-muted-foreground", className)}>{children}</p>;
}

// A selection drawn by the page: the toolkit's own box keeps the desktop's
// light look in a dark console.
export function Select({ className, children, ...rest }: SelectHTMLAttributes<HTMLSelectElement>) {
  return (
    <div className={cn("relative min-w-0", className)}>
      <select
        {...rest}
        className="w-full appearance-none rounded-md border border-input bg-background py-1.5 pr-7 pl-2 text-sm text-foreground focus-visible:outline-2"
      >
        {children}
      </select>
      <ChevronDown className="pointer-events-none absolute top-1/2 right-2 size-4 -translate-y-1/2 text-muted-foreground" aria-hidden />
    </div>
  );
}

// A card-shaped button that opens an address in the system browser; it
// does not wait for the browser.
export function LinkCard({ title, subtitle, onOpen }: { title: string; subtitle: string; onOpen: () => void }) {
  return (
    <button
      type="button"
      onClick={onOpen}
      className="flex flex-col items-start gap-0.5 rounded-md border bg-background p-3 text-left hover:bg-accent hover:text-accent-foreground focus-visible:outline-2"
    >
      <span className="inline-flex items-center gap-1.5 text-sm font-semibold">
        {title}
        <ExternalLink className="size-3.5" aria-hidden />
      </span>
      <span className="text-xs text-muted-foreground">{subtitle}</span>
    </button>
  );
}
