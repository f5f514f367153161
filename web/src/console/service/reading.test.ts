import { describe, expect, it } from "vitest";
import type { BookEntry } from "../../shared/types";
import type { CallFn } from "../seams";
import { books, GENESIS, JOHN, JUDE, PSALMS } from "./books.fixture";
import {
  bookAbbreviation,
  chooseReading,
  createStructureCache,
  formatReading,
  parseReading,
  type ParsedReading,
} from "./reading";

const BOOKS = books();
const p = (book: number, chapter: number, from: number | null = null, to: number | null = null): ParsedReading => ({
  book,
  chapter,
  from,
  to,
});

describe("parseReading", () => {
  it.each<[string, ParsedReading | null]>([
    ["John 3", p(JOHN, 3)],
    ["John 3:16", p(JOHN, 3, 16)],
    ["John 3:16-18", p(JOHN, 3, 16, 18)],
    ["john 3:16 - 18", p(JOHN, 3, 16, 18)],
    ["  JOHN   3:16  ", p(JOHN, 3, 16)],
    ["psalm 23", p(PSALMS, 23)],
    ["Psalms 119:105", p(PSALMS, 119, 105)],
    ["1 John 4:8", p(61, 4, 8)],
    ["1   john 4", p(61, 4)],
    ["song  of solomon 2:1", p(21, 2, 1)],
    ["Jude 1:3", p(JUDE, 1, 3)],
    // Numbers the structure does not have still parse; only the book must exist.
    ["John 30:99", p(JOHN, 30, 99)],
    ["John 3-4", p(JOHN, 3, null, 4)],
    ["John", null],
    ["John 3:", null],
    ["John 3:16-", null],
    ["John three", null],
    ["Jn 3:16", null],
    ["psalmss 23", null],
    ["3:16", null],
    ["", null],
  ])("%j", (value, want) => expect(parseReading(value, BOOKS)).toEqual(want));

  it("compares with the names of the structure it is given", () => {
    const other = books({}, "Livre ");
    expect(parseReading("John 3", other)).toBeNull();
    expect(parseReading("livre john 3", other)).toEqual(p(JOHN, 3));
  });
});

describe("formatReading", () => {
  it.each<[[string, number, number | null, number | null], string]>([
    [["John", 3, null, null], "John 3"],
    [["John", 3, 16, null], "John 3:16"],
    [["John", 3, 16, 18], "John 3:16-18"],
    [["Song of Solomon", 2, 1, null], "Song of Solomon 2:1"],
  ])("%j → %j", (args, want) => expect(formatReading(...args)).toBe(want));
});

describe("chooseReading", () => {
  const withEmpty: BookEntry[] = books({ [GENESIS]: { chapters: [] } });
  it.each<[string, BookEntry[], [number, number, number | null, number | null], string]>([
    ["a whole chapter", BOOKS, [JOHN, 3, null, null], "John 3"],
    ["a verse", BOOKS, [JOHN, 3, 16, null], "John 3:16"],
    ["a range", BOOKS, [JOHN, 3, 16, 18], "John 3:16-18"],
    ["the chapter held to the last", BOOKS, [JOHN, 40, null, null], "John 21"],
    ["the chapter held to the first", BOOKS, [JOHN, 0, 5, null], "John 1:5"],
    ["a book without chapters gets chapter 1", withEmpty, [GENESIS, 4, 2, null], "Genesis 1"],
    ["a verse past the chapter is dropped", BOOKS, [JOHN, 3, 37, null], "John 3"],
    ["the last verse of the chapter stays", BOOKS, [JOHN, 3, 36, null], "John 3:36"],
    ["an end past the chapter is dropped", BOOKS, [JOHN, 3, 16, 37], "John 3:16"],
    ["an end not above the start is dropped", BOOKS, [JOHN, 3, 16, 16], "John 3:16"],
    ["an end without a start is dropped", BOOKS, [JOHN, 3, null, 18], "John 3"],
    ["a one-chapter book", BOOKS, [JUDE, 1, 3, 5], "Jude 1:3-5"],
  ])("%s", (_name, structure, [b, c, f, t], want) => expect(chooseReading(structure, b, c, f, t)).toBe(want));
});

describe("bookAbbreviation", () => {
  it.each([
    ["Genesis", "Gen"],
    ["Deuteronomy", "Deut"],
    ["1 Samuel", "1 Sam"],
    ["Psalms", "Ps"],
    ["Song of Solomon", "Song"],
    ["Obadiah", "Obad"],
    ["Philemon", "Phlm"],
    ["1 Thessalonians", "1 Th"],
    ["James", "Jas"],
    ["1 John", "1 Jn"],
    ["3 John", "3 Jn"],
    ["Revelation", "Rev"],
    // Names outside the table: their first four characters.
    ["Psalm", "Psal"],
    ["Apocalypse", "Apoc"],
    ["Job", "Job"],
    ["Sirach", "Sira"],
    ["constructor", "cons"],
  ])("%j → %j", (name, want) => expect(bookAbbreviation(name)).toBe(want));
});

describe("createStructureCache", () => {
  function fake() {
    const asked: (string | null | undefined)[] = [];
    const answers: { translation: string | null | undefined; resolve: (b: BookEntry[]) => void; reject: (e: string) => void }[] = [];
    const call = ((name: string, args: { translation?: string | null }) => {
      expect(name).toBe("bible_structure");
      asked.push(args.translation);
      return new Promise<BookEntry[]>((resolve, reject) => answers.push({ translation: args.translation, resolve, reject }));
    }) as unknown as CallFn;
    return { call, asked, answers };
  }

  it("asks once per translation and shares the answer", async () => {
    const f = fake();
    const cache = createStructureCache(f.call);
    let seen = 0;
    cache.subscribe(() => seen++);
    const a = cache.request("kjv");
    const b = cache.request("kjv");
    expect(f.asked).toEqual(["kjv"]);
    f.answers[0].resolve(books());
    await Promise.all([a, b]);
    expect(cache.snapshot().translation).toBe("kjv");
    expect(cache.snapshot().books).toHaveLength(66);
    expect(seen).toBe(1);
    await cache.request("kjv");
    expect(f.asked).toEqual(["kjv"]);
  });

  it("asks with null for no translation and remembers it as the empty text", async () => {
    const f = fake();
    const cache = createStructureCache(f.call);
    const done = cache.request(undefined);
    f.answers[0].resolve(books());
    await done;
    expect(f.asked).toEqual([null]);
    expect(cache.snapshot().translation).toBe("");
    await cache.request(null);
    await cache.request("");
    expect(f.asked).toEqual([null]);
  });

  it("keeps the remembered books until the new ones arrive, and after a failure", async () => {
    const f = fake();
    const cache = createStructureCache(f.call);
    const first = cache.request("kjv");
    f.answers[0].resolve(books());
    await first;
    const kjv = cache.snapshot();
    const failed = cache.request("web");
    expect(cache.snapshot()).toBe(kjv);
    f.answers[1].reject("no such translation");
    await failed;
    expect(cache.snapshot()).toBe(kjv);
    // A failure is not remembered: the next request asks again.
    const again = cache.request("web");
    expect(f.asked).toEqual(["kjv", "web", "web"]);
    f.answers[2].resolve(books({}, "W "));
    await again;
    expect(cache.snapshot().translation).toBe("web");
    expect(cache.snapshot().books[0].name).toBe("W Genesis");
  });
});
