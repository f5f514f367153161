// Song archives made in tests and benchmarks (Node only): a ".vpagd" whose
// central directory names many song entries that all point at one small
// deflate stream which unpacks to tens of megabytes, and VideoPsalm
// songbooks of a given number of songs or size.
import { deflateRawSync } from "node:zlib";

// One local entry with `inflated` bytes of spaces, and `count` directory
// records naming "Song_<n>.json" that all point at it.
export function sharedStreamBundle(count: number, inflated: number): Uint8Array {
  const body = new Uint8Array(deflateRawSync(new Uint8Array(inflated).fill(0x20), { level: 9 }));
  const enc = new TextEncoder();
  const first = enc.encode("Song_1.json");
  const local = new Uint8Array(30 + first.length);
  const lv = new DataView(local.buffer);
  lv.setUint32(0, 0x04034b50, true);
  lv.setUint16(8, 8, true);
  lv.setUint32(18, body.length, true);
  lv.setUint32(22, inflated, true);
  lv.setUint16(26, first.length, true);
  local.set(first, 30);
  const central: Uint8Array[] = [];
  for (let i = 1; i <= count; i++) {
    const name = enc.encode(`Song_${i}.json`);
    const c = new Uint8Array(46 + name.length);
    const cv = new DataView(c.buffer);
    cv.setUint32(0, 0x02014b50, true);
    cv.setUint16(10, 8, true);
    cv.setUint32(20, body.length, true);
    cv.setUint32(24, inflated, true);
    cv.setUint16(28, name.length, true);
    cv.setUint32(42, 0, true);
    c.set(name, 46);
    central.push(c);
  }
  const cdSize = central.reduce((n, c) => n + c.length, 0);
  const end = new Uint8Array(22);
  const ev = new DataView(end.buffer);
  ev.setUint32(0, 0x06054b50, true);
  ev.setUint16(8, count, true);
  ev.setUint16(10, count, true);
  ev.setUint32(12, cdSize, true);
  ev.setUint32(16, local.length + body.length, true);
  const all = [local, body, ...central, end];
  const out = new Uint8Array(all.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of all) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

export const vpSong = (i: number) =>
  `{Text:"Hymn ${i}\\nTraditional",Author:"Traditional",Verses:[` +
  Array.from({ length: 5 }, (_, k) => `{Text:"<p>Verse ${k + 1} of hymn ${i}</p>\\nPraise to the Lord, the Almighty\\nthe King of creation\\nO my soul praise him"}`).join(",") +
  "]}";

// A VideoPsalm songbook of `songs` songs, padded with a note field of the
// songbook (which no song reads) to `bytes` bytes when that is larger.
export function songbookText(songs: number, bytes = 0): string {
  const list = Array.from({ length: songs }, (_, i) => vpSong(i)).join(",");
  const head = `{Songs:[${list}],Notes:"`;
  const pad = Math.max(0, bytes - head.length - 2);
  return `${head}${"x".repeat(pad)}"}`;
}

// A ".vpagd" of `songs` deflated VideoPsalm song entries and, when `pad` is
// given, one stored entry of that many bytes that is no song (a picture, as
// exported bundles may carry).
export function songBundle(songs: number, pad = 0): Uint8Array {
  const enc = new TextEncoder();
  const entries = Array.from({ length: songs }, (_, i) => ({ name: `Songs/Song_${i + 1}.json`, data: enc.encode(vpSong(i)), method: 8 }));
  if (pad > 0) entries.push({ name: "Pictures/cover.jpg", data: new Uint8Array(pad).fill(0x55), method: 0 });
  const parts: Uint8Array[] = [];
  const central: Uint8Array[] = [];
  let offset = 0;
  for (const e of entries) {
    const body = e.method === 8 ? new Uint8Array(deflateRawSync(e.data)) : e.data;
    const name = enc.encode(e.name);
    const local = new Uint8Array(30 + name.length);
    const lv = new DataView(local.buffer);
    lv.setUint32(0, 0x04034b50, true);
    lv.setUint16(8, e.method, true);
    lv.setUint32(18, body.length, true);
    lv.setUint32(22, e.data.length, true);
    lv.setUint16(26, name.length, true);
    local.set(name, 30);
    const c = new Uint8Array(46 + name.length);
    const cv = new DataView(c.buffer);
    cv.setUint32(0, 0x02014b50, true);
    cv.setUint16(10, e.method, true);
    cv.setUint32(20, body.length, true);
    cv.setUint32(24, e.data.length, true);
    cv.setUint16(28, name.length, true);
    cv.setUint32(42, offset, true);
    c.set(name, 46);
    parts.push(local, body);
    central.push(c);
    offset += local.length + body.length;
  }
  const end = new Uint8Array(22);
  const ev = new DataView(end.buffer);
  ev.setUint32(0, 0x06054b50, true);
  ev.setUint16(8, entries.length, true);
  ev.setUint16(10, entries.length, true);
  ev.setUint32(12, central.reduce((n, c) => n + c.length, 0), true);
  ev.setUint32(16, offset, true);
  const all = [...parts, ...central, end];
  const out = new Uint8Array(all.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of all) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}
