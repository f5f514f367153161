import { describe, expect, it } from "vitest";

import type { CatalogItem } from "../../shared/types";
import {
  baseTitle,
  type CatalogEntry,
  catalogEntries,
  decodeEntities,
  entryToSong,
  filterEntries,
  lyricsFromHtml,
  searchKey,
  songbookEntries,
} from "./catalog";

describe("decodeEntities", () => {
  it.each([
    ["&#8217;", "\u2019"],
    ["&#x2019;", "\u2019"],
    ["&#X2019;", "\u2019"],
    ["&RSQUO;", "\u2019"],
    ["&rsquo;", "\u2019"],
    ["&AMP;lt;", "&lt;"],
    ["a&nbsp;b", "a b"],
    ["&hellip;&ndash;&mdash;&ldquo;&rdquo;&lsquo;&apos;&quot;&gt;", "\u2026\u2013\u2014\u201C\u201D\u2018'\">"],
    ["&eacute; stays", "&eacute; stays"],
    ["&#x110000; stays", "&#x110000; stays"],
    ["&#1114111;", String.fromCodePoint(0x10ffff)],
    ["no ; reference & here", "no ; reference & here"],
    // Halves of a surrogate pair are no characters, also when two of them follow each other.
    ["a&#xD800;b", "a\uFFFDb"],
    ["&#56320;", "\uFFFD"],
    ["&#xD83D;&#xDE00;", "\uFFFD\uFFFD"],
  ])("%s", (input, output) => {
    expect(decodeEntities(input)).toBe(output);
  });

  it("leaves markup as text", () => {
    expect(decodeEntities("&lt;img src=x onerror=alert(1)&gt;")).toBe("<img src=x onerror=alert(1)>");
  });
});

describe("lyricsFromHtml", () => {
  it("makes a stanza of each paragraph holding line breaks", () => {
    const html = "<p>Amazing grace<br />how sweet</p>\n<p>That saved<br>a wretch</p>";
    expect(lyricsFromHtml(html)).toBe("Amazing grace\nhow sweet\n\nThat saved\na wretch");
  });

  it("makes a line of each paragraph otherwise", () => {
    const html = "<p>Line one</p>\n\n<p> Line&nbsp;two </p><p>Line &amp; three</p>";
    expect(lyricsFromHtml(html)).toBe("Line one\nLine two\nLine & three");
  });

  it("does not take pre for a paragraph and ends blocks with a blank line", () => {
    const html = "<pre>a<br>b</pre><h2>Chorus</h2><ul><li>x</li><li>y</li></ul><p>one</p><p>two</p>";
    expect(lyricsFromHtml(html)).toBe("a\nb\n\nChorus\n\nx\n\ny\n\none\ntwo");
  });

  it("keeps a script as inert text, never as markup", () => {
    expect(lyricsFromHtml('<p>&lt;script&gt;x()&lt;/script&gt;<img src=x onerror="y()"></p>')).toBe(
      "<script>x()</script>",
    );
  });
});

describe("titles and search keys", () => {
  it.each([
    ["Amazing Grace 12", "Amazing Grace"],
    ["Amazing Grace \t7", "Amazing Grace"],
    ["Psalm 12345", "Psalm 12345"],
    ["Song12", "Song12"],
    ["12", "12"],
  ])("baseTitle(%s)", (t, b) => {
    expect(baseTitle(t)).toBe(b);
  });

  it("searchKey keeps letters and digits", () => {
    expect(searchKey("  It’s Well—With MY soul, 2! ")).toBe("it s well with my soul 2");
  });
});

const item = (over: Partial<CatalogItem>): CatalogItem => ({
  id: "1",
  title: "Song",
  url: "https://t/1.mp3",
  duration_s: 245,
  lyrics_html: "",
  ...over,
});

describe("catalogEntries", () => {
  it("drops a first line that repeats the title", () => {
    const [e] = catalogEntries([
      item({ id: "7", title: "It&#8217;s Well 12 ", lyrics_html: "<p>IT&rsquo;S WELL 3</p><p>with my soul</p>" }),
    ]);
    expect(e).toEqual({ key: "tervin:7", title: "It\u2019s Well 12", audioUrl: "https://t/1.mp3", durationS: 245, lyrics: "with my soul" });
    const song = entryToSong(e);
    expect(song?.title).toBe("It\u2019s Well");
  });

  it("keeps a first line that differs and leaves out what is missing", () => {
    const [e] = catalogEntries([item({ url: "", duration_s: null, lyrics_html: "<p>Other</p><p>line</p>" })]);
    expect(e).toEqual({ key: "tervin:1", title: "Song", lyrics: "Other\nline" });
  });
});

describe("songbookEntries and entryToSong", () => {
  it("reads the songs of a songbook", () => {
    const entries = songbookEntries({
      name: "Book",
      songs: [{ title: "A", audioUrl: "https://x/a.mp3", lyrics: "Verse 1\nla" }, { title: "B", audioUrl: "" }, 3, { lyrics: "x" }],
    });
    expect(entries).toEqual([
      { key: "songbook:A", title: "A", audioUrl: "https://x/a.mp3", lyrics: "Verse 1\nla" },
      { key: "songbook:B", title: "B", lyrics: "" },
    ]);
    const song = entryToSong(entries[0]);
    expect(song?.source).toBe("songbook:A");
    expect(song?.trackUrl).toBe("https://x/a.mp3");
    expect(song?.sections.length).toBeGreaterThan(0);
    expect(entryToSong(entries[1])).toBeNull();
    expect(songbookEntries({ songs: {} })).toEqual([]);
    expect(songbookEntries(null)).toEqual([]);
  });
});

describe("filterEntries", () => {
  const e = (title: string, lyrics = ""): CatalogEntry => ({ key: title, title, lyrics });
  const entries = [e("Grace alone", "amazing"), e("Amazing grace"), e("How great"), e("Amazement", "grace here")];

  it("lists title matches before title-and-words matches", () => {
    expect(filterEntries(entries, "AMAZ gra").map((x) => x.title)).toEqual(["Amazing grace", "Grace alone", "Amazement"]);
    expect(filterEntries(entries, "amaz gra", false).map((x) => x.title)).toEqual(["Amazing grace"]);
  });

  it("gives every entry for an empty search", () => {
    expect(filterEntries(entries, " ,. ")).toBe(entries);
  });
});
