// A book structure for the picker's tests: the 66 books with the names the
// built-in translations use. John, Psalms and Jude have their real verse
// counts; the other books have three chapters of twelve verses.
import type { BookEntry } from "../../shared/types";

export const BOOK_NAMES = [
  "Genesis", "Exodus", "Leviticus", "Numbers", "Deuteronomy", "Joshua", "Judges", "Ruth",
  "1 Samuel", "2 Samuel", "1 Kings", "2 Kings", "1 Chronicles", "2 Chronicles", "Ezra", "Nehemiah",
  "Esther", "Job", "Psalms", "Proverbs", "Ecclesiastes", "Song of Solomon", "Isaiah", "Jeremiah",
  "Lamentations", "Ezekiel", "Daniel", "Hosea", "Joel", "Amos", "Obadiah", "Jonah", "Micah", "Nahum",
  "Habakkuk", "Zephaniah", "Haggai", "Zechariah", "Malachi", "Matthew", "Mark", "Luke", "John", "Acts",
  "Romans", "1 Corinthians", "2 Corinthians", "Galatians", "Ephesians", "Philippians", "Colossians",
  "1 Thessalonians", "2 Thessalonians", "1 Timothy", "2 Timothy", "Titus", "Philemon", "Hebrews", "James",
  "1 Peter", "2 Peter", "1 John", "2 John", "3 John", "Jude", "Revelation",
];

export const GENESIS = 0;
export const PSALMS = 18;
export const JOHN = 42;
export const JUDE = 64;

const JOHN_CHAPTERS = [51, 25, 36, 54, 47, 71, 53, 59, 41, 42, 57, 50, 38, 31, 27, 33, 26, 40, 42, 31, 25];
const PSALM_CHAPTERS = Array.from({ length: 150 }, (_, i) => (i === 22 ? 6 : i === 118 ? 176 : 10));

export function books(overrides: Record<number, Partial<BookEntry>> = {}, prefix = ""): BookEntry[] {
  return BOOK_NAMES.map((name, i) => {
    const chapters = i === JOHN ? JOHN_CHAPTERS : i === PSALMS ? PSALM_CHAPTERS : i === JUDE ? [25] : [12, 12, 12];
    return { name: prefix + name, chapters, ...overrides[i] };
  });
}
