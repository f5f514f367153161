import { describe, expect, it } from "vitest";
import { defaultLook } from "../../shared/look";
import type { MediaItem, VerseHit } from "../../shared/types";
import type { CallFn } from "../seams";
import type { ServiceItem, Song } from "./library";
import {
  addMediaToService,
  NO_SERVICE_OPEN,
  backgroundButtonText,
  backgroundTitle,
  captureBackground,
  computeSlides,
  insertAfter,
  itemAudioAction,
  itemSlides,
  makeItem,
  mediaFields,
  mediaServiceItem,
  moveItemBy,
  moveItemTo,
  nextSlidePreview,
  referenceFields,
  restoreLivePosition,
  scriptureSlides,
  serviceName,
  stepTarget,
  type ItemSlide,
  type SlideSources,
} from "./service";

const slide = (label: string): ItemSlide => ({ kind: "text", title: "", body: label, sub: "", label });
const item = (id: string, kind: ServiceItem["kind"] = "text", extra: Partial<ServiceItem> = {}): ServiceItem => ({
  id,
  kind,
  title: id,
  ...extra,
});

// song (2 slides), audio (none), reading (2), sermon (none), logo (1)
const items = [item("song", "song"), item("audio", "audio"), item("read", "scripture"), item("sermon", "sermon"), item("logo", "logo")];
const slides = new Map<string, ItemSlide[]>([
  ["song", [slide("s1"), slide("s2")]],
  ["audio", []],
  ["read", [slide("r1"), slide("r2")]],
  ["sermon", []],
  ["logo", [slide("l1")]],
]);

describe("stepTarget", () => {
  it.each([
    ["no live position, forward: the selected item", null, "read", 1, { itemId: "read", idx: 0 }],
    ["no live position, back: the first item", null, null, -1, { itemId: "song", idx: 0 }],
    ["within an item", { itemId: "song", idx: 0 }, null, 1, { itemId: "song", idx: 1 }],
    ["rests on an item without slides", { itemId: "song", idx: 1 }, null, 1, { itemId: "audio", idx: 0 }],
    ["moves on from it", { itemId: "audio", idx: 0 }, null, 1, { itemId: "read", idx: 0 }],
    ["back enters the item before at its last slide", { itemId: "read", idx: 0 }, null, -1, { itemId: "audio", idx: 0 }],
    ["back from the audio item to the song's last slide", { itemId: "audio", idx: 0 }, null, -1, { itemId: "song", idx: 1 }],
    ["back onto a sermon", { itemId: "logo", idx: 0 }, null, -1, { itemId: "sermon", idx: 0 }],
    ["nothing past the end", { itemId: "logo", idx: 0 }, null, 1, null],
    ["nothing before the start", { itemId: "song", idx: 0 }, null, -1, null],
    ["a removed live item: forward enters the first item", { itemId: "gone", idx: 3 }, "read", 1, { itemId: "song", idx: 0 }],
    ["a removed live item: back does nothing", { itemId: "gone", idx: 3 }, null, -1, null],
  ] as const)("%s", (_, live, selected, step, expected) => {
    expect(stepTarget(items, slides, live, selected, step)).toEqual(expected);
  });
  it("does nothing in an empty service", () => {
    expect(stepTarget([], slides, null, null, 1)).toBeNull();
  });
});

describe("nextSlidePreview", () => {
  it.each([
    ["no live position: the selected item's first slide", null, "read", "r1"],
    ["no live position and an item without slides selected: the next with slides", null, "sermon", "l1"],
    ["the next slide of the live item", { itemId: "song", idx: 0 }, null, "s2"],
    ["skips items without slides", { itemId: "song", idx: 1 }, null, "r1"],
    ["from an item without slides", { itemId: "audio", idx: 0 }, null, "r1"],
    ["end of the service", { itemId: "logo", idx: 0 }, null, null],
  ] as const)("%s", (_, live, selected, label) => {
    expect(nextSlidePreview(items, slides, live, selected)?.label ?? null).toBe(label);
  });
});

