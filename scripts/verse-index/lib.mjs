// The verse index: its two files, how they are written and how they are
// checked. Used by the tool (index.mjs) and by the page tests.
import { readFileSync, renameSync, writeFileSync } from "node:fs";
import { join } from "node:path";

export const DIM = 384;
export const JSON_NAME = "verse-index.json";
export const BIN_NAME = "verse-index.bin";

export const BOOK_NAMES = [
  "Genesis", "Exodus", "Leviticus", "Numbers", "Deuteronomy", "Joshua", "Judges", "Ruth", "1 Samuel", "2 Samuel",
  "1 Kings", "2 Kings", "1 Chronicles", "2 Chronicles", "Ezra", "Nehemiah", "Esther", "Job", "Psalm", "Proverbs",
  "Ecclesiastes", "Song of Solomon", "Isaiah", "Jeremiah", "Lamentations", "Ezekiel", "Daniel", "Hosea", "Joel",
  "Amos", "Obadiah", "Jonah", "Micah", "Nahum", "Habakkuk", "Zephaniah", "Haggai", "Zechariah", "Malachi",
  "Matthew", "Mark", "Luke", "John", "Acts", "Romans", "1 Corinthians", "2 Corinthians", "Galatians", "Ephesians",
  "Philippians", "Colossians", "1 Thessalonians", "2 Thessalonians", "1 Timothy", "2 Timothy", "Titus", "Philemon",
  "Hebrews", "James", "1 Peter", "2 Peter", "1 John", "2 John", "3 John", "Jude", "Revelation",
];

export function labelOf([book, chapter, verse]) {
  return `${BOOK_NAMES[book]} ${chapter}:${verse}`;
}

// Every verse of a translation file ({"books":[{"n":…,"c":[[verse,…],…]},…]})
// in canonical order.
export function versesOf(translation) {
  const books = translation?.books;
  if (!Array.isArray(books) || books.length !== BOOK_NAMES.length) {
    throw new Error(`a Bible of ${BOOK_NAMES.length} books is needed`);
  }
  const out = [];
  books.forEach((b, book) => {
    b.c.forEach((verses, c) => {
      verses.forEach((text, v) => out.push({ ref: [book, c + 1, v + 1], text: String(text) }));
    });
  });
  return out;
}

// The two files for rows made by `embed` (text → unit Float32Array of DIM),
// in the order of `verses`. `embedBatch` takes a list of texts.
export async function buildIndex(verses, embedBatch, { batch = 64, onProgress } = {}) {
  const bin = Buffer.alloc(verses.length * DIM * 4);
  for (let start = 0; start < verses.length; start += batch) {
    const part = verses.slice(start, start + batch);
    const rows = await embedBatch(part.map((v) => v.text));
    if (rows.length !== part.length) throw new Error("the embedder returned the wrong number of rows");
    rows.forEach((row, i) => {
      if (row.length !== DIM) throw new Error(`a row of ${row.length} values`);
      const at = (start + i) * DIM * 4;
      for (let k = 0; k < DIM; k++) bin.writeFloatLE(row[k], at + k * 4);
    });
    onProgress?.(Math.min(start + batch, verses.length), verses.length);
  }
  const refs = verses.map((v) => v.ref);
  const json = JSON.stringify({ dim: DIM, count: verses.length, refs, labels: refs.map(labelOf) });
  return { json, bin };
}

// Everything wrong with an index, as sentences; empty when it is sound.
// `count`, when given, is the number of verses it must hold.
export function checkIndex(jsonText, bin, { count: wanted } = {}) {
  const problems = [];
  let doc;
  try {
    doc = JSON.parse(jsonText);
  } catch (e) {
    return [`the JSON file does not parse: ${e.message}`];
  }
  if (JSON.stringify(doc) !== jsonText) problems.push("the JSON file is not compact");
  const keys = Object.keys(doc ?? {});
  if (keys.join(",") !== "dim,count,refs,labels") problems.push(`keys ${keys.join(",")} instead of dim,count,refs,labels`);
  const { dim, count, refs, labels } = doc ?? {};
  if (dim !== DIM) problems.push(`dim is ${dim}, not ${DIM}`);
  if (!Number.isInteger(count) || count < 1) return [...problems, `count is ${count}`];
  if (wanted !== undefined && count !== wanted) problems.push(`count is ${count}, not ${wanted}`);
  if (!Array.isArray(refs) || refs.length !== count) problems.push(`refs does not hold ${count} entries`);
  if (!Array.isArray(labels) || labels.length !== count) problems.push(`labels does not hold ${count} entries`);
  if (problems.length > 0) return problems;
  for (let i = 0; i < count; i++) {
    const r = refs[i];
    const ok =
      Array.isArray(r) && r.length === 3 && r.every(Number.isInteger) && r[0] >= 0 && r[0] < 66 && r[1] >= 1 && r[2] >= 1;
    if (!ok) {
      problems.push(`refs[${i}] is not [book, chapter, verse]`);
      break;
    }
    const p = refs[i - 1];
    if (p && !(r[0] > p[0] || (r[0] === p[0] && (r[1] > p[1] || (r[1] === p[1] && r[2] > p[2]))))) {
      problems.push(`refs[${i}] ${JSON.stringify(r)} does not follow ${JSON.stringify(p)}`);
      break;
    }
    if (labels[i] !== labelOf(r)) {
      problems.push(`labels[${i}] is "${labels[i]}", not "${labelOf(r)}"`);
      break;
    }
  }
  if (bin.length !== count * DIM * 4) {
    problems.push(`the vectors file holds ${bin.length} bytes, not ${count * DIM * 4}`);
    return problems;
  }
  const view = new DataView(bin.buffer, bin.byteOffset, bin.byteLength);
  for (let row = 0; row < count; row++) {
    let sum = 0;
    for (let k = 0; k < DIM; k++) {
      const x = view.getFloat32((row * DIM + k) * 4, true);
      sum += x * x;
    }
    const norm = Math.sqrt(sum);
    if (!(Math.abs(norm - 1) <= 1e-3)) {
      problems.push(`row ${row} (${labels[row]}) has length ${norm}`);
      break;
    }
  }
  return problems;
}

// Writes both files beside their final names first, then moves them over.
export function writeIndex(dir, { json, bin }, names = { json: JSON_NAME, bin: BIN_NAME }) {
  for (const [name, data] of [
    [names.bin, bin],
    [names.json, json],
  ]) {
    const target = join(dir, name);
    writeFileSync(`${target}.part`, data);
    renameSync(`${target}.part`, target);
  }
}

export function readIndex(dir, names = { json: JSON_NAME, bin: BIN_NAME }) {
  return { json: readFileSync(join(dir, names.json), "utf8"), bin: readFileSync(join(dir, names.bin)) };
}
