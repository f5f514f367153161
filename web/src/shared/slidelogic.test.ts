import { describe, expect, it } from "vitest";
import { defaultLook, type Theme } from "./look";
import {
  backgroundLayers,
  cornerDrawing,
  createAutoplayRetry,
  cssUrl,
  parseSummaryBody,
  resolveCorners,
  slideBackgroundStyle,
  summaryDensity,
  summaryLines,
  syncAction,
  textSizeClass,
  type SummaryPoint,
} from "./slidelogic";

describe("textSizeClass", () => {
  it.each([
    [0, "xl"],
    [89, "xl"],
    [90, "lg"],
    [199, "lg"],
    [200, "md"],
    [5000, "md"],
  ])("%d characters → %s", (n, want) => {
    expect(textSizeClass("a".repeat(n))).toBe(want);
  });

  it("counts UTF-16 units, so a character outside the basic plane counts twice", () => {
    expect(textSizeClass("𝄞".repeat(45))).toBe("lg");
  });
});

describe("summaryDensity", () => {
  const point = (len: number, verses = 0): SummaryPoint => ({
    text: "a".repeat(len),
    verses: Array.from({ length: verses }, (_, i) => `John 3:${i + 1}`),
  });
  it.each<[string, SummaryPoint[], string]>([
    ["2 points of weight 199", [point(100), point(99)], "compact"],
    ["2 points of weight 200", [point(100), point(100)], "mid"],
    ["verses add 9 each: 181 + 2 × 9 = 199", [point(90, 2), point(91)], "compact"],
    ["verses add 9 each: 182 + 2 × 9 = 200", [point(91, 2), point(91)], "mid"],
    ["3 points of weight 419", [point(140), point(140), point(139)], "mid"],
    ["3 points of weight 420", [point(140), point(140), point(140)], "dense"],
    ["4 short points", [point(1), point(1), point(1), point(1)], "dense"],
    ["1 long point", [point(500)], "dense"],
    ["no points", [], "compact"],
  ])("%s → %s", (_name, points, want) => {
    expect(summaryDensity({ points })).toBe(want);
  });
});

describe("parseSummaryBody", () => {
  it.each<[string, string, unknown]>([
    ["points with verses", '{"points":[{"text":"Grace","verses":["John 3:16"]}]}', { points: [{ text: "Grace", verses: ["John 3:16"] }] }],
    ["a point without verses", '{"points":[{"text":"Grace"}]}', { points: [{ text: "Grace" }] }],
    ["odd point values", '{"points":[null,{"text":5,"verses":[7]}]}', { points: [{ text: "" }, { text: "5", verses: ["7"] }] }],
    ["plain lines", "First\nSecond", null],
    ["JSON without points", '{"title":"x"}', null],
    ["points that are not a list", '{"points":"x"}', null],
    ["a JSON list", "[1,2]", null],
    ["JSON null", "null", null],
  ])("%s", (_name, body, want) => {
    expect(parseSummaryBody(body)).toEqual(want);
  });

  it("drops blank lines and keeps the others as written", () => {
    expect(summaryLines("  one\n\n   \n two  \n")).toEqual(["  one", " two  "]);
  });
});

describe("corners", () => {
  it.each<[string, Partial<Theme> | null | undefined, unknown]>([
    ["no theme", undefined, { tr: { kind: "text", text: "VELMOR CHURCH" } }],
    ["a name of spaces", { churchName: "   " }, { tr: { kind: "text", text: "VELMOR CHURCH" } }],
    ["a name", { churchName: " Grace " }, { tr: { kind: "text", text: "Grace" } }],
    ["an empty set: no corners", { churchName: "Grace", corners: {} }, {}],
    ["null corners count as absent", { churchName: "Grace", corners: null as unknown as undefined }, { tr: { kind: "text", text: "Grace" } }],
    ["the theme's own", { corners: { bl: { kind: "image", image: "data:x" } } }, { bl: { kind: "image", image: "data:x" } }],
  ])("%s", (_name, theme, want) => {
    expect(resolveCorners(theme)).toEqual(want);
  });

  it.each<[string, Parameters<typeof cornerDrawing>[0], unknown]>([
    ["absent", undefined, null],
    ["none", { kind: "none", text: "x" }, null],
    ["image without a picture", { kind: "image", image: "" }, null],
    ["blank text", { kind: "text", text: "  " }, null],
    ["image, default size", { kind: "image", image: "data:x" }, { kind: "image", image: "data:x", heightCqh: 9 }],
    ["text, own size", { kind: "text", text: "Live", size: 150 }, { kind: "text", text: "Live", sizePercent: 150 }],
    ["text, default size", { kind: "text", text: "Live" }, { kind: "text", text: "Live", sizePercent: 100 }],
  ])("%s", (_name, corner, want) => {
    expect(cornerDrawing(corner)).toEqual(want);
  });
});

