import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it, vi } from "vitest";
import type { Song } from "../service/library";
import { sharedStreamBundle, zipArchive } from "./archive.fixture";
import {
  ARCHIVE_TOO_BIG,
  MAX_ENTRY_BYTES,
  MAX_TOTAL_BYTES,
  ENTRY_TOO_BIG,
  importOutcome,
  importSongText,
  NO_SONGS_FOUND,
  NOT_A_ZIP,
  parseLooseJson,
  parseOpenLyrics,
  parseOpenSong,
  parseVideoPsalm,
  readSongFiles,
  readVideoPsalmBundle,
  readZipEntries,
  refusalMessages,
  SONG_TOO_LONG,
  SONG_TOO_MANY_SECTIONS,
  songsOfFile,
  TOO_MANY_ENTRIES,
} from "./importer";

const shape = (s: Song | null) => s && { title: s.title, author: s.author, sections: s.sections, order: s.order };
const bytes = (s: string) => new TextEncoder().encode(s);

const VP_SONG_1 = `{Text:"Amazing Grace\\nJohn Newton",Author:"John Newton",Verses:[{Text:"<b>Amazing</b> grace, how sweet
the sound"},{Text:""},{Text:"  Twas grace  \\r\\n\\n\\n\\nthat taught"}]}`;
const VP_SONG_2 = `{Verses:[{Text:"Be still my soul\\nthe Lord is on thy side"}]}`;

const dir = mkdtempSync(join(tmpdir(), "kvr-songs-"));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

// A VideoPsalm bundle as the system's zip tool writes it (deflated entries,
// in a folder, out of number order).
function zipWithTool(): Uint8Array {
  const root = join(dir, "bundle");
  execFileSync("mkdir", ["-p", join(root, "Songs")]);
  writeFileSync(join(root, "Songs", "Song_10.json"), VP_SONG_2);
  writeFileSync(join(root, "Songs", "song_2.JSON"), VP_SONG_1);
  writeFileSync(join(root, "Songs", "notes.txt"), "not a song ".repeat(50));
  const out = join(dir, "book.vpagd");
  execFileSync("zip", ["-q", "-r", "-9", out, "Songs"], { cwd: root });
  return new Uint8Array(readFileSync(out));
}

describe("parseLooseJson", () => {
  it.each([
    ['{Songs:[{Text:"a",n:1}]}', { Songs: [{ Text: "a", n: 1 }] }],
    ['{ $k_1 : true, b:null, "q\\"uoted": "x:y" }', { $k_1: true, b: null, 'q"uoted': "x:y" }],
    ['{t:"line\nnext\r\tx"}', { t: "line\nnext\tx" }],
    ["[1.5e3, -2]", [1500, -2]],
  ])("%s", (text, value) => {
    expect(parseLooseJson(text)).toEqual(value);
  });
  it("fails like a strict parser", () => {
    expect(() => parseLooseJson("{a:}")).toThrow(SyntaxError);
  });
});

describe("VideoPsalm", () => {
  it("a songbook: cleaned verses, empty ones dropped, title and author, kept slides", () => {
    const songs = parseVideoPsalm(`\uFEFF{Songs:[${VP_SONG_1},${VP_SONG_2},{Verses:[{Text:" "}]},{NoVerses:1}]}`);
    expect(songs.map(shape)).toEqual([
      {
        title: "Amazing Grace",
        author: "John Newton",
        sections: [
          { tag: "V1", text: "Amazing grace, how sweet\nthe sound" },
          { tag: "V2", text: "Twas grace\n\nthat taught" },
        ],
        order: [],
      },
      { title: "Be still my soul", author: undefined, sections: [{ tag: "V1", text: "Be still my soul\nthe Lord is on thy side" }], order: [] },
    ]);
    expect(songs.every((s) => s.keepSlides === true)).toBe(true);
  });
  it("unreadable text gives no songs", () => {
    expect(parseVideoPsalm("{Songs:[")).toEqual([]);
  });

  it("a bundle made by zip: song entries in number order, others ignored", async () => {
    const songs = await readVideoPsalmBundle(zipWithTool());
    expect(songs.map((s) => s.title)).toEqual(["Amazing Grace", "Be still my soul"]);
  });

  it("stored entries are read; other methods are skipped", async () => {
    const zip = zipArchive([
      { name: "Song_1.json", data: bytes(VP_SONG_2), method: 0 },
      { name: "Song_2.json", data: bytes(VP_SONG_1), method: 12 },
    ]);
    expect((await readVideoPsalmBundle(zip)).map((s) => s.title)).toEqual(["Be still my soul"]);
  });
});

