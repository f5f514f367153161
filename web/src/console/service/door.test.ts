import { describe, expect, it } from "vitest";
import { admitSongs, checkItemBackground, checkServiceItem, checkSong, isWellFormed, wellFormed, wellFormedValue } from "./door";

const OWN = "http://127.0.0.1:4000/0123456789abcdef0123456789abcdef/backgrounds/hills.jpg";

describe("wellFormed", () => {
  it.each([
    ["a lone high half", "a\uD800b", "a\uFFFDb"],
    ["a lone low half", "\uDC00x", "\uFFFDx"],
    ["a high half at the end", "x\uDBFF", "x\uFFFD"],
    ["two high halves", "\uD800\uD800\uDC00", "\uFFFD\uD800\uDC00"],
    ["a whole pair stays", "\uD83D\uDE00", "\uD83D\uDE00"],
    ["plain text stays", "Amazing grace", "Amazing grace"],
  ])("%s", (_, input, output) => {
    expect(wellFormed(input)).toBe(output);
    expect(isWellFormed(output)).toBe(true);
    // What the native side's JSON reader takes: no escaped lone half in the text.
    expect(JSON.stringify(output)).not.toMatch(/\\ud[89a-f]/i);
  });

  it("reaches texts in keys, lists and nested records, and keeps a value that needs nothing", () => {
    const clean = { a: ["x", { b: "y" }] };
    expect(wellFormedValue(clean)).toBe(clean);
    expect(wellFormedValue({ ["k\uD800"]: [{ t: "\uDC00" }] })).toEqual({ ["k\uFFFD"]: [{ t: "\uFFFD" }] });
  });
});

describe("checkSong", () => {
  const whole = { id: "s", title: "Grace", sections: [{ tag: "V1", text: "Amazing" }], order: ["V1"] };
  it.each([
    ["no sections list", { id: "s", title: "Grace" }],
    ["sections that are not a list", { ...whole, sections: "V1" }],
    ["a section without text", { ...whole, sections: [{ tag: "V1" }] }],
    ["a section whose text is a number", { ...whole, sections: [{ tag: "V1", text: 3 }] }],
    ["a section whose tag is missing", { ...whole, sections: [{ text: "x" }] }],
    ["a section that is not a record", { ...whole, sections: [null] }],
    ["a title that is not text", { ...whole, title: 12 }],
    ["no title", { id: "s", sections: [] }],
    ["not a record", "Grace"],
  ])("refuses %s", (_, value) => {
    expect(checkSong(value, () => "new")).toBeNull();
  });

  it("takes a whole song, with its texts made well-formed and its other keys kept", () => {
    const song = checkSong({ ...whole, title: "G\uD800", author: 5, keepSlides: "yes", extra: { note: "\uDC01" }, order: ["V1", 2] });
    expect(song).toEqual({ id: "s", title: "G\uFFFD", sections: [{ tag: "V1", text: "Amazing" }], order: ["V1"], extra: { note: "\uFFFD" } });
  });

  it("gives a song without an id a new one, and refuses it when it may not", () => {
    expect(checkSong({ title: "T", sections: [] }, () => "fresh")?.id).toBe("fresh");
    expect(checkSong({ title: "T", sections: [] })).toBeNull();
    expect(checkSong({ title: "T", sections: [], id: "x" })?.order).toEqual([]);
  });

  it("admitSongs names what it leaves out, by title or by place", () => {
    const out = admitSongs([whole, { title: "Broken" }, { sections: [] }], () => "n");
    expect(out.songs.map((s) => s.title)).toEqual(["Grace"]);
    expect(out.refused).toEqual(["Broken", "song 3"]);
    expect(out.left).toHaveLength(2);
  });
});

describe("checkItemBackground", () => {
  it.each([
    ["an outside picture", { bgKind: "image", image: "https://tracker.example/p.png" }],
    ["an outside video", { bgKind: "video", video: "http://10.0.0.1/v.mp4" }],
    ["a file address", { bgKind: "image", image: "file:///etc/passwd" }],
    ["a gradient kind", { bgKind: "gradient", gradient: "linear-gradient(red, blue)" }],
    ["a picture kind without a picture", { bgKind: "image", image: "" }],
    ["not a record", "red"],
  ])("no background for %s", (_, value) => {
    expect(checkItemBackground(value)).toEqual({ bg: null, dropped: true });
  });

  it("keeps the keys of an item background with plain values and drops the rest", () => {
    const out = checkItemBackground({
      bgKind: "video",
      video: OWN,
      videoPoster: "https://images.example/still.jpg",
      gradient: "url(https://x.example/a.png)",
      image: "https://x.example/b.png",
      bgId: "waves",
      bgFile: "../escape",
      overlay: 0.4,
      title: "Waves",
    });
    expect(out).toEqual({ bg: { bgKind: "video", video: OWN, bgId: "waves", overlay: 0.4, title: "Waves" }, dropped: true });
    expect(checkItemBackground({ bgKind: "image", image: OWN, overlay: 0.3 })).toEqual({
      bg: { bgKind: "image", image: OWN, overlay: 0.3 },
      dropped: false,
    });
  });
});

describe("checkServiceItem", () => {
  it("leaves out an item of no known kind or without a title", () => {
    expect(checkServiceItem({ id: "a", kind: "script", title: "x" }).item).toBeNull();
    expect(checkServiceItem({ id: "a", kind: "text" }).item).toBeNull();
  });
  it("keeps an item, dropping fields of the wrong type and an outside background", () => {
    const { item, dropped } = checkServiceItem({ id: "a", kind: "text", title: "Notice", body: 7, bgLoop: "no", bg: { bgKind: "image", image: "https://x.example/p.png" } });
    expect(item).toEqual({ id: "a", kind: "text", title: "Notice" });
    expect(dropped).toBe(true);
  });
});
