// A small verse index for tests only: eight verses embedded with the
// deterministic stand-in embedder, served under test names.
import { standinEmbed } from "../../../../scripts/verse-index/standin.mjs";
import { buildIndex, type Verse } from "../../../../scripts/verse-index/lib.mjs";
import type { VerseHit } from "../../shared/types";

export const FIXTURE_VERSES: (Verse & { label: string })[] = [
  { ref: [0, 1, 1], label: "Genesis 1:1", text: "In the beginning God created the heaven and the earth." },
  { ref: [18, 23, 1], label: "Psalm 23:1", text: "The LORD is my shepherd; I shall not want." },
  {
    ref: [19, 3, 5],
    label: "Proverbs 3:5",
    text: "Trust in the LORD with all thine heart; and lean not unto thine own understanding.",
  },
  {
    ref: [22, 40, 31],
    label: "Isaiah 40:31",
    text: "But they that wait upon the LORD shall renew their strength; they shall mount up with wings as eagles; they shall run, and not be weary; and they shall walk, and not faint.",
  },
  {
    ref: [42, 3, 16],
    label: "John 3:16",
    text: "For God so loved the world, that he gave his only begotten Son, that whosoever believeth in him should not perish, but have everlasting life.",
  },
  {
    ref: [44, 8, 28],
    label: "Romans 8:28",
    text: "And we know that all things work together for good to them that love God, to them who are the called according to his purpose.",
  },
  { ref: [49, 4, 13], label: "Philippians 4:13", text: "I can do all things through Christ which strengtheneth me." },
  {
    ref: [64, 1, 3],
    label: "Jude 3",
    text: "Beloved, when I gave all diligence to write unto you of the common salvation, it was needful for me to write unto you, and exhort you that ye should earnestly contend for the faith which was once delivered unto the saints.",
  },
];

export async function fixtureIndexFiles(): Promise<{ json: string; bin: Buffer }> {
  return buildIndex(FIXTURE_VERSES, (texts) => texts.map(standinEmbed));
}

// What verse_at answers for a fixture verse.
export function fixtureHit(book: number, chapter: number, verse: number, translation = "KJV"): VerseHit | null {
  const v = FIXTURE_VERSES.find((f) => f.ref[0] === book && f.ref[1] === chapter && f.ref[2] === verse);
  if (!v) return null;
  return { label: v.label, text: v.text, translation, reference: { book, chapter, verse, end_verse: null } };
}

export const standinEmbedder = {
  embed: (text: string) => Promise.resolve(standinEmbed(text)),
};
