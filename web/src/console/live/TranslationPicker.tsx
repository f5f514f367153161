import { useReducer } from "react";
import { BookPlus } from "lucide-react";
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
        <select
          aria-label="Translation"
          value={currentTranslation}
          onChange={(e) => {
            queue.setTranslation(e.target.value);
            redraw();
          }}
          className="min-w-0 flex-1 rounded-md border border-input bg-background px-2 py-1.5 text-sm focus-visible:outline-2"
        >
          {translations.map((t) => (
            <option key={t.id} value={t.id}>
              {translationOptionText(t)}
            </option>
          ))}
        </select>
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
