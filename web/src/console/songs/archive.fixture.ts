// Song archives made in tests and benchmarks (Node only): ZIP archives of
// given entries, a ".vpagd" whose central directory names many song
// entries that all point at one small deflate stream which unpacks to tens
// of megabytes, and VideoPsalm songbooks and bundles of a given number of
// songs or size.
import { deflateRawSync } from "node:zlib";

// The one ZIP writer of the tests and benchmarks. Each entry is stored
// (method 0) or deflated (8); other methods are written as stored bytes
// under their number. An entry with `sameAs` has no data of its own: its
// directory record points at the data of that earlier entry. `claimCount`
// is the entry count the archive states, which may lie.
export interface FixtureZipEntry {
  name: string;
  data?: Uint8Array;
  method?: 0 | 8 | 12;
  sameAs?: number;
}

export function zipArchive(entries: readonly FixtureZipEntry[], claimCount?: number): Uint8Array {
  const enc = new TextEncoder();
  const parts: Uint8Array[] = [];
  const central: Uint8Array[] = [];
  const written: { offset: number; size: number; inflated: number; method: number }[] = [];
  let offset = 0;
  for (const e of entries) {
    const name = enc.encode(e.name);
    let at: (typeof written)[number];
    if (e.sameAs !== undefined) {
      at = written[e.sameAs];
    } else {
      const data = e.data ?? new Uint8Array(0);
      const method = e.method ?? 8;
      const body = method === 8 ? new Uint8Array(deflateRawSync(data, { level: 9 })) : data;
      const local = new Uint8Array(30 + name.length);
      const lv = new DataView(local.buffer);
      lv.setUint32(0, 0x04034b50, true);
      lv.setUint16(8, method, true);
      lv.setUint32(18, body.length, true);
      lv.setUint32(22, data.length, true);
      lv.setUint16(26, name.length, true);
      local.set(name, 30);
      at = { offset, size: body.length, inflated: data.length, method };
      parts.push(local, body);
      offset += local.length + body.length;
    }
    written.push(at);
    const c = new Uint8Array(46 + name.length);
    const cv = new DataView(c.buffer);
    cv.setUint32(0, 0x02014b50, true);
    cv.setUint16(10, at.method, true);
    cv.setUint32(20, at.size, true);
    cv.setUint32(24, at.inflated, true);
    cv.setUint16(28, name.length, true);
    cv.setUint32(42, at.offset, true);
    c.set(name, 46);
    central.push(c);
  }
  const end = new Uint8Array(22);
  const ev = new DataView(end.buffer);
  ev.setUint32(0, 0x06054b50, true);
  ev.setUint16(8, claimCount ?? entries.length, true);
  ev.setUint16(10, claimCount ?? entries.length, true);
  ev.setUint32(12, central.reduce((n, c) => n + c.length, 0), true);
  ev.setUint32(16, offset, true);
  const all = [...parts, ...central, end];
  const out = new Uint8Array(all.reduce((n, p) => n + p.length, 0));
  let pos = 0;
  for (const p of all) {
    out.set(p, pos);
    pos += p.length;
  }
  return out;
}

// One entry of `inflated` bytes of spaces, and `count` directory records
// naming "Song_<n>.json" that all point at it.
export function sharedStreamBundle(count: number, inflated: number): Uint8Array {
  return zipArchive([
    { name: "Song_1.json", data: new Uint8Array(inflated).fill(0x20) },
    ...Array.from({ length: count - 1 }, (_, i) => ({ name: `Song_${i + 2}.json`, sameAs: 0 })),
  ]);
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
  const entries: FixtureZipEntry[] = Array.from({ length: songs }, (_, i) => ({ name: `Songs/Song_${i + 1}.json`, data: enc.encode(vpSong(i)) }));
  if (pad > 0) entries.push({ name: "Pictures/cover.jpg", data: new Uint8Array(pad).fill(0x55), method: 0 });
  return zipArchive(entries);
}
