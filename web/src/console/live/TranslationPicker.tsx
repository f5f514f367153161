import { useReducer } from "react";
import { BookPlus, ChevronDown } from "lucide-react";
import type { TranslationInfo } from "../../shared/types";
import type { VerseQueue } from "./queue";
import { Panel } from "./Panel";

export function translationOptionText(t: TranslationInfo): string {
  return t.abbrev !== "" && t.abbrev !== t.name ? `${t.abbrev} · ${t.name}` : t.name;
}

// The translation of every lookup from now on; what is on screen stays.
export function TranslationPicker({ queue, onOpenBibles }: { queue: VerseQueue; onOpenBibles: () => void }) {
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const { translations, currentTranslation } = queue.state;
  return (
    <Panel title="Translation">
      <div className="flex items-center gap-2">
        <div className="relative min-w-0 flex-1">
          <select
            aria-label="Translation"
            value={currentTranslation}
            onChange={(e) => {
              queue.setTranslation(e.target.value);
              redraw();
            }}
            // Drawn by the page, not the toolkit: a native box keeps the
            // desktop's light look in a dark console.
            className="w-full appearance-none rounded-md border border-input bg-background py-1.5 pr-7 pl-2 text-sm text-foreground focus-visible:outline-2"
          >
            {translations.map((t) => (
              <option key={t.id} value={t.id}>
                {translationOptionText(t)}
              </option>
            ))}
          </select>
          <ChevronDown className="pointer-events-none absolute top-1/2 right-2 size-4 -translate-y-1/2 text-muted-foreground" aria-hidden />
        </div>
        <button
          type="button"
          title="Import a translation"
          aria-label="Import a translation"
          onClick={onOpenBibles}
          className="inline-flex size-8 shrink-0 items-center justify-center rounded-md border bg-secondary text-secondary-foreground hover:bg-accent hover:text-accent-foreground focus-visible:outline-2"
        >
          <BookPlus className="size-4" aria-hidden />
        </button>
      </div>
    </Panel>
  );
}
