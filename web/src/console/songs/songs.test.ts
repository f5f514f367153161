import { describe, expect, it } from "vitest";
import type { Song } from "../service/library";
import {
  NEEDS_SECTION,
  parseSongText,
  parseStructuredLyrics,
  saveSongEdit,
  sectionLabel,
  sectionTag,
  songList,
  songSlides,
  songToText,
  splitSection,
  textItemSlides,
} from "./songs";

const shape = (s: Song) => ({ title: s.title, sections: s.sections, order: s.order });

describe("sectionTag", () => {
  it.each([
    ["[Verse 1]", "V1"],
    ["verse2", "V2"],
    ["V 12", "V12"],
    ["Chorus:", "C"],
    ["(Bridge)", "B"],
    ["c2", "C2"],
    ["C", "C"],
    ["Refrain 3", "C3"],
    ["Pre-chorus", "P"],
    ["prechorus 2", "P2"],
    ["Outro", "E"],
    ["tag", "E"],
    ["I", "I"],
    ["[V]", "V"],
    ["Verse", null],
    ["Chorus of angels", null],
    ["[Verse 1]:", null],
    ["", null],
    ["a line that is far too long", null],
  ])("%j → %j", (line, tag) => {
    expect(sectionTag(line)).toBe(tag);
  });
});

describe("sectionLabel", () => {
  it.each([
    ["V12", "Verse 12"],
    ["C", "Chorus"],
    ["C.2", "Chorus"],
    ["P2", "Pre-chorus 2"],
    ["T", "T"],
    ["X3", "X 3"],
    ["V1A", "V1A"],
    ["CHORUS", "CHORUS"],
  ])("%s → %s", (tag, label) => {
    expect(sectionLabel(tag)).toBe(label);
  });
});

describe("parseSongText", () => {
  it("without headings, each paragraph is a verse", () => {
    expect(shape(parseSongText("\n\nMy Song\nline a\nline b\n\n  line c  \n"))).toEqual({
      title: "My Song",
      sections: [
        { tag: "V1", text: "line a\nline b" },
        { tag: "V2", text: "line c" },
      ],
      order: [],
    });
  });
  it("with headings, blank lines stay inside a section and lines before the first heading are V1", () => {
    const text = "Title\r\nfirst\r\n[Chorus]\r\none\r\n\r\ntwo\r\n\r\n[Verse 2]\rthree\n[Bridge]\n\n";
    expect(shape(parseSongText(text))).toEqual({
      title: "Title",
      sections: [
        { tag: "V1", text: "first" },
        { tag: "C", text: "one\n\ntwo" },
        { tag: "V2", text: "three" },
      ],
      order: [],
    });
  });
  it("a first line that is a heading gives the default title", () => {
    expect(parseSongText("[C]\nla").title).toBe("Untitled song");
    expect(parseSongText("C\nla", "hymn-12").title).toBe("hymn-12");
  });
});

describe("parseStructuredLyrics", () => {
  it("variants of a section and bare headings that repeat the latest", () => {
    const song = parseStructuredLyrics("Chorus\nA\n\nVerse 1\nB\n\nChorus\n\nChorus\nA2\n", "Song");
    expect(shape(song)).toEqual({
      title: "Song",
      sections: [
        { tag: "C", text: "A" },
        { tag: "V1", text: "B" },
        { tag: "C.2", text: "A2" },
      ],
      order: ["C", "V1", "C", "C.2"],
    });
  });
  it("numbers bare \u201cVerse\u201d headings and reads repeats and instrumental markers", () => {
    const text = [
      "Great Song",
      "Repeat Chorus",
      "Verse",
      "one",
      "Chorus:",
      "sing",
      "Piano interlude",
      "after",
      "Verse 5",
      "five",
      "Verse",
      "six",
      "Chorus (reprise)",
      "Pre chorus",
      "pre",
    ].join("\n");
    expect(shape(parseStructuredLyrics(text))).toEqual({
      title: "Great Song",
      sections: [
        { tag: "V1", text: "one" },
        { tag: "C", text: "sing" },
        { tag: "V2", text: "after" },
        { tag: "V5", text: "five" },
        { tag: "V6", text: "six" },
        { tag: "P", text: "pre" },
      ],
      order: ["V1", "C", "V2", "V5", "V6", "C", "P"],
    });
  });
  it("single-letter headings are not headings here: the mark-up reads the text", () => {
    const song = parseStructuredLyrics("Hymn\n[V1]\nx\n[C]\ny\n");
    expect(shape(song)).toEqual({
      title: "Hymn",
      sections: [
        { tag: "V1", text: "x" },
        { tag: "C", text: "y" },
      ],
      order: [],
    });
  });
  it("(C) is a heading in both parsers", () => {
    expect(parseStructuredLyrics("(C)\nla", "t").order).toEqual(["C"]);
    expect(parseSongText("t\n(C)\nla").sections[0].tag).toBe("C");
  });
});

