// A deterministic stand-in for the sentence-embedding model, for tests and
// benchmarks only: each content stem of the text adds ±1 at a position its
// hash picks, and the sum is scaled to unit length. Texts that share stems
// score high against each other, so a paraphrase finds its verse.
const DIM = 384;
const STOP = new Set(
  "the and that for with his her him she they them their you your our this these those was were are has had have not but from all who what when where which will would shall unto upon thee thou thy thine hath also into then than there been said".split(
    " ",
  ),
);

export function standinStems(text) {
  const words = String(text).toLowerCase().match(/[a-z]+/g) ?? [];
  const stems = [];
  for (const word of words) {
    if (word.length < 3 || STOP.has(word)) continue;
    stems.push(word.replace(/(eth|est|ing|ed|es|s)$/, ""));
  }
  return stems;
}

function fnv1a(s) {
  let h = 0x811c9dc5;
  for (let i = 0; i < s.length; i++) {
    h ^= s.charCodeAt(i);
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h >>> 0;
}

// A Float32Array of DIM values with unit length (all zero for a text
// without content stems).
export function standinEmbed(text) {
  const v = new Float32Array(DIM);
  for (const stem of standinStems(text)) {
    const h = fnv1a(stem);
    v[h % DIM] += h & 0x80000000 ? -1 : 1;
  }
  let norm = 0;
  for (let i = 0; i < DIM; i++) norm += v[i] * v[i];
  norm = Math.sqrt(norm);
  if (norm > 0) for (let i = 0; i < DIM; i++) v[i] /= norm;
  return v;
}
