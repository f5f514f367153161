// Wake-word commands that name a numbered book: every numbered book, its
// number said as a digit ("1 John 4:8", as recognisers write it) and as a
// word ("first john 4 8"), after each lead-in the navigation phrases use.
// Shared by the unit tests and the ring against the real command core.

export interface NumberedBook {
  // The book's name without its number, as spoken.
  name: string;
  number: 1 | 2 | 3;
  chapter: number;
  verse: number;
  // The label the library gives the verse (one-chapter books have no chapter).
  label: string;
}

const book = (number: 1 | 2 | 3, name: string, chapter: number, verse: number, oneChapter = false): NumberedBook => ({
  name,
  number,
  chapter,
  verse,
  label: oneChapter ? `${number} ${name} ${verse}` : `${number} ${name} ${chapter}:${verse}`,
});

export const NUMBERED_BOOKS: readonly NumberedBook[] = [
  book(1, "John", 4, 8),
  book(2, "John", 1, 6, true),
  book(3, "John", 1, 4, true),
  book(1, "Kings", 8, 56),
  book(2, "Kings", 5, 2),
  book(1, "Samuel", 3, 10),
  book(2, "Samuel", 7, 22),
  book(1, "Chronicles", 16, 34),
  book(2, "Chronicles", 7, 14),
  book(1, "Corinthians", 13, 4),
  book(2, "Corinthians", 5, 17),
  book(1, "Thessalonians", 5, 16),
  book(2, "Thessalonians", 3, 3),
  book(1, "Timothy", 2, 5),
  book(2, "Timothy", 3, 16),
  book(1, "Peter", 2, 9),
  book(2, "Peter", 3, 9),
];

// Before the reference: "" is the reference alone.
export const LEAD_INS: readonly string[] = ["show me", "go to", "turn to", "read", "open", ""];

const ORDINALS = ["", "first", "second", "third"];

export type NumberForm = "digit" | "word";

export interface NumberedCommand {
  // The command as the recogniser writes it after the wake word.
  said: string;
  // The same command in the normal form (what reaches the finder).
  normal: string;
  book: NumberedBook;
}

export function numberedCommand(b: NumberedBook, form: NumberForm, leadIn: string): NumberedCommand {
  const ref =
    form === "digit"
      ? `${b.number} ${b.name} ${b.chapter}:${b.verse}`
      : `${ORDINALS[b.number]} ${b.name.toLowerCase()} ${b.chapter} ${b.verse}`;
  const said = leadIn === "" ? ref : `${leadIn} ${ref}`;
  const normal = said.toLowerCase().replace(/[^a-z0-9 ]/g, " ").replace(/ +/g, " ").trim();
  return { said, normal, book: b };
}

// Every case, ordered so that two cases in a row never name the same book
// (a ring that watches the projector sees every one of them arrive).
export function numberedCommands(): NumberedCommand[] {
  const out: NumberedCommand[] = [];
  for (const leadIn of LEAD_INS) {
    for (const form of ["digit", "word"] as const) {
      for (const b of NUMBERED_BOOKS) out.push(numberedCommand(b, form, leadIn));
    }
  }
  return out;
}