describe("broken and hostile archives", () => {
  it.each([
    ["text that is no archive", bytes("hello, not a zip at all, just some text here")],
    ["an archive cut before its directory", zipWithTool().slice(0, 200)],
  ])("%s is not a zip file", async (_, data) => {
    await expect(readZipEntries(data)).rejects.toThrow(NOT_A_ZIP);
  });

  it("an entry that claims more data than the file holds fails", async () => {
    const zip = zipArchive([{ name: "Song_1.json", data: bytes(VP_SONG_1) }]);
    new DataView(zip.buffer).setUint32(zip.length - 22 - 46 - "Song_1.json".length + 20, 1_000_000, true);
    await expect(readZipEntries(zip)).rejects.toThrow(/cut short/);
  });

  it("damaged deflate data fails", async () => {
    const zip = zipArchive([{ name: "Song_1.json", data: bytes(VP_SONG_1) }]);
    zip.fill(0xff, 40, 60);
    await expect(readZipEntries(zip)).rejects.toThrow();
  });

  it("an entry that unpacks past 50 MB is refused (a small file, a huge inflate)", async () => {
    const bomb = zipArchive([
      { name: "Song_1.json", data: bytes(VP_SONG_2) },
      { name: "Song_2.json", data: new Uint8Array(51 * 1024 * 1024) },
    ]);
    expect(bomb.length).toBeLessThan(200_000);
    await expect(readVideoPsalmBundle(bomb)).rejects.toThrow(ENTRY_TOO_BIG);
  }, 30_000);

  it("entries that all point at one stream are refused by their total before any is read", async () => {
    // The real case is 46 KB of 60 entries that each unpack to 45 MB (under
    // the bound of one entry); here the same shape, with the bounds scaled
    // down by 45 so the test stays quick.
    expect([MAX_ENTRY_BYTES, MAX_TOTAL_BYTES]).toEqual([50 * 1024 * 1024, 200 * 1024 * 1024]);
    const bounds = { entry: MAX_ENTRY_BYTES / 45, total: MAX_TOTAL_BYTES / 45 };
    const bundle = sharedStreamBundle(60, 1024 * 1024);
    expect(bundle.length).toBeLessThan(10_000);
    const spy = vi.spyOn(TextDecoder.prototype, "decode");
    let contents = -1;
    try {
      await expect(readVideoPsalmBundle(bundle, bounds)).rejects.toThrow(ARCHIVE_TOO_BIG);
      contents = spy.mock.calls.filter(([input]) => input !== undefined && input.byteLength > 1000).length;
    } finally {
      spy.mockRestore();
    }
    // No entry's content was read as text.
    expect(contents).toBe(0);
    // Under the total such entries are read, one at a time.
    await expect(readVideoPsalmBundle(sharedStreamBundle(4, 1024 * 1024), bounds)).resolves.toEqual([]);
  }, 30_000);

  it("more than 5,000 entries are refused before any is read", async () => {
    const zip = zipArchive([{ name: "Song_1.json", data: bytes(VP_SONG_2) }], 5001);
    await expect(readZipEntries(zip)).rejects.toThrow(TOO_MANY_ENTRIES);
  });
});

