import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { defaultLook, type Theme } from "./look";
import type { Slide } from "./slide";
import { SlideView, type SlideViewProps } from "./SlideView";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;
beforeEach(() => {
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

function draw(props: SlideViewProps) {
  act(() => root.render(<SlideView {...props} />));
  return host;
}
const slide = (kind: string, title = "", body = "", sub = ""): Slide => ({ kind, title, body, sub });
const q = (sel: string) => host.querySelector<HTMLElement>(sel);

describe("SlideView", () => {
  it.each<[string, SlideViewProps, string, string]>([
    ["nothing on screen", {}, "slide idle", "Kelvara"],
    ["the console's idle text", { idle: "Nothing on screen" }, "slide idle", "Nothing on screen"],
    ["blank", { slide: slide("blank", "t", "b", "s") }, "slide idle", ""],
    ["a verse", { slide: slide("verse", "John 3:16", "For God so loved", "KJV") }, "slide verse", "For God so lovedJohn 3:16 · KJV"],
    ["an unknown kind drawn as a verse", { slide: slide("hymn", "A", "B", "") }, "slide verse", "BA · "],
    ["text without heading or footer", { slide: slide("text", "", "Welcome") }, "slide text", "Welcome"],
    ["logo", { slide: slide("logo", "t", "b", "s"), theme: { ...defaultLook(), churchName: "   " } }, "slide logo", "VELMOR CHURCH"],
  ])("%s", (_name, props, cls, text) => {
    draw(props);
    const box = host.firstElementChild as HTMLElement;
    expect(box.className).toBe(cls);
    // Corner text (the default church name) is not part of the content.
    const content = [...box.children].filter((c) => !c.classList.contains("corner"));
    expect(content.map((c) => c.textContent).join("")).toBe(text);
  });

  it("shows slide texts as text, never as markup", () => {
    const evil = '<img src=x onerror="alert(1)"><b>bold</b>';
    draw({ slide: slide("text", evil, evil, evil) });
    expect(host.querySelector("img, b")).toBeNull();
    expect(q(".textbody")!.textContent).toBe(evil);
    draw({ slide: slide("summary", evil, JSON.stringify({ points: [{ text: evil, verses: [evil] }] }), evil) });
    expect(host.querySelector("img, b")).toBeNull();
    expect(q(".pointtext")!.textContent).toBe(evil);
  });

  it("picks the size class from the body length", () => {
    draw({ slide: slide("verse", "A", "x".repeat(89), "") });
    expect(q(".vtxt")!.className).toBe("vtxt xl");
    draw({ slide: slide("text", "", "x".repeat(200), "") });
    expect(q(".textbody")!.className).toBe("textbody md");
  });

  it("draws a summary's points with density and verse labels, and keeps an empty title line", () => {
    const body = JSON.stringify({ points: [{ text: "Grace", verses: ["Eph 2:8"] }, { text: "Faith" }] });
    draw({ slide: slide("summary", "", body, "") });
    expect((host.firstElementChild as HTMLElement).className).toBe("slide summary compact");
    expect(q(".sumtitle")).not.toBeNull();
    expect(q(".sumsub")).not.toBeNull();
    expect([...host.querySelectorAll(".pointtext")].map((e) => e.textContent)).toEqual(["Grace", "Faith"]);
    expect([...host.querySelectorAll(".subbullets li")].map((e) => e.textContent)).toEqual(["Eph 2:8"]);
  });

  it("draws a plain summary body as bullet lines without a density class", () => {
    draw({ slide: slide("summary", "T", "one\n\n two ", "live") });
    expect((host.firstElementChild as HTMLElement).className).toBe("slide summary");
    expect([...host.querySelectorAll(".bullets li")].map((e) => e.textContent)).toEqual(["one", " two "]);
  });

  it("draws the church name at the top right unless the look has its own corners", () => {
    const verse = slide("verse", "John 3:16", "For God", "KJV");
    draw({ slide: verse });
    expect(q(".corner-tr")!.textContent).toBe("VELMOR CHURCH");
    draw({ slide: verse, theme: { ...defaultLook(), churchName: "Grace", corners: {} } });
    expect(q(".corner")).toBeNull();
    draw({ slide: slide("logo"), theme: { ...defaultLook(), churchName: "Grace" } });
    expect(q(".corner")).toBeNull();
  });

  it("applies the look's colours, lettering and scale as style values", () => {
    const theme: Theme = {
      ...defaultLook(),
      font: "sans",
      textColor: "#ffffff",
      accent: "#ff0000",
      textScale: 1.5,
      bgKind: "image",
      image: 'asset://bg.jpg"); color: red',
      overlay: 0.3,
    };
    draw({ slide: slide("verse", "John 3:16", "For God", "KJV"), theme });
    const box = host.firstElementChild as HTMLElement;
    expect(box.style.getPropertyValue("--ts")).toBe("1.5");
    expect(box.style.color).toBe("");
    expect(q(".vtxt")!.className).toBe("vtxt xl sans");
    expect(q(".vtxt")!.style.color).toBe("rgb(255, 255, 255)");
    expect(q(".vref")!.className).toBe("vref");
    expect(q(".vref")!.style.color).toBe("rgb(255, 0, 0)");
    expect(q(".bglayer")!.style.background).toContain("rgba(5, 8, 14, 0.3)");
  });

  it("shows a video slide's frame at 2 s without playing in a still view", () => {
    draw({ slide: slide("video", "", "asset://clip.mp4", ""), still: true });
    const v = host.querySelector("video")!;
    expect(v.getAttribute("src")).toBe("asset://clip.mp4#t=2");
    expect(v.getAttribute("preload")).toBe("metadata");
  });
});

describe("SlideView with hostile content", () => {
  const markup = '<img src=x onerror="alert(1)"><script>alert(2)</script><b>b</b>';

  it.each<[string, Slide, Partial<Theme>]>([
    ["a verse", slide("verse", markup, markup, markup), {}],
    ["plain summary lines", slide("summary", markup, `${markup}\n${markup}`, markup), {}],
    ["a summary that is not an object", slide("summary", markup, JSON.stringify([markup]), markup), {}],
    ["the church name on the logo", slide("logo"), { churchName: markup }],
    ["a corner text", slide("verse", "A", "B", "C"), { corners: { tl: { kind: "text", text: markup } } }],
    ["an item's title", slide("text", markup, markup, markup), { title: markup } as Partial<Theme>],
  ])("draws %s as text", (_name, s, look) => {
    draw({ slide: s, theme: { ...defaultLook(), ...look } });
    expect(host.querySelector("img, script, b")).toBeNull();
    expect(host.textContent).toContain(markup);
  });

  it("passes look values to CSS as values of their own properties", () => {
    const theme = {
      ...defaultLook(),
      gradient: "red; position: fixed; top: 0",
      textColor: "red; position: fixed",
      accent: "#fff} .vtxt { display: none",
      textScale: "2); position: fixed; --x: (1" as unknown as number,
      overlay: "0.3); position: fixed; (" as unknown as number,
      bgKind: "image" as const,
      image: 'x.jpg"); position: fixed; background: url("y.jpg',
      logoImage: 'x" onerror="alert(1)',
    } satisfies Theme;
    for (const s of [slide("verse", "A", "B", "C"), slide("logo"), slide("summary", "T", "a\nb", "")]) {
      draw({ slide: s, theme });
      for (const el of host.querySelectorAll<HTMLElement>("*")) {
        expect(el.style.position).toBe("");
        expect(el.style.display).toBe("");
        expect(el.getAttribute("onerror")).toBeNull();
      }
      const box = host.firstElementChild as HTMLElement;
      // A text scale that is not a number counts as 1.
      expect(box.style.getPropertyValue("--ts")).toBe("1");
      expect(box.getAttribute("style")).not.toMatch(/(^|;)\s*(position|display|top)\s*:/);
    }
    // A logo picture's address is an attribute value, never markup.
    expect(host.ownerDocument.querySelectorAll("[onerror]")).toHaveLength(0);
  });

  it("ignores a dimming value that is not a number", () => {
    draw({
      slide: slide("verse", "A", "B", "C"),
      theme: { ...defaultLook(), bgKind: "image", image: "a.jpg", overlay: "0.5" as unknown as number },
    });
    expect(host.querySelector(".bglayer")).toBeNull();
  });
});

describe("SlideView edge cases", () => {
  it("shows black with the dimming layer for a still own motion background", () => {
    draw({ slide: slide("verse", "A", "B", ""), theme: { ...defaultLook(), bgKind: "video", video: "v.mp4", overlay: 0.45 }, still: true });
    const box = host.firstElementChild as HTMLElement;
    expect(box.style.background).toMatch(/^(#000|rgb\(0, 0, 0\))/);
    expect(host.querySelector("video, img")).toBeNull();
    expect(q(".bglayer")!.style.background).toContain("rgba(5, 8, 14, 0.45)");
  });

  it("shows the poster, not the motion, in a still view of stock motion", () => {
    draw({
      slide: slide("text", "", "Welcome", ""),
      theme: { ...defaultLook(), bgKind: "video", video: "v.mp4", videoPoster: "p.jpg", overlay: 0 },
      still: true,
    });
    expect(host.querySelector("video")).toBeNull();
    expect(q(".bgposter")!.getAttribute("src")).toBe("p.jpg");
    expect(host.querySelectorAll(".bglayer")).toHaveLength(1);
  });

  it("keeps the gradient and the dimming layer for a picture look without a picture", () => {
    draw({ slide: slide("verse", "A", "B", ""), theme: { ...defaultLook(), bgKind: "image", image: "", gradient: "linear-gradient(red, blue)" } });
    const box = host.firstElementChild as HTMLElement;
    expect(box.style.background).toContain("linear-gradient");
    expect(host.querySelectorAll(".bglayer")).toHaveLength(1);
  });

  it("draws a text slide's footer only when it has one, and the heading only when not empty", () => {
    draw({ slide: slide("text", "Notices", "Line one\nLine two", "Welcome") });
    expect(q(".texttitle")!.textContent).toBe("Notices");
    expect(q(".textsub")!.textContent).toBe("Welcome");
    expect(q(".textbody")!.textContent).toBe("Line one\nLine two");
    draw({ slide: slide("text", "", "Body", "") });
    expect(q(".texttitle")).toBeNull();
    expect(q(".textsub")).toBeNull();
  });

  it("shows the logo picture with the church name as its alternative text", () => {
    draw({ slide: slide("logo"), theme: { ...defaultLook(), churchName: " Grace ", logoImage: "data:image/png;base64,AA==" } });
    const img = q("img.logoimage")!;
    expect(img.getAttribute("alt")).toBe("Grace");
    expect(q(".logoname")).toBeNull();
  });

  it("changes only the body texts to the base font for sans lettering", () => {
    const theme = { ...defaultLook(), font: "sans" as const };
    draw({ slide: slide("summary", "T", JSON.stringify({ points: [{ text: "p", verses: ["John 1:1"] }] }), "live"), theme });
    expect(q(".pointtext")!.classList.contains("sans")).toBe(true);
    expect(q(".sumtitle")!.classList.contains("sans")).toBe(false);
    expect(q(".subbullets li")!.classList.contains("sans")).toBe(false);
    draw({ slide: slide("summary", "T", "a line", "live"), theme });
    expect(q(".bullets li")!.classList.contains("sans")).toBe(true);
    draw({ slide: slide("verse", "A", "B", "C"), theme });
    expect(q(".vtxt")!.classList.contains("sans")).toBe(true);
    expect(q(".vref")!.classList.contains("sans")).toBe(false);
    expect(q(".cornertext")!.classList.contains("sans")).toBe(false);
  });
});