describe("editing the item list", () => {
  const list = [item("a"), item("b"), item("c")];
  it("inserts after the selected item, or at the end", () => {
    expect(insertAfter(list, "a", item("n")).map((i) => i.id)).toEqual(["a", "n", "b", "c"]);
    expect(insertAfter(list, null, item("n")).map((i) => i.id)).toEqual(["a", "b", "c", "n"]);
  });
  it.each([
    ["down: after the target", "a", "c", ["b", "c", "a"]],
    ["up: before the target", "c", "a", ["c", "a", "b"]],
    ["onto itself", "b", "b", ["a", "b", "c"]],
  ])("moveItemTo %s", (_, from, to, expected) => {
    expect(moveItemTo(list, from, to).map((i) => i.id)).toEqual(expected);
  });
  it.each([
    ["b", -1, ["b", "a", "c"]],
    ["b", 1, ["a", "c", "b"]],
    ["a", -1, ["a", "b", "c"]],
    ["c", 1, ["a", "b", "c"]],
  ] as const)("moveItemBy %s %i", (id, step, expected) => {
    expect(moveItemBy(list, id, step).map((i) => i.id)).toEqual(expected);
  });
  it("new items take their kind's fields", () => {
    expect(makeItem("scripture", {}, "x")).toEqual({ id: "x", kind: "scripture", title: "Scripture reading", reference: "" });
    expect(makeItem("audio", {}, "x")).toEqual({ id: "x", kind: "audio", title: "Audio", bgLoop: false });
    expect(makeItem("song", { title: "Grace", songId: "s" }, "x")).toEqual({ id: "x", kind: "song", title: "Grace", songId: "s" });
  });
  it.each([
    ["the default title", "Scripture reading", "", { reference: "John 3", title: "John 3" }],
    ["an empty title", "", "John 3", { reference: "John 4", title: "John 4" }],
    ["a title equal to the old reference", "John 3", "John 3", { reference: "John 4", title: "John 4" }],
    ["a title of the operator's", "Gospel", "John 3", { reference: "John 4" }],
  ])("the reading's title follows the reference with %s", (_, title, reference, expected) => {
    const next = expected.reference;
    expect(referenceFields(item("r", "scripture", { title, reference }), next)).toEqual(expected);
  });
  it("a chosen media entry names an item still called by its kind", () => {
    const entry = { id: "m", title: "Intro clip" } as MediaItem;
    expect(mediaFields(item("v", "video", { title: "Video" }), entry)).toEqual({ mediaId: "m", title: "Intro clip" });
    expect(mediaFields(item("v", "video", { title: "Opening" }), entry)).toEqual({ mediaId: "m" });
  });
  it("names a new service by today's UTC date", () => {
    expect(serviceName(() => Date.UTC(2026, 0, 4, 23, 59))).toBe("Sunday service 2026-01-04");
  });
  it("the Media page adds to the end of the open service, or says none is open", () => {
    const entry = { id: "m1", kind: "video", title: "Intro" } as MediaItem;
    const doc = { version: 1 as const, songs: [], agendas: [{ id: "a", name: "Easter", date: "x", items: [item("p")] }], currentAgendaId: "a" };
    const out = addMediaToService(doc, entry);
    expect(out).toMatchObject({ message: "Added \u201cIntro\u201d to Easter." });
    expect("doc" in out && out.doc.agendas[0].items.map((i) => [i.kind, i.mediaId])).toEqual([["text", undefined], ["video", "m1"]]);
    expect(addMediaToService({ ...doc, currentAgendaId: "gone" }, entry)).toEqual({ error: NO_SERVICE_OPEN });
  });
  it("the Media page's item goes by a full id", () => {
    const made = mediaServiceItem({ id: "m1", kind: "audio", title: "Hum" } as MediaItem, () => Date.UTC(2026, 0, 1));
    expect(made).toMatchObject({ kind: "audio", title: "Hum", mediaId: "m1" });
    expect(made.id.length).toBeGreaterThanOrEqual(8);
  });
});

describe("restoreLivePosition", () => {
  const now = 1_800_000_000_000;
  it.each([
    ["fresh, same service", { itemId: "i", idx: 2, agendaId: "a", at: now - 1000 }, "a", { itemId: "i", idx: 2 }],
    ["another service", { itemId: "i", idx: 2, agendaId: "b", at: now }, "a", null],
    ["three hours old", { itemId: "i", idx: 2, agendaId: "a", at: now - 10_800_000 }, "a", null],
    ["nothing stored", null, "a", null],
    ["no service open", { itemId: "i", idx: 0, agendaId: "a", at: now }, null, null],
  ] as const)("%s", (_, stored, agendaId, expected) => {
    expect(restoreLivePosition(stored, agendaId, now)).toEqual(expected);
  });
});

