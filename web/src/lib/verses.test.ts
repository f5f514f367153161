import { describe, expect, it } from "vitest";
import {
  contentStems,
  mergeVerses,
  packVerses,
  readingReached,
  slideCoversVerse,
  stemOverlap,
  stemWord,
  STOP_WORDS,
  type VerseHit,
} from "./verses";

const JOHN = 42;
const PSALMS = 18;
const JUDE = 64;

function verse(book: string, bookIdx: number, chapter: number, v: number, text: string, oneChapter = false): VerseHit {
  return {
    label: oneChapter ? `${book} ${v}` : `${book} ${chapter}:${v}`,
    text,
    translation: "King James Version",
    reference: { book: bookIdx, chapter, verse: v, end_verse: null },
  };
}

function range(n: number, length: number, from = 1): VerseHit[] {
  return Array.from({ length: n }, (_, i) => verse("Psalm", PSALMS, 119, from + i, "x".repeat(length)));
}

const john3 = [
  verse("John", JOHN, 3, 16, "For God so loved the world, that he gave his only begotten Son."),
  verse("John", JOHN, 3, 17, "For God sent not his Son into the world to condemn the world."),
  verse("John", JOHN, 3, 18, "He that believeth on him is not condemned."),
];

describe("packVerses", () => {
  it("puts a short range on one slide with superscript numbers", () => {
    const [slide, ...rest] = packVerses(john3, "fit");
    expect(rest).toEqual([]);
    expect(slide.label).toBe("John 3:16-18");
    expect(slide.text.startsWith("¹⁶ For God so loved")).toBe(true);
    expect(slide.text).toContain(" ¹⁷ For God sent");
    expect(slide.text).toContain(" ¹⁸ He that believeth");
    expect(slide.reference).toEqual({ book: JOHN, chapter: 3, verse: 16, end_verse: 18 });
    expect(slide.translation).toBe("King James Version");
  });

  // Sizes of each slide for a range and mode.
  const sizes: { name: string; hits: VerseHit[]; mode: "fit" | number; want: number[] }[] = [
    { name: "empty range", hits: [], mode: "fit", want: [] },
    { name: "100-char verses in fit: a fourth would pass the budget", hits: range(20, 100), mode: "fit", want: [3, 3, 3, 3, 3, 3, 2] },
    { name: "60-char verses in fit: four per slide", hits: range(20, 60), mode: "fit", want: [4, 4, 4, 4, 4] },
    // 125 + 125 + 100 = 350 exactly still fits; one more verse (cost 5) passes it.
    { name: "cost exactly at the budget still fits", hits: [...range(2, 121), ...range(1, 96, 3), ...range(1, 1, 4)], mode: "fit", want: [3, 1] },
    { name: "one over the budget closes the slide", hits: [...range(1, 171), ...range(1, 172, 2)], mode: "fit", want: [1, 1] },
    { name: "mode 3 leaves a shorter last slide", hits: range(7, 10), mode: 3, want: [3, 3, 1] },
    { name: "mode N ignores the budget", hits: range(4, 300), mode: 4, want: [4] },
    { name: "a verse over the budget stands alone, fit", hits: [...range(1, 20), ...range(1, 400, 2), ...range(2, 20, 3)], mode: "fit", want: [1, 1, 2] },
  ];
  it.each(sizes)("$name", ({ hits, mode, want }) => {
    const slides = packVerses(hits, mode);
    const counts = slides.map((s) =>
      s.reference?.end_verse == null ? 1 : s.reference.end_verse - (s.reference.verse ?? 0) + 1,
    );
    expect(counts).toEqual(want);
    // Every verse lands on exactly one slide, in order.
    const covered = hits.filter((h) => slides.some((s) => slideCoversVerse(s, PSALMS, 119, h.reference!.verse!)));
    expect(covered.length).toBe(hits.length);
  });

  it("gives each verse its own hit unchanged in mode 1", () => {
    const slides = packVerses(john3, 1);
    expect(slides).toEqual(john3);
    expect(slides[0]).toBe(john3[0]);
  });

  it("labels a range of a one-chapter book without a chapter", () => {
    const jude = [3, 4, 5].map((v) => verse("Jude", JUDE, 1, v, "text", true));
    expect(packVerses(jude, "fit")[0].label).toBe("Jude 3-5");
  });

  it("packs the whole of Psalm 119 into slides that cover 1 to 176 in order", () => {
    const psalm = Array.from({ length: 176 }, (_, i) =>
      verse("Psalm", PSALMS, 119, i + 1, "Blessed are the undefiled in the way, who walk in the law of the LORD.".repeat(1 + (i % 3))),
    );
    const slides = packVerses(psalm, "fit");
    let next = 1;
    for (const s of slides) {
      expect(s.reference!.verse).toBe(next);
      const end = s.reference!.end_verse ?? s.reference!.verse!;
      expect(end - next + 1).toBeLessThanOrEqual(4);
      next = end + 1;
    }
    expect(next).toBe(177);
    expect(slides.at(-1)!.label).toMatch(/^Psalm 119:\d+(-176)?$|^Psalm 119:176$/);
    expect(slideCoversVerse(slides.at(-1)!, PSALMS, 119, 176)).toBe(true);
    expect(slides[0].label).toBe("Psalm 119:1-2");
    expect(slides[0].text.startsWith("¹ Blessed")).toBe(true);
    expect(slides[0].text).toContain(" ² Blessed");
  });

  it("counts a verse without a reference as verse 0", () => {
    const bare: VerseHit = { label: "John 3:16", text: "a", translation: "K", reference: null };
    const merged = mergeVerses([bare, john3[2]]);
    expect(merged.label).toBe("John 3:0-18");
    expect(merged.reference).toBeNull();
    expect(merged.text).toBe("⁰ a ¹⁸ He that believeth on him is not condemned.");
  });
});