describe("backgrounds", () => {
  const look = defaultLook();
  it.each<[string, Theme | undefined, Record<string, string>]>([
    ["no theme: the style sheet's default", undefined, {}],
    ["gradient", { ...look, textScale: 1.5 }, { "--ts": "1.5", background: look.gradient }],
    [
      "picture",
      { ...look, bgKind: "image", image: "asset://localhost/bg.jpg" },
      { "--ts": "1", backgroundImage: 'url("asset://localhost/bg.jpg")', backgroundSize: "cover", backgroundPosition: "center" },
    ],
    ["picture kind without a picture", { ...look, bgKind: "image", image: "" }, { "--ts": "1", background: look.gradient }],
    ["motion", { ...look, bgKind: "video", video: "asset://v.mp4" }, { "--ts": "1", background: "#000" }],
  ])("%s", (_name, theme, want) => {
    expect(slideBackgroundStyle(theme)).toEqual(want);
  });

  it("keeps an address with quotes inside its url() value", () => {
    expect(cssUrl('a") ; background:red; ("\\')).toBe('url("a\\22 ) ; background:red; (\\22 \\5c ")');
  });

  it.each<[string, Partial<Theme>, boolean, unknown]>([
    ["gradient: no layers", {}, false, {}],
    ["picture: dimming only", { bgKind: "image", image: "x", overlay: 0.3 }, false, { overlay: 0.3 }],
    ["picture kind without picture still dims", { bgKind: "image", image: "" }, false, { overlay: 0.45 }],
    ["moving motion background", { bgKind: "video", video: "v.mp4" }, false, { loopVideo: "v.mp4", overlay: 0.45 }],
    ["still with a poster", { bgKind: "video", video: "v.mp4", videoPoster: "p.jpg" }, true, { poster: "p.jpg", overlay: 0.45 }],
    ["still own video: black with dimming", { bgKind: "video", video: "v.mp4" }, true, { overlay: 0.45 }],
    ["no dimming at 0", { bgKind: "video", video: "v.mp4", overlay: 0 }, false, { loopVideo: "v.mp4" }],
  ])("%s", (_name, fields, still, want) => {
    expect(backgroundLayers({ ...look, ...fields }, still)).toEqual(want);
  });
});

describe("syncAction", () => {
  const src = "asset://clip.mp4";
  it.each<[string, { time: number; paused: boolean }, { t: number; playing: boolean; src?: string }, unknown]>([
    ["0.30 s behind a playing console", { time: 10, paused: false }, { t: 10.3, playing: true }, { rate: 1.04 }],
    ["0.30 s ahead", { time: 10.3, paused: false }, { t: 10, playing: true }, { rate: 0.96 }],
    ["0.03 s off", { time: 10.03, paused: false }, { t: 10, playing: true }, { rate: 1 }],
    ["0.36 s off: jump", { time: 10, paused: false }, { t: 10.36, playing: true }, { seek: 10.36, rate: 1 }],
    ["exactly 0.35 s ahead: no jump yet", { time: 0.35, paused: false }, { t: 0, playing: true }, { rate: 0.96 }],
    ["exactly 0.04 s behind: still nudged", { time: 0, paused: false }, { t: 0.04, playing: true }, { rate: 1.04 }],
    ["console paused and moved by 5 s", { time: 10, paused: false }, { t: 15, playing: false }, { pause: true, seek: 15, rate: 1 }],
    ["console paused nearby: no rate change", { time: 10, paused: true }, { t: 10.1, playing: false }, {}],
    ["console playing, projector paused", { time: 10, paused: true }, { t: 10, playing: true }, { play: true, rate: 1 }],
    ["another video's message", { time: 0, paused: true }, { t: 50, playing: true, src: "asset://old.mp4" }, null],
  ])("%s", (_name, own, msg, want) => {
    expect(syncAction({ src, ...own }, { src, ...msg })).toEqual(want);
  });
});

describe("createAutoplayRetry", () => {
  it("asks at most once a second", () => {
    let now = 0;
    const asked: number[] = [];
    const retry = createAutoplayRetry(() => now, () => asked.push(now));
    for (now = 0; now <= 2500; now += 100) retry();
    expect(asked).toEqual([0, 1000, 2000]);
  });
});
