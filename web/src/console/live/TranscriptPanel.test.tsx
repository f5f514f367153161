import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { TranscriptPanel, type TranscriptPanelProps } from "./TranscriptPanel";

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

type Lists = TranscriptPanelProps["pipeline"];
const noSegment = { seg: -1, text: "", labels: new Set<string>(), fired: [], out: new Set<string>() };
const lists = (p: Partial<Lists>): Lists => ({ processed: [], raw: [], engine: "", segment: noSegment, ...p });

function draw(pipeline: Lists, tick = 0) {
  act(() => root.render(<TranscriptPanel pipeline={pipeline} tick={tick} />));
}
const list = () => host.querySelector<HTMLElement>("[data-testid=transcript-list]")!;
const engine = () => host.querySelector<HTMLElement>("[data-testid=engine-line]")!.textContent;
const toggle = (name: string) =>
  [...host.querySelectorAll<HTMLButtonElement>("[role=radio]")].find((b) => b.textContent === name)!;
const choose = (name: string) => act(() => toggle(name).click());

describe("TranscriptPanel", () => {
  it("starts on Processed with the empty texts of both views and a blank engine line", () => {
    draw(lists({}));
    expect(toggle("Processed").getAttribute("aria-checked")).toBe("true");
    expect(list().textContent).toBe("Speech appears here as it is heard.");
    expect(engine()).toBe("\u00a0");
    choose("Raw");
    expect(list().textContent).toBe("The unfiltered speech model output appears here.");
    // Choosing the active view again keeps it.
    choose("Raw");
    expect(toggle("Raw").getAttribute("aria-checked")).toBe("true");
  });

  it("shows the newest 40 entries, highlights those with labels and badges each label, then the open segment", () => {
    const processed = Array.from({ length: 45 }, (_, i) => ({ text: `line ${i}`, labels: [] as string[] }));
    processed[44] = { text: "For God so loved", labels: ["John 3:16", "John 3:17"] };
    draw(
      lists({
        processed,
        engine: "native 90 ms · For God so loved",
        segment: { ...noSegment, seg: 3, text: "and the world" },
      }),
    );
    const items = [...list().querySelectorAll("li")];
    expect(items).toHaveLength(41);
    expect(items[0].textContent).toBe("line 5");
    expect(items[0].className).not.toContain("bg-accent");
    expect(items[39].className).toContain("bg-accent");
    expect([...items[39].querySelectorAll("span")].map((s) => s.textContent)).toEqual(["John 3:16", "John 3:17"]);
    expect(items[40].textContent).toBe("and the world…");
    expect(items[40].className).toContain("italic");
    expect(engine()).toBe("native 90 ms · For God so loved");
  });

  it("an open segment without text shows neither the empty text nor a line", () => {
    draw(lists({ segment: { ...noSegment, seg: 2 } }));
    expect(list().textContent).toBe("");
  });

  it("shows the newest 60 raw texts, filler faded", () => {
    const raw = Array.from({ length: 62 }, (_, i) => `raw line ${i}`);
    raw[60] = "Thank you.";
    draw(lists({ raw }));
    choose("Raw");
    const items = [...list().querySelectorAll("li")];
    expect(items).toHaveLength(60);
    expect(items[0].textContent).toBe("raw line 2");
    expect(items.filter((li) => li.className.includes("opacity-40")).map((li) => li.textContent)).toEqual(["Thank you."]);
  });

  it("reads the lists again when the refresh tick changes", () => {
    const processed = [{ text: "first line", labels: [] }];
    const pipeline = lists({ processed });
    draw(pipeline, 1);
    processed.push({ text: "second line", labels: [] });
    draw(pipeline, 2);
    expect(list().querySelectorAll("li")).toHaveLength(2);
  });
});
