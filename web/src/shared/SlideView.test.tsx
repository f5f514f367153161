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
