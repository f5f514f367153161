// The verse-index tool's writer and checker (scripts/verse-index), with the
// stand-in embedder: the real model is not reachable from tests.
import { mkdtempSync, readdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { buildIndex, checkIndex, labelOf, readIndex, versesOf, writeIndex } from "../../../scripts/verse-index/lib.mjs";
import { standinEmbed } from "../../../scripts/verse-index/standin.mjs";
import { FIXTURE_VERSES } from "../console/live/quotes.fixture";

const embedAll = (texts: string[]) => texts.map(standinEmbed);

describe("the verse index files", () => {
  it("labels every book with chapter and verse, one-chapter books too", () => {
    expect(labelOf([0, 1, 1])).toBe("Genesis 1:1");
    expect(labelOf([18, 23, 1])).toBe("Psalm 23:1");
    expect(labelOf([64, 1, 3])).toBe("Jude 1:3");
    expect(labelOf([65, 22, 21])).toBe("Revelation 22:21");
  });

  it("writes compact JSON with its keys in order and one unit row per verse", async () => {
    const index = await buildIndex(FIXTURE_VERSES, embedAll, { batch: 3 });
    expect(index.json.startsWith('{"dim":384,"count":8,"refs":[[0,1,1],[18,23,1],')).toBe(true);
    expect(index.json).toContain('"labels":["Genesis 1:1","Psalm 23:1"');
    expect(index.bin.length).toBe(8 * 384 * 4);
    expect(index.bin.readFloatLE(4 * 384 * 4 + 4 * 7)).toBe(standinEmbed(FIXTURE_VERSES[4].text)[7]);
    expect(checkIndex(index.json, index.bin, { count: 8 })).toEqual([]);
    const dir = mkdtempSync(join(tmpdir(), "verse-index-"));
    writeIndex(dir, index);
    expect(readdirSync(dir).sort()).toEqual(["verse-index.bin", "verse-index.json"]);
    expect(readIndex(dir)).toEqual(index);
  });

  it("reads the verses of a translation file in canonical order", () => {
    const books = Array.from({ length: 66 }, (_, b) => ({ n: `B${b}`, c: b === 1 ? [["a", "b"], ["c"]] : [] }));
    expect(versesOf({ books })).toEqual([
      { ref: [1, 1, 1], text: "a" },
      { ref: [1, 1, 2], text: "b" },
      { ref: [1, 2, 1], text: "c" },
    ]);
    expect(() => versesOf({ books: books.slice(1) })).toThrow("66 books");
  });

  it.each<[string, (doc: Record<string, unknown>, bin: Buffer) => [string, Buffer], string]>([
    ["white space", (d, b) => [JSON.stringify(d, null, 1), b], "the JSON file is not compact"],
    [
      "keys out of order",
      (d, b) => [JSON.stringify({ count: d.count, dim: d.dim, refs: d.refs, labels: d.labels }), b],
      "keys count,dim,refs,labels instead of dim,count,refs,labels",
    ],
    ["a wrong count", (d, b) => [JSON.stringify({ ...d, count: 31102 }), b], "count is 31102, not 8"],
    [
      "references out of order",
      (d, b) => {
        const refs = [...(d.refs as number[][])];
        const labels = [...(d.labels as string[])];
        [refs[1], refs[2]] = [refs[2], refs[1]];
        [labels[1], labels[2]] = [labels[2], labels[1]];
        return [JSON.stringify({ ...d, refs, labels }), b];
      },
      "refs[2] [18,23,1] does not follow [19,3,5]",
    ],
    [
      "a label without the chapter of a one-chapter book",
      (d, b) => [JSON.stringify({ ...d, labels: (d.labels as string[]).map((l) => l.replace("Jude 1:3", "Jude 3")) }), b],
      'labels[7] is "Jude 3", not "Jude 1:3"',
    ],
    ["a short vectors file", (d, b) => [JSON.stringify(d), b.subarray(0, b.length - 4)], "the vectors file holds 12284 bytes, not 12288"],
    [
      "a row that is not of unit length",
      (d, b) => {
        const c = Buffer.from(b);
        c.writeFloatLE(c.readFloatLE(5 * 384 * 4) + 0.5, 5 * 384 * 4);
        return [JSON.stringify(d), c];
      },
      "row 5 (Romans 8:28) has length",
    ],
  ])("refuses %s", async (_name, spoil, problem) => {
    const index = await buildIndex(FIXTURE_VERSES, embedAll);
    const [json, bin] = spoil(JSON.parse(index.json) as Record<string, unknown>, index.bin);
    const problems = checkIndex(json, bin, { count: 8 });
    expect(problems.join("\n")).toContain(problem);
  });
});