describe("itemAudioAction", () => {
  const a1 = { id: "a1", kind: "audio" } as MediaItem;
  const media = [a1];
  it.each([
    ["an audio item loops only when asked", item("x", "audio", { mediaId: "a1" }), { play: a1, loop: false }],
    ["an audio item with loop on", item("x", "audio", { mediaId: "a1", bgLoop: true }), { play: a1, loop: true }],
    ["an audio item whose entry is gone", item("x", "audio", { mediaId: "zz" }), null],
    ["a video without background audio fades over 2 s", item("x", "video"), { fadeOut: 2 }],
    ["stop fades over 3 s", item("x", "text", { bgAudioId: "__stop" }), { fadeOut: 3 }],
    ["background audio loops unless told not to", item("x", "text", { bgAudioId: "a1" }), { play: a1, loop: true }],
    ["background audio once", item("x", "song", { bgAudioId: "a1", bgLoop: false }), { play: a1, loop: false }],
    ["no background audio keeps what plays", item("x", "text"), null],
  ])("%s", (_, it_, expected) => {
    expect(itemAudioAction(it_, media)).toEqual(expected);
  });
});

describe("an item's background", () => {
  it("captures picture and motion looks only", () => {
    expect(captureBackground({ ...defaultLook(), bgKind: "video", video: "v", bgId: "w", textColor: "#fff" })).toEqual({
      bgKind: "video",
      image: "",
      video: "v",
      bgId: "w",
      overlay: 0.45,
    });
    expect(captureBackground(defaultLook())).toBeNull();
  });
  it.each([
    ["Background: Sunrise by Jane Doe.", "Sunrise"],
    ["Background: Hills.", "Hills"],
    ["Background: Waves by A by B", "Waves"],
    ["Saved the look.", null],
  ])("%s", (status, title) => {
    expect(backgroundTitle(status)).toBe(title);
  });
  it("the button names the background", () => {
    expect(backgroundButtonText(undefined)).toBe("Background: the Look page's (default)");
    expect(backgroundButtonText({ bgKind: "video" })).toBe("Background: motion");
    expect(backgroundButtonText({ bgKind: "image", title: "Hills" })).toBe("Background: Hills");
  });
});

const verse = (v: number): VerseHit => ({
  label: `Psalm 23:${v}`,
  text: `verse ${v}`,
  reference: { book: 19, chapter: 23, verse: v, end_verse: null },
  translation: "KJV",
});

function fakeCall(answers: Record<string, (args: Record<string, unknown>) => unknown>) {
  const calls: { name: string; args: Record<string, unknown> }[] = [];
  const call = ((name: string, args: Record<string, unknown>) => {
    calls.push({ name, args });
    return Promise.resolve(answers[name]?.(args) ?? null);
  }) as unknown as CallFn;
  return { call, calls };
}