describe("OpenLyrics", () => {
  const xml = `<?xml version="1.0" encoding="UTF-8"?>
<song xmlns="http://openlyrics.info/namespace/2009/song" version="0.8">
  <properties><titles><title> Holy, Holy </title></titles><authors><author>Heber</author></authors>
  <verseOrder>v1 c v1 C</verseOrder></properties>
  <lyrics>
    <verse name="v1"><lines><chord name="D"/>Holy, holy, <tag name="b">holy</tag>!<br/>  Lord God &amp; King  </lines></verse>
    <verse name="c"><lines>Early in the morning</lines><lines part="men">our song</lines></verse>
    <verse><lines/></verse>
  </lyrics>
</song>`;
  it("reads titles, chords out, line breaks, parts, order and nameless verses", () => {
    expect(shape(parseOpenLyrics(xml))).toEqual({
      title: "Holy, Holy",
      author: "Heber",
      sections: [
        { tag: "V1", text: "Holy, holy, holy!\nLord God & King" },
        { tag: "C", text: "Early in the morning\nour song" },
        { tag: "V3", text: "" },
      ],
      order: ["V1", "C", "V1", "C"],
    });
  });
  it("malformed XML gives nothing", () => {
    expect(parseOpenLyrics("<song><lyrics><verse>")).toBeNull();
  });
});

describe("OpenSong", () => {
  const xml = `<?xml version="1.0"?><song><title>Be Thou My Vision</title><author>Irish</author>
<presentation>v1 c v1</presentation><lyrics>[V1]
.D      G
 Be thou my | vision
;a comment
 O Lord of my heart

[C]
 Naught be all else
[T]
</lyrics></song>`;
  it("headings, chord and comment lines, bar marks and presentation order", () => {
    expect(shape(parseOpenSong(xml))).toEqual({
      title: "Be Thou My Vision",
      author: "Irish",
      sections: [
        { tag: "V1", text: "Be thou my  vision\nO Lord of my heart" },
        { tag: "C", text: "Naught be all else" },
      ],
      order: ["V1", "C", "V1"],
    });
  });
  it("no lyrics gives nothing", () => {
    expect(parseOpenSong("<song><title>x</title><lyrics></lyrics></song>")).toBeNull();
  });
});

describe("importSongText", () => {
  it("two songs cut at a line of dashes, named after the file when they start with a heading", () => {
    const songs = importSongText("Hymns.Sunday.txt", "[Verse 1]\none\n  ---  \n[Chorus]\ntwo\n");
    expect(songs.map((s) => s.title)).toEqual(["Hymns.Sunday 1", "Hymns.Sunday 2"]);
  });
  it("one song with a title line; a piece without lyrics is dropped", () => {
    const songs = importSongText("x.txt", "Grace\n[C]\nsing\n=====\nOnly a title\n");
    expect(songs.map((s) => s.title)).toEqual(["Grace"]);
  });
  it("XML goes to the XML readers, OpenSong first unless it says OpenLyrics", () => {
    expect(importSongText("a.xml", "  <song><title>T</title><lyrics>[V1]\nx</lyrics></song>")[0].title).toBe("T");
    expect(importSongText("a.xml", "<broken")).toEqual([]);
  });
});

describe("importing files", () => {
  const file = (name: string, data: Uint8Array | string) => ({
    name,
    bytes: () => Promise.resolve(typeof data === "string" ? bytes(data) : data),
  });

  it("reads every kind, skips a failing file, and leaves out titles already in the library", async () => {
    const failures: string[] = [];
    const found = await readSongFiles(
      [
        file("book.vpagd", zipWithTool()),
        file("bad.zip", bytes("nope")),
        file("songbook.json", `{Songs:[${VP_SONG_2}]}`),
        file("strict.json", '{"Songs": [\n{"Verses": []}]}'),
        file("latin1.txt", new Uint8Array([0x43, 0x61, 0x66, 0xe9, 0x0a, 0x5b, 0x43, 0x5d, 0x0a, 0x6c, 0x61])),
      ],
      (what) => failures.push(what),
    );
    expect(failures).toEqual(["song import: bad.zip"]);
    // Text that is not UTF-8 reads as windows-1252.
    expect(found.refused).toEqual([]);
    expect(found.songs.map((s) => s.title)).toEqual(["Amazing Grace", "Be still my soul", "Be still my soul", '{"Songs": [', "Café"]);
    const library = [{ id: "x", title: "AMAZING grace", sections: [], order: [] }];
    const outcome = importOutcome(library, found.songs);
    expect(outcome.added.map((s) => s.title)).toEqual(["Be still my soul", "Be still my soul", '{"Songs": [', "Café"]);
    expect(outcome.status).toBe("Imported 4 songs (1 already in the library).");
  });

  it.each([
    [[], NO_SONGS_FOUND],
    [[{ id: "1", title: "One", sections: [], order: [] }], "Imported 1 song."],
  ])("status for %j", (found, status) => {
    expect(importOutcome([], found).status).toBe(status);
  });
});

