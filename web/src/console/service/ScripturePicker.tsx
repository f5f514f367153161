// The reference chooser of a scripture reading: books, chapters of the
// chosen book and verses of the chosen chapter side by side, and a text
// field for any reference. Every choice is reported as text.
import { memo, useCallback, useEffect, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { Tooltip } from "radix-ui";
import { call } from "../../shared/commands";
import type { BookEntry } from "../../shared/types";
import { cn } from "../cn";
import {
  bookAbbreviation,
  chooseReading,
  createStructureCache,
  parseReading,
  type StructureCache,
} from "./reading";

// The book structure that every picker of the page shares.
export const pageStructure: StructureCache = createStructureCache(call);

export interface ScripturePickerProps {
  value: string;
  // The reading's translation id, or none.
  translation?: string | null;
  onChange: (value: string) => void;
  // Another shared structure (tests); the page's own by default.
  structure?: StructureCache;
}

interface Drag {
  start: number;
  current: number;
}

// A choice in the grids: book index, chapter, verses.
type Choose = (book: number, chapter: number, from?: number | null, to?: number | null) => void;

const OLD_TESTAMENT_BOOKS = 39;

function Tip({ text, children }: { text: string; children: ReactNode }) {
  return (
    <Tooltip.Root>
      <Tooltip.Trigger asChild>{children}</Tooltip.Trigger>
      <Tooltip.Portal>
        <Tooltip.Content
          className="z-50 rounded-sm bg-popover px-2 py-1 text-sm text-popover-foreground shadow"
          sideOffset={6}
        >
          {text}
        </Tooltip.Content>
      </Tooltip.Portal>
    </Tooltip.Root>
  );
}

const cell =
  "min-w-0 rounded-sm border px-0 py-0.5 text-center text-xs whitespace-nowrap tabular-nums hover:bg-accent hover:text-accent-foreground disabled:pointer-events-none disabled:opacity-40 focus-visible:outline-2";

// Every grid has columns of a fixed width and keeps its width while empty,
// so nothing under the pointer moves when a chapter's verses arrive, and
// the grids wrap to a new line in a narrow column instead of squeezing each
// other. A number cell holds "150"; a book cell "1 Sam".
const BOOK_COLUMNS = { gridTemplateColumns: "repeat(6, 2.75rem)" };
const CHAPTER_COLUMNS = { gridTemplateColumns: "repeat(6, 2rem)" };
const VERSE_COLUMNS = { gridTemplateColumns: "repeat(8, 2rem)" };
const marked = "border-primary bg-primary text-primary-foreground hover:bg-primary hover:text-primary-foreground";

// The book and chapter grids redraw only when the structure or the chosen
// book or chapter changes, not on every step of a drag across verses.
const BookGrid = memo(function BookGrid(props: { books: readonly BookEntry[]; chosen: number; choose: Choose }) {
  const { books, chosen, choose } = props;
  const group = (title: string, first: number, last: number) => (
    <section aria-label={title}>
      <h3 className="mb-1 text-xs font-medium text-muted-foreground">{title}</h3>
      <div className="grid gap-1" style={BOOK_COLUMNS}>
        {books.slice(first, last).map((b, k) => {
          const i = first + k;
          return (
            <Tip key={i} text={b.name}>
              <button
                type="button"
                data-book={i}
                aria-pressed={chosen === i}
                disabled={b.chapters.length === 0}
                className={cn(cell, chosen === i && marked)}
                onClick={() => choose(i, 1)}
              >
                {bookAbbreviation(b.name)}
              </button>
            </Tip>
          );
        })}
      </div>
    </section>
  );
  return (
    <div className="flex w-[17.75rem] shrink-0 flex-col gap-2" data-testid="books">
      {group("Old Testament", 0, OLD_TESTAMENT_BOOKS)}
      {group("New Testament", OLD_TESTAMENT_BOOKS, books.length)}
    </div>
  );
});

const ChapterGrid = memo(function ChapterGrid(props: {
  book: number;
  entry: BookEntry | undefined;
  chosen: number;
  choose: Choose;
}) {
  const { book, entry, chosen, choose } = props;
  return (
    <div className="w-[13.25rem] shrink-0" data-testid="chapters">
      {entry ? (
        <div className="grid gap-1" style={CHAPTER_COLUMNS}>
          {entry.chapters.map((_, k) => {
            const n = k + 1;
            return (
              <Tip key={n} text={`Whole chapter ${n}`}>
                <button
                  type="button"
                  data-chapter={n}
                  aria-pressed={chosen === n}
                  className={cn(cell, chosen === n && marked)}
                  onClick={() => choose(book, n)}
                >
                  {n}
                </button>
              </Tip>
            );
          })}
        </div>
      ) : (
        <p className="text-sm text-muted-foreground">Pick a book.</p>
      )}
    </div>
  );
});

export function ScripturePicker({ value, translation, onChange, structure = pageStructure }: ScripturePickerProps) {
  const { books } = useSyncExternalStore(structure.subscribe, structure.snapshot);
  const [drag, setDrag] = useState<Drag | null>(null);
  const dragRef = useRef<Drag | null>(null);
  // The newest onChange, so that the grids' handlers stay the same objects.
  const onChangeRef = useRef(onChange);
  useEffect(() => {
    onChangeRef.current = onChange;
  });

  useEffect(() => {
    void structure.request(translation);
  }, [structure, translation]);

  const choose = useCallback<Choose>(
    (b, c, from = null, to = null) => onChangeRef.current(chooseReading(books, b, c, from, to)),
    [books],
  );

  const parsed = parseReading(value, books);
  const entry = parsed ? books[parsed.book] : undefined;
  const chosenBook = parsed?.book ?? -1;
  const chosenChapter = parsed?.chapter ?? 0;
  const verseCount = entry && chosenChapter >= 1 ? (entry.chapters[chosenChapter - 1] ?? null) : null;
  const chosenFrom = parsed?.from ?? null;

  const updateDrag = (next: Drag | null) => {
    dragRef.current = next;
    setDrag(next);
  };

  // A drag ends wherever the pointer is released; a cancelled pointer or a
  // window that loses focus ends it without a choice.
  const dragging = drag !== null;
  useEffect(() => {
    if (!dragging || chosenBook < 0) return;
    const release = () => {
      const d = dragRef.current;
      updateDrag(null);
      if (!d) return;
      const from = Math.min(d.start, d.current);
      const to = Math.max(d.start, d.current);
      choose(chosenBook, chosenChapter, from, to === from ? null : to);
    };
    const cancel = () => updateDrag(null);
    window.addEventListener("pointerup", release);
    window.addEventListener("pointercancel", cancel);
    window.addEventListener("blur", cancel);
    return () => {
      window.removeEventListener("pointerup", release);
      window.removeEventListener("pointercancel", cancel);
      window.removeEventListener("blur", cancel);
    };
  }, [dragging, chosenBook, chosenChapter, choose]);

  const inRange = (v: number) => {
    if (drag) return v >= Math.min(drag.start, drag.current) && v <= Math.max(drag.start, drag.current);
    if (!parsed || parsed.from === null) return false;
    const to = parsed.to !== null && parsed.to > parsed.from ? parsed.to : parsed.from;
    return v >= parsed.from && v <= to;
  };

  return (
    <Tooltip.Provider delayDuration={300}>
      <div className="scripture-picker flex flex-col gap-2" data-testid="scripture-picker">
        <div className="flex flex-wrap gap-3">
          <BookGrid books={books} chosen={chosenBook} choose={choose} />
          <ChapterGrid book={chosenBook} entry={entry} chosen={chosenChapter} choose={choose} />
          <div className="w-[17.75rem] shrink-0" data-testid="verses">
            {entry && verseCount !== null ? (
              <Tip text="Click a verse, or drag across verses. Shift-click extends.">
                <div className="grid gap-1 select-none" style={VERSE_COLUMNS}>
                  {Array.from({ length: verseCount }, (_, k) => {
                    const v = k + 1;
                    return (
                      <button
                        key={v}
                        type="button"
                        data-verse={v}
                        aria-pressed={inRange(v)}
                        className={cn(cell, inRange(v) && marked)}
                        onPointerDown={(e) => {
                          if (e.button !== 0) return;
                          // No focus move or text selection while dragging.
                          e.preventDefault();
                          updateDrag({ start: e.shiftKey && chosenFrom !== null ? chosenFrom : v, current: v });
                        }}
                        onPointerEnter={() => {
                          const d = dragRef.current;
                          if (d && d.current !== v) updateDrag({ ...d, current: v });
                        }}
                        onClick={(e) => {
                          // Keys press a button without a pointer: that chooses too.
                          if (e.detail !== 0) return;
                          const start = e.shiftKey && chosenFrom !== null ? chosenFrom : v;
                          const from = Math.min(start, v);
                          const to = Math.max(start, v);
                          choose(chosenBook, chosenChapter, from, to === from ? null : to);
                        }}
                      >
                        {v}
                      </button>
                    );
                  })}
                </div>
              </Tip>
            ) : entry ? (
              <p className="text-sm text-muted-foreground">Pick a chapter.</p>
            ) : null}
          </div>
        </div>
        <input
          type="text"
          className="rounded-md border bg-background px-3 py-1.5 text-sm focus-visible:outline-2"
          value={value}
          placeholder="…or type it, e.g. John 3:16-18 or Psalm 23"
          aria-label="Reference"
          onChange={(e) => onChange(e.target.value)}
        />
      </div>
    </Tooltip.Provider>
  );
}
