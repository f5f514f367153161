import { describe, expect, it } from "vitest";
import { defaultLook, type Theme } from "../../shared/look";
import type { UserBackground } from "../../shared/types";
import {
  addedStatus,
  createLookStore,
  downscaleSize,
  firstPickerTab,
  newBackgrounds,
  parseManifest,
  pickOwn,
  pickStock,
  posterUrl,
  thumbnailUrl,
  withCorner,
  type StockBackground,
} from "./look";

const photo: StockBackground = {
  id: "pexels-photo-1",
  kind: "image",
  title: "Hills",
  creator: "Ana",
  creatorUrl: "https://stock.example/@ana",
  sourceUrl: "https://stock.example/photo/hills-1/",
  downloadUrl: "https://img.example/photos/1/hills.jpeg?auto=compress&cs=tinysrgb&w=1920&h=1080&fit=crop",
  license: "Pexels License",
  licenseUrl: "https://stock.example/license/",
};
const clip: StockBackground = {
  ...photo,
  id: "pexels-video-2",
  kind: "video",
  downloadUrl: "https://vid.example/video-files/2/waves.mp4",
  thumbUrl: "https://img.example/videos/2/waves.jpeg?auto=compress&cs=tinysrgb&w=400",
};
const look = (fields: Partial<Theme> = {}): Theme => ({ ...defaultLook(), ...fields });

describe("stock addresses", () => {
  it.each([
    ["query w and h become 400×225", photo, "https://img.example/photos/1/hills.jpeg?auto=compress&cs=tinysrgb&w=400&h=225&fit=crop"],
    ["the own thumbnail wins", clip, clip.thumbUrl],
    ["w= in the path is not a parameter", { downloadUrl: "https://x/ew=5/a.jpeg?w=10", thumbUrl: undefined }, "https://x/ew=5/a.jpeg?w=400"],
    ["a clip without its own thumbnail has none", { ...clip, thumbUrl: undefined }, ""],
  ])("thumbnailUrl: %s", (_name, entry, want) => {
    expect(thumbnailUrl(entry)).toBe(want);
  });

  it("the clip poster asks for 1280 wide even without an h parameter", () => {
    expect(posterUrl(clip)).toBe("https://img.example/videos/2/waves.jpeg?auto=compress&cs=tinysrgb&w=1280");
  });

  it("a clip without a thumbnail gets no poster", () => {
    expect(posterUrl({ ...clip, thumbUrl: undefined })).toBe("");
  });

  it("the manifest drops entries it cannot draw and reads a non-list as empty", () => {
    expect(parseManifest({ entries: [photo] })).toEqual([]);
    expect(parseManifest([photo, { ...photo, kind: "gif" }, { id: "x" }, clip]).map((e) => e.id)).toEqual([photo.id, clip.id]);
  });
});

describe("picking a background", () => {
  it.each([
    [0.2, 0.4],
    [0.6, 0.6],
  ])("a stock photo raises dimming %s to %s and keeps the video fields", (overlay, want) => {
    const next = pickStock(look({ overlay, video: "v.mp4", videoPoster: "p.jpg" }), photo, "asset://bg/1.jpg");
    expect(next).toMatchObject({ bgKind: "image", image: "asset://bg/1.jpg", video: "v.mp4", videoPoster: "p.jpg", overlay: want, bgId: photo.id, bgFile: "pexels-photo-1.jpg" });
  });

  it("a stock clip sets the video, a 1280 poster and an .mp4 file, keeping the picture", () => {
    const next = pickStock(look({ image: "old.jpg" }), clip, "asset://bg/2.mp4");
    expect(next).toMatchObject({ bgKind: "video", video: "asset://bg/2.mp4", image: "old.jpg", bgFile: "pexels-video-2.mp4" });
    expect(next.videoPoster).toContain("w=1280");
  });

  it("an own video removes the poster and the stock id and raises dimming to 0.35", () => {
    const own: UserBackground = { id: "u1", kind: "video", title: "Candles", file: "user-1.mp4", path: "/bg/user-1.mp4" };
    const next = pickOwn(look({ overlay: 0.2, bgId: "pexels-video-2", videoPoster: "p.jpg", image: "keep.jpg" }), own, "asset://u1");
    expect(next).toMatchObject({ bgKind: "video", video: "asset://u1", image: "keep.jpg", overlay: 0.35, bgFile: "user-1.mp4" });
    expect("videoPoster" in next || "bgId" in next).toBe(false);
  });

  it.each([
    [{ bgFile: "user-3.jpg", bgKind: "image" }, "my-image"],
    [{ bgFile: "user-3.mp4", bgKind: "video" }, "my-video"],
    [{ bgFile: "pexels-video-2.mp4", bgKind: "video" }, "video"],
    [{ bgKind: "gradient" }, "image"],
  ] as const)("the picker opens on the tab of %o", (theme, tab) => {
    expect(firstPickerTab(theme)).toBe(tab);
  });
});

describe("adding own backgrounds", () => {
  const bg = (id: string): UserBackground => ({ id, kind: "image", title: id, file: `${id}.jpg` });
  it("counts only the ids that were not there before", () => {
    const added = newBackgrounds([bg("a")], [bg("a"), bg("b"), bg("c")]);
    expect(added.map((b) => b.id)).toEqual(["b", "c"]);
    expect(newBackgrounds([bg("a")], [bg("a")])).toEqual([]);
  });
  it.each([
    [0, "Added 0 backgrounds. They are kept on this computer."],
    [1, "Added 1 background. They are kept on this computer."],
    [2, "Added 2 backgrounds. They are kept on this computer."],
  ])("status for %i", (n, text) => {
    expect(addedStatus(n)).toBe(text);
  });
});

describe("corners", () => {
  it("the first corner change freezes the default church-name corner", () => {
    const first = withCorner(look({ churchName: "Grace Hall" }), "tl", { kind: "text", text: "Welcome" });
    expect(first.corners).toEqual({ tr: { kind: "text", text: "Grace Hall" }, tl: { kind: "text", text: "Welcome" } });
    const renamed = withCorner({ ...first, churchName: "New Name" }, "bl", { kind: "none" });
    expect(renamed.corners?.tr).toEqual({ kind: "text", text: "Grace Hall" });
  });
});

describe("downscaleSize", () => {
  it.each([
    [2000, 1000, 800, 400],
    [1000, 3000, 267, 800],
    [300, 200, 300, 200],
    [801, 3, 800, 3],
  ])("%i×%i → %i×%i", (w, h, ww, wh) => {
    expect(downscaleSize(w, h)).toEqual({ width: ww, height: wh });
  });
});

describe("storing the look", () => {
  it("warns once when storing fails and again writes every change", () => {
    const results = [true, false, false, true, false];
    const written: number[] = [];
    let warnings = 0;
    const store = createLookStore(
      (t) => {
        written.push(t.overlay);
        return results.shift()!;
      },
      () => warnings++,
    );
    for (const overlay of [0.1, 0.2, 0.3, 0.4, 0.5]) store(look({ overlay }));
    expect(written).toEqual([0.1, 0.2, 0.3, 0.4, 0.5]);
    expect(warnings).toBe(1);
  });
});