describe("slideCoversVerse", () => {
  const slide = packVerses(john3, "fit")[0];
  const single = john3[0];
  const cases: [VerseHit, number, number, number, boolean][] = [
    [slide, JOHN, 3, 16, true],
    [slide, JOHN, 3, 18, true],
    [slide, JOHN, 3, 19, false],
    [slide, JOHN, 4, 16, false],
    [slide, JOHN + 1, 3, 16, false],
    [single, JOHN, 3, 16, true],
    [single, JOHN, 3, 17, false],
    [{ ...single, reference: { book: JOHN, chapter: 3, verse: null, end_verse: null } }, JOHN, 3, 1, false],
    [{ ...single, reference: null }, JOHN, 3, 16, false],
  ];
  it.each(cases)("%#", (hit, b, c, v, want) => {
    expect(slideCoversVerse(hit, b, c, v)).toBe(want);
  });
});

describe("stems", () => {
  it("has 99 distinct stop words", () => {
    expect(STOP_WORDS.size).toBe(99);
  });

  it.each([
    ["loveth", "lov"],
    ["blessed", "bles"],
    ["believe", "believ"],
    ["goes", "go"],
    ["walking", "walk"],
    ["greatest", "great"],
    ["blesses", "bles"], // "es" (the longest) goes, then the double s
    ["made", "mad"], // the final e goes
    ["see", "se"], // too short for the final e rule, double letter dropped
    ["word", "word"],
  ])("stemWord(%s) = %s", (word, stem) => {
    expect(stemWord(word)).toBe(stem);
  });

  it.each([
    ["The Lord is my shepherd, I shall not want", ["lord", "shepherd", "want"]],
    ["blessed are the meek", ["bles", "meek"]],
    ["Goes, goes; it is so.", []],
    ["¹⁶ For God so loved the world", ["god", "lov", "world"]],
    ["café world2world", ["caf", "world", "world"]],
    ["Lord LORD lord", ["lord", "lord", "lord"]],
    ["", []],
  ])("contentStems(%j)", (text, want) => {
    expect(contentStems(text)).toEqual(want);
  });

  it.each([
    ["the and of it", "anything", 0],
    ["lord shepherd", "the lord is here", 0.5],
    ["lord lord shepherd", "shepherds of the lord", 1],
    ["blessed are the meek", "", 0],
  ])("stemOverlap(%j, %j) = %d", (a, b, want) => {
    expect(stemOverlap(a, b)).toBe(want);
  });
});

describe("readingReached", () => {
  const current = "For God so loved the world that he gave his only begotten Son";
  // stems: god lov world gav begotten son
  const next = "For God sent not his Son into the world to condemn the world";
  // first four distinct: god sent son world
  it.each([
    { name: "half the current stems and its last stem", heard: ["god", "lov", "world", "son"], want: true },
    { name: "half but not the last stem", heard: ["god", "lov", "world"], want: false },
    { name: "the last stem alone is not half", heard: ["son"], want: false },
    { name: "next slide's opening heard, new stem among them", heard: ["god", "sent", "world"], want: true },
    { name: "two of the opening stems missing", heard: ["sent"], want: false },
  ])("$name", ({ heard, want }) => {
    expect(readingReached(heard, current, next)).toBe(want);
  });

  it("needs a stem of the next slide that the current one lacks", () => {
    // Every opening stem of the next slide is on the current slide too: N is empty.
    expect(readingReached(["god", "world", "lov"], "son god lov world gav begotten zeal", "god world lov son")).toBe(true);
    // One missing and the new stem ("sent") not heard: no.
    expect(readingReached(["god", "world"], current, "God sent Son world")).toBe(false);
  });

  it("is false with no current stems and fewer than three next stems", () => {
    expect(readingReached(["lord", "shepherd"], "and the", "The Lord my shepherd")).toBe(false);
  });
});