// The forms real song files take, each a few lines made here.
describe("real song files", () => {
  const lyricsOf = (songs: Song[]) => songs.map((s) => ({ title: s.title, sections: s.sections, order: s.order }));
  const openLyrics = (ns: string, version: string, body: string) => `<?xml version="1.0" encoding="UTF-8"?>
<song xmlns="${ns}" version="${version}" createdIn="writer 1.0">
  <properties><titles><title>Silent night</title></titles></properties>
  <lyrics>${body}</lyrics>
</song>`;
  const twoVerses = `
    <verse name="v1">
      <lines>
        Silent night<br/>
        holy   night
      </lines>
    </verse>
    <verse name="v2"><lines>Shepherds quake<br/>at the sight</lines></verse>`;
  const expected = [
    {
      title: "Silent night",
      sections: [
        { tag: "V1", text: "Silent night\nholy night" },
        { tag: "V2", text: "Shepherds quake\nat the sight" },
      ],
      order: [],
    },
  ];

  it.each([
    ["the oldest namespace, lines as line elements", openLyrics("http://openlines.info/namespace/2009/song", "0.8",
      `<verse name="v1"><lines><line>Silent night</line><line>holy night</line></lines></verse>
       <verse name="v2"><lines><line>Shepherds quake</line><line>at the sight</line></lines></verse>`)],
    ["the oldest namespace, lines broken by br", openLyrics("http://openlines.info/namespace/2009/song", "0.8", twoVerses)],
    ["the current namespace", openLyrics("http://openlyrics.info/namespace/2009/song", "0.9", twoVerses)],
    ["a file without its namespace", openLyrics("", "0.8", twoVerses).replace(' xmlns=""', "")],
  ])("OpenLyrics in %s: one section a verse, XML line breaks are spaces", (_, xml) => {
    expect(lyricsOf(importSongText("Silent night.xml", xml))).toEqual(expected);
  });

  it("OpenLyrics lines without br keep their own line breaks", () => {
    const xml = openLyrics("http://openlyrics.info/namespace/2009/song", "0.9", `<verse name="c"><lines>
      Gloria
      in excelsis</lines></verse>`);
    expect(importSongText("g.xml", xml)[0].sections).toEqual([{ tag: "C", text: "Gloria\nin excelsis" }]);
  });

  it("OpenSong: indented lines with brackets are lyrics, headings start the line", () => {
    const xml = `<song><title>Ave</title><lyrics>[V1]
 Ave Maria
 [: Alleluja, alleluja :]
 gratia plena
  [C]
 Sancta Maria
[B] extra words
 ora pro nobis [x2]
</lyrics></song>`;
    expect(importSongText("Ave", xml)[0].sections).toEqual([
      { tag: "V1", text: "Ave Maria\n[: Alleluja, alleluja :]\ngratia plena" },
      { tag: "C", text: "Sancta Maria" },
      { tag: "B", text: "ora pro nobis [x2]" },
    ]);
  });

  it("VideoPsalm: a raw control character inside a string reads as a space", () => {
    const book = `{Songs:[{Text:"Psalm\v23",Verses:[{Text:"The Lord\vis my shepherd\u0001"}]},${VP_SONG_2}]}`;
    expect(parseVideoPsalm(book).map((s) => [s.title, s.sections[0].text])).toEqual([
      ["Psalm 23", "The Lord is my shepherd"],
      ["Be still my soul", "Be still my soul\nthe Lord is on thy side"],
    ]);
  });

  const utf16 = (text: string, le: boolean) => {
    const out = [le ? 0xff : 0xfe, le ? 0xfe : 0xff];
    for (let i = 0; i < text.length; i++) {
      const c = text.charCodeAt(i);
      out.push(...(le ? [c & 0xff, c >> 8] : [c >> 8, c & 0xff]));
    }
    return Uint8Array.from(out);
  };
  const CP1250: Record<string, number> = { ó: 0xf3, ź: 0x9f, ł: 0xb3, ś: 0x9c, ą: 0xb9, ę: 0xea, ż: 0xbf };
  const cp1250 = (text: string) => Uint8Array.from([...text].map((c) => CP1250[c] ?? c.charCodeAt(0)));
  const latin = (text: string) => Uint8Array.from([...text].map((c) => c.charCodeAt(0)));
  const polish = (enc: string) =>
    `<?xml version="1.0" encoding="${enc}"?><song><title>Pójdźmy wszyscy</title><lyrics>[V1]\n Gwiazda świeci, łąka</lyrics></song>`;

  it.each<[string, string, Uint8Array, string, string]>([
    ["plain text in UTF-16LE with a byte-order mark", "a.txt", utf16("Ça ira\n[C]\nÉté", true), "Ça ira", "Été"],
    ["OpenLyrics in UTF-16BE with a byte-order mark", "b.xml",
      utf16(openLyrics("http://openlyrics.info/namespace/2009/song", "0.8", '<verse name="v1"><lines>Stille Nacht, heilige Nacht</lines></verse>'), false),
      "Silent night", "Stille Nacht, heilige Nacht"],
    ["OpenSong in windows-1250, declared", "Pojdzmy", cp1250(polish("windows-1250")), "Pójdźmy wszyscy", "Gwiazda świeci, łąka"],
    ["UTF-8 that declares itself UTF-16", "c.xml", bytes(polish("UTF-16")), "Pójdźmy wszyscy", "Gwiazda świeci, łąka"],
    ["plain text in windows-1252, undeclared", "d.txt", latin("Noël\n[V1]\nNoël, Noël, à Bethléem"), "Noël", "Noël, Noël, à Bethléem"],
    ["a VideoPsalm bundle entry in windows-1252", "e.vpagd",
      zipArchive([{ name: "Song_1.json", data: latin('{Verses:[{Text:"Très saint"}]}') }]), "Très saint", "Très saint"],
  ])("%s", async (_, name, data, title, text) => {
    const { songs } = await songsOfFile(name, data);
    expect(songs.map((s) => [s.title, s.sections[0].text])).toEqual([[title, text]]);
  });

  it("a song too large to be real is refused by name and reason; the rest of the file imports", async () => {
    const paragraphs = Array.from({ length: 201 }, (_, i) => `line ${i}`).join("\n\n");
    const long = `[V1]\n${"la ".repeat(22_000)}`;
    const text = `Grace\n[C]\nsing\n---\nLitany\n${paragraphs}\n---\nLa la\n${long}\n---\nKept too\n[V1]\nshort`;
    const { songs, refused } = await songsOfFile("book.txt", bytes(text));
    expect(songs.map((s) => s.title)).toEqual(["Grace", "Kept too"]);
    expect(refused).toEqual([
      { file: "book.txt", name: "Litany", reason: SONG_TOO_MANY_SECTIONS },
      { file: "book.txt", name: "La la", reason: SONG_TOO_LONG },
    ]);
  });

  it("a song at the bounds is kept", async () => {
    const sections = Array.from({ length: 200 }, (_, i) => `[V${i + 1}]\nl`).join("\n");
    const { songs, refused } = await songsOfFile("a.txt", bytes(`Long\n${sections}`));
    expect([songs.length, refused]).toEqual([1, []]);
  });

  it("refusals are named, the first few, the rest counted", () => {
    const refused = Array.from({ length: 5 }, (_, i) => ({ file: "big.txt", name: `Song ${i}`, reason: SONG_TOO_LONG }));
    expect(refusalMessages(refused)).toEqual([
      `"Song 0" (big.txt) was not imported: ${SONG_TOO_LONG}.`,
      `"Song 1" (big.txt) was not imported: ${SONG_TOO_LONG}.`,
      `"Song 2" (big.txt) was not imported: ${SONG_TOO_LONG}.`,
      "2 more songs too large to be real songs were not imported.",
    ]);
    expect(refusalMessages([])).toEqual([]);
  });
});
