import { describe, expect, it } from "vitest";
import {
  churchNameOf,
  createLookSender,
  DEFAULT_GRADIENT,
  defaultLook,
  effectiveLook,
  readStoredLook,
  type Theme,
} from "./look";

describe("readStoredLook", () => {
  it.each<{ name: string; stored: unknown; want: Partial<Theme> }>([
    { name: "only the lettering stored", stored: { font: "sans" }, want: { font: "sans" } },
    { name: "nothing stored", stored: null, want: {} },
    { name: "not an object", stored: "garbage", want: {} },
    { name: "a list", stored: [1, 2], want: {} },
    { name: "null fields take their defaults", stored: { overlay: null, textColor: "#ffffff" }, want: { textColor: "#ffffff" } },
    { name: "stored corners replace the whole object", stored: { corners: { bl: { kind: "text", text: "x" } } }, want: { corners: { bl: { kind: "text", text: "x" } } } },
    { name: "an empty corners object is kept", stored: { corners: {} }, want: { corners: {} } },
  ])("$name", ({ stored, want }) => {
    expect(readStoredLook(stored)).toEqual({ ...defaultLook(), ...want });
  });

  it("has the default gradient and no other fields", () => {
    expect(defaultLook()).toEqual({
      bgKind: "gradient",
      gradient: DEFAULT_GRADIENT,
      image: "",
      overlay: 0.45,
      textColor: "#f3ecdc",
      accent: "#e9c465",
      font: "serif",
      textScale: 1,
    });
  });
});

describe("effectiveLook", () => {
  const base: Theme = {
    ...defaultLook(),
    font: "sans",
    textColor: "#ffffff",
    churchName: "Grace",
    corners: { tr: { kind: "text", text: "Grace" } },
  };

  it("lays a picture background over the base look", () => {
    const look = effectiveLook(base, { bgKind: "image", image: "asset://bg.jpg", overlay: 0.3, title: "Dawn" });
    expect(look).toEqual({ ...base, bgKind: "image", image: "asset://bg.jpg", overlay: 0.3 });
    expect(look).not.toHaveProperty("title");
  });

  it("gives the base look itself when no item background is live", () => {
    expect(effectiveLook(base, undefined)).toBe(base);
    expect(effectiveLook(base, null)).toBe(base);
  });

  it("keeps base values for fields the override leaves undefined", () => {
    const look = effectiveLook({ ...base, bgKind: "video", video: "asset://v.mp4" }, {
      bgKind: "image",
      image: "asset://p.jpg",
      video: undefined,
      overlay: undefined,
    });
    expect(look.video).toBe("asset://v.mp4");
    expect(look.overlay).toBe(0.45);
    expect(look.bgKind).toBe("image");
  });
});

describe("churchNameOf", () => {
  it.each([
    [undefined, "VELMOR CHURCH"],
    ["", "VELMOR CHURCH"],
    ["   ", "VELMOR CHURCH"],
    ["  Grace Chapel ", "Grace Chapel"],
  ])("%j → %s", (name, want) => {
    expect(churchNameOf({ churchName: name })).toBe(want);
  });
});

describe("createLookSender", () => {
  it("sends on change and when forced, not for an equal look", async () => {
    const sent: unknown[] = [];
    const send = createLookSender(async (event, payload) => {
      sent.push([event, payload]);
    });
    const a = defaultLook();
    await send(a);
    await send({ ...a });
    await send({ ...a, font: "sans" });
    await send({ ...a, font: "sans" }, true);
    expect(sent).toEqual([
      ["output-theme", a],
      ["output-theme", { ...a, font: "sans" }],
      ["output-theme", { ...a, font: "sans" }],
    ]);
  });
});