describe("songToText", () => {
  const typed: Song = {
    id: "s",
    title: "Typed",
    sections: [
      { tag: "V1", text: "one\ntwo" },
      { tag: "V", text: "bare verse" },
      { tag: "C", text: "sing" },
    ],
    order: ["C", "V1"],
  };
  it("a song without a source is written section by section and read back the same", () => {
    const text = songToText(typed);
    expect(text).toBe("Typed\n\n[Verse 1]\none\ntwo\n\n[V]\nbare verse\n\n[Chorus]\nsing\n");
    expect(shape(parseSongText(text))).toEqual({ ...shape(typed), order: [] });
  });
  it("a song with a source is written in performance order and gives the same slides back", () => {
    const song = parseStructuredLyrics("Chorus\nA\n\nVerse 1\nB\n\nChorus\n\nChorus\nA2\n", "Song");
    const sourced = { ...song, source: "tervin:1" };
    const text = songToText(sourced);
    expect(text).toBe("Song\n\n[Chorus]\nA\n\n[Verse 1]\nB\n\n[Chorus]\n[Chorus]\nA2\n");
    expect(songSlides(parseStructuredLyrics(text))).toEqual(songSlides(sourced));
  });
  it("a tag the mark-up does not know becomes a lyric line when saved", () => {
    const song: Song = { id: "o", title: "OS", sections: [{ tag: "V1", text: "x" }, { tag: "T", text: "y" }], order: [] };
    expect(parseSongText(songToText(song)).sections).toEqual([{ tag: "V1", text: "x\n\n[T]\ny" }]);
  });
});

describe("splitSection", () => {
  const n = (k: number) => Array.from({ length: k }, (_, i) => `l${i + 1}`).join("\n");
  it.each([
    [10, [4, 4, 2]],
    [9, [3, 3, 3]],
    [6, [3, 3]],
    [4, [4]],
    [5, [3, 2]],
  ])("%i lines → %j", (k, sizes) => {
    expect(splitSection(n(k), 4).map((s) => s.split("\n").length)).toEqual(sizes);
  });
  it("blank lines are dropped and an empty text gives one empty slide", () => {
    expect(splitSection("a\n\n  \nb", 4)).toEqual(["a\nb"]);
    expect(splitSection("\n \n", 4)).toEqual([""]);
  });
});

describe("songSlides", () => {
  const song: Song = {
    id: "s",
    title: "Grace",
    sections: [
      { tag: "V1", text: "1\n2\n\n3\n4\n5" },
      { tag: "C", text: "old chorus" },
      { tag: "C", text: "new chorus" },
    ],
    order: [],
  };
  it("splits long sections, labels them and puts the title in the sub", () => {
    expect(songSlides(song)).toEqual([
      { kind: "text", title: "", body: "1\n2\n3", sub: "Grace", label: "Verse 1 (1/2)" },
      { kind: "text", title: "", body: "4\n5", sub: "Grace", label: "Verse 1 (2/2)" },
      { kind: "text", title: "", body: "new chorus", sub: "Grace", label: "Chorus" },
      { kind: "text", title: "", body: "new chorus", sub: "Grace", label: "Chorus" },
    ]);
  });
  it("keeps a section whole with keepSlides, follows the order and skips missing tags", () => {
    const slides = songSlides({ ...song, keepSlides: true, order: ["C", "X", "V1", "C"] });
    expect(slides.map((s) => [s.label, s.body])).toEqual([
      ["Chorus", "new chorus"],
      ["Verse 1", "1\n2\n\n3\n4\n5"],
      ["Chorus", "new chorus"],
    ]);
  });
});

describe("textItemSlides", () => {
  it("one slide per paragraph, the title on the first", () => {
    const long = "x".repeat(50);
    expect(textItemSlides({ title: "News", body: `Coffee after\r\nthe service\r\n \r\n\n${long}\nmore` })).toEqual([
      { kind: "text", title: "News", body: "Coffee after\nthe service", sub: "", label: "1. Coffee after" },
      { kind: "text", title: "", body: `${long}\nmore`, sub: "", label: `2. ${"x".repeat(40)}` },
    ]);
  });
  it("an empty body gives one slide with the title", () => {
    expect(textItemSlides({ title: "News", body: " \n " })).toEqual([{ kind: "text", title: "News", body: "", sub: "", label: "News" }]);
  });
});

describe("the Songs panel's list and editor", () => {
  const songs: Song[] = [
    { id: "1", title: "Zion", sections: [{ tag: "V1", text: "grace abounds" }], order: [] },
    { id: "2", title: "amazing", sections: [{ tag: "V1", text: "x" }], order: [] },
    { id: "3", title: "Be Still", sections: [{ tag: "V1", text: "y" }], order: ["V1"], source: "tervin:3" },
  ];
  const compare = new Intl.Collator("en").compare;
  it("sorts by title, searches titles and lyrics, shows at most 60", () => {
    expect(songList(songs, "", compare).map((s) => s.id)).toEqual(["2", "3", "1"]);
    expect(songList(songs, "  GRACE ", compare).map((s) => s.id)).toEqual(["1"]);
    const many = Array.from({ length: 70 }, (_, i) => ({ ...songs[0], id: String(i) }));
    expect(songList(many, "", compare)).toHaveLength(60);
  });
  it("refuses a song without lyrics, replaces an edited one, appends a new one", () => {
    expect(saveSongEdit(songs, { id: null, text: "Only a title\n" })).toEqual({ ok: false, message: NEEDS_SECTION });
    const edited = saveSongEdit(songs, { id: "1", text: "Zion 2\n[Chorus]\nnew" });
    expect(edited.ok && edited.songs[0]).toMatchObject({ id: "1", title: "Zion 2", sections: [{ tag: "C", text: "new" }], order: [] });
    const sourced = saveSongEdit(songs, { id: "3", text: "Be Still\nChorus\nc\nChorus\n" });
    expect(sourced.ok && sourced.songs[2]).toMatchObject({ id: "3", source: "tervin:3", order: ["C", "C"] });
    const added = saveSongEdit(songs, { id: null, text: "New\n[Verse 1]\nwords" });
    expect(added.ok && added.songs.map((s) => s.title)).toEqual(["Zion", "amazing", "Be Still", "New"]);
  });
});