describe("scriptureSlides", () => {
  const deps = (call: CallFn) => ({ call, translation: () => "kjv", perSlide: () => 1 as const });

  it("a whole chapter: verse calls until one answers nothing", async () => {
    const { call, calls } = fakeCall({
      lookup: () => [{ ...verse(1), label: "Psalm 23", reference: { book: 19, chapter: 23, verse: null, end_verse: null } }],
      verse_at: (a) => ((a.verse as number) <= 6 ? verse(a.verse as number) : null),
    });
    const out = await scriptureSlides(deps(call), "Psalm 23", undefined, undefined);
    expect(calls.filter((c) => c.name === "verse_at").map((c) => c.args.verse)).toEqual([1, 2, 3, 4, 5, 6, 7]);
    expect(calls[0].args).toEqual({ input: "Psalm 23", translation: "kjv" });
    expect(out).toHaveLength(6);
    expect(out[0]).toEqual({ kind: "verse", title: "Psalm 23:1", body: "verse 1", sub: "KJV", label: "Psalm 23:1", hit: verse(1) });
  });

  it("a range is one call in the item's translation; a verse is the hit alone", async () => {
    const range = { ...verse(1), reference: { book: 19, chapter: 23, verse: 1, end_verse: 3 } };
    const { call, calls } = fakeCall({ lookup: () => [{ ...verse(0), reference: null }, range], verse_range: () => [verse(1), verse(2), verse(3)] });
    const out = await scriptureSlides(deps(call), "Psalm 23:1-3", "web", 2);
    expect(calls.map((c) => c.name)).toEqual(["lookup", "verse_range"]);
    expect(calls[1].args).toEqual({ book: 19, chapter: 23, from: 1, to: 3, translation: "web" });
    expect(out.map((s) => s.label)).toEqual(["Psalm 23:1-2", "Psalm 23:3"]);

    const single = fakeCall({ lookup: () => [verse(4)] });
    expect((await scriptureSlides(deps(single.call), "Psalm 23:4", undefined, undefined)).map((s) => s.body)).toEqual(["verse 4"]);
    expect(single.calls).toHaveLength(1);
  });

  it("stops a stale chapter early", async () => {
    let stale = false;
    const { call, calls } = fakeCall({
      lookup: () => [{ ...verse(1), reference: { book: 19, chapter: 119, verse: null, end_verse: null } }],
      verse_at: (a) => {
        if (a.verse === 3) stale = true;
        return verse(a.verse as number);
      },
    });
    expect(await scriptureSlides(deps(call), "Psalm 119", undefined, undefined, () => stale)).toEqual([]);
    expect(calls.filter((c) => c.name === "verse_at")).toHaveLength(3);
  });
});

describe("item slides", () => {
  const song: Song = { id: "s", title: "Grace", sections: [{ tag: "C", text: "sing" }], order: [] };
  const video = { id: "v", kind: "video", title: "Clip", path: "/m/clip.mp4" } as MediaItem;
  const sources = (scripture: SlideSources["scriptureSlides"] = () => Promise.resolve([])): SlideSources => ({
    songs: [song],
    media: [video],
    assetUrl: (p) => `asset:${p}`,
    scriptureSlides: scripture,
  });
  it.each([
    ["a song", item("i", "song", { songId: "s" }), [["text", "sing", "Grace", "Chorus"]]],
    ["a song not in the library", item("i", "song", { songId: "zz" }), []],
    ["a logo", item("i", "logo"), [["logo", "", "", "Logo"]]],
    ["a blackout", item("i", "blank"), [["blank", "", "", "Blackout"]]],
    ["a sermon", item("i", "sermon"), []],
    ["an audio item", item("i", "audio", { mediaId: "v" }), []],
    ["a video", item("i", "video", { mediaId: "v" }), [["video", "asset:/m/clip.mp4", "", "Video"]]],
    ["a video whose entry is gone", item("i", "video", { mediaId: "x" }), []],
    ["an empty reading", item("i", "scripture", { reference: " " }), []],
  ])("%s", async (_, it_, expected) => {
    const out = await itemSlides(it_, sources());
    expect(out.map((s) => [s.kind, s.body, s.sub, s.label])).toEqual(expected);
  });

  it("a reading passes its translation and verses per slide; a failed lookup gives none", async () => {
    const seen: unknown[] = [];
    await itemSlides(item("i", "scripture", { reference: "John 3", translation: "web", perSlide: "2" }), sources((...a) => {
      seen.push(a.slice(0, 3));
      return Promise.resolve([]);
    }));
    await itemSlides(item("i", "scripture", { reference: "John 3", perSlide: "9" }), sources((...a) => {
      seen.push(a.slice(0, 3));
      return Promise.resolve([]);
    }));
    expect(seen).toEqual([["John 3", "web", 2], ["John 3", undefined, "fit"]]);
    expect(await itemSlides(item("i", "scripture", { reference: "x" }), sources(() => Promise.reject(new Error("no"))))).toEqual([]);
  });

  it("a computation whose inputs changed is thrown away", async () => {
    let release!: () => void;
    let stale = false;
    const slow = () => new Promise<ItemSlide[]>((r) => (release = () => r([slide("v")])));
    const running = computeSlides([item("r", "scripture", { reference: "x" }), item("l", "logo")], sources(slow), () => stale);
    stale = true;
    release();
    expect(await running).toBeNull();
    const done = await computeSlides([item("l", "logo"), item("e", "sermon")], sources(), () => false);
    expect([...(done?.keys() ?? [])]).toEqual(["l", "e"]);
    expect(done?.get("e")).toEqual([]);
  });
});
