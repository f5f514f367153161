import { act, type ReactElement } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { TranslationInfo } from "../../shared/types";
import { ControlRow } from "./ControlRow";
import { DetectedVerses } from "./DetectedVerses";
import { fakeNative, JOHN, KJV, must, type FakeNative } from "./fixture";
import { FindVerse } from "./FindVerse";
import { createVerseQueue, type VerseQueue } from "./queue";
import { ShownRecently } from "./ShownRecently";
import { TranslationPicker } from "./TranslationPicker";
import type { PendingVerse } from "./types";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const info = (id: string, name: string, abbrev: string): TranslationInfo => ({
  id,
  name,
  abbrev,
  edition: "",
  copyright: "",
  bundled: false,
});

let host: HTMLDivElement;
let root: Root;
let native: FakeNative;
let queue: VerseQueue;
let current: () => ReactElement;

beforeEach(() => {
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  native = fakeNative();
  queue = createVerseQueue({
    call: native.call,
    now: () => 1_000_000,
    setStatus: () => {},
    scheduleRefresh: () => {},
    isListening: () => false,
    settings: () => ({ versesPerSlide: "fit", translationLabelMode: "abbrev" }),
    openSegment: () => ({ seg: -1, text: "" }),
    onScreenSlide: () => {},
    voice: { markNavigation: () => {} },
    notes: { noteVerseShown: () => {}, addNote: () => {}, forgetVerseNote: () => {} },
  });
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

// Draws the element; redraw() draws it again, as the console's refresh does.
function draw(make: () => ReactElement) {
  current = make;
  act(() => root.render(make()));
}
function redraw() {
  act(() => root.render(current()));
}
// Lets the fake native side answer, then redraws.
async function settle() {
  await act(async () => {
    await Promise.resolve();
    await Promise.resolve();
  });
  redraw();
}
const text = () => host.textContent ?? "";
const buttons = () => [...host.querySelectorAll("button")];
const click = (el: Element) => act(() => (el as HTMLElement).click());
const shown = () => native.named("show_verse").map((c) => (c.args.hit as { label: string }).label);

function item(id: number, v: number, kind: "ref" | "quote", fireAt = 0): PendingVerse {
  const hit = must(JOHN, 3, v);
  return { id, label: hit.label, hit, trigger: "", kind, fireAt, status: "pending" };
}

describe("DetectedVerses", () => {
  it.each<[string, boolean, string]>([
    ["without Hold", false, "Detected verses" + "Verses go straight to the screen. Quote matches wait here for a moment first."],
    ["with Hold", true, "Waiting for you · click or press Enter to show" + "HOLD" + "Verses the preacher names will wait here."],
  ])("an empty queue %s", (_name, hold, expected) => {
    queue.setHold(hold);
    draw(() => <DetectedVerses queue={queue} now={0} />);
    expect(text()).toBe(expected);
  });

  it("draws each item with its kind, bar and text; dashed while Hold is on", () => {
    queue.state.pending = [item(1, 16, "ref"), item(2, 17, "quote", 1_000_600)];
    draw(() => <DetectedVerses queue={queue} now={1_000_150} />);
    const [ref, quote] = buttons();
    expect(ref.title).toBe("Show now");
    expect(ref.textContent).toBe("John 3:16" + "reference" + must(JOHN, 3, 16).text);
    expect(quote.textContent).toBe("John 3:17" + "quote" + must(JOHN, 3, 17).text);
    const bars = [...host.querySelectorAll<HTMLElement>("[data-testid=bar]")].map((b) => b.style.width);
    expect(bars).toEqual(["100%", "25%"]);
    expect(ref.className).not.toContain("border-dashed");
    queue.setHold(true);
    redraw();
    expect(buttons()[0].className).toContain("border-dashed");
  });

  it("a click shows the item at once, Hold or not", async () => {
    queue.setHold(true);
    queue.enqueueReferences([must(JOHN, 3, 16), must(JOHN, 3, 17)], { text: "", labels: [] });
    draw(() => <DetectedVerses queue={queue} now={0} />);
    click(buttons()[1]);
    await settle();
    expect(shown()).toEqual(["John 3:17"]);
    expect(buttons().map((b) => b.textContent?.slice(0, 9))).toEqual(["John 3:16"]);
  });

  it("shows outside text as text", () => {
    const evil = '<img src=x onerror="alert(1)">';
    const p = item(1, 16, "ref");
    queue.state.pending = [{ ...p, label: evil, hit: { ...p.hit, text: evil } }];
    draw(() => <DetectedVerses queue={queue} now={0} />);
    expect(host.querySelector("img")).toBeNull();
    expect(text()).toContain(evil);
  });
});

describe("FindVerse", () => {
  it("lists what is typed, outlines the first, shows it on Enter and empties with the box", async () => {
    draw(() => <FindVerse queue={queue} autoFocus />);
    const input = host.querySelector("input")!;
    expect(input.placeholder).toBe("john 3 16 · psalm 91 1-2");
    expect(document.activeElement).toBe(input);
    type(input, "john 3 16");
    await settle();
    expect(input.value).toBe("john 3 16");
    const [first] = buttons();
    expect(first.textContent).toBe("John 3:16" + must(JOHN, 3, 16).text);
    expect(first.className).toContain("border-primary");
    act(() => {
      input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    });
    await settle();
    expect(shown()).toEqual(["John 3:16"]);
    expect(input.value).toBe("john 3 16");
    type(input, "");
    await settle();
    expect(buttons()).toEqual([]);
  });

  it("Enter without results does nothing", async () => {
    draw(() => <FindVerse queue={queue} />);
    const input = host.querySelector("input")!;
    type(input, "nothing here");
    await settle();
    act(() => {
      input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    });
    await settle();
    expect(native.named("show_verse")).toEqual([]);
  });
});

// Types into a controlled input the way a key press does.
function type(input: HTMLInputElement, value: string) {
  act(() => {
    // Past React's own tracking of the element's value.
    Reflect.set(HTMLInputElement.prototype, "value", value, input);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

describe("TranslationPicker", () => {
  it("names each translation, changes only the lookup translation, and opens the Bibles tab", () => {
    queue.setTranslations([info("kjv", KJV, "KJV"), info("web", "World English Bible", ""), info("asv", "ASV", "ASV")]);
    const open = vi.fn();
    draw(() => <TranslationPicker queue={queue} onOpenBibles={open} />);
    const select = host.querySelector("select")!;
    expect([...select.options].map((o) => [o.value, o.textContent])).toEqual([
      ["kjv", "KJV · King James Version"],
      ["web", "World English Bible"],
      ["asv", "ASV"],
    ]);
    expect(select.value).toBe("kjv");
    act(() => {
      select.value = "web";
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    expect(queue.state.currentTranslation).toBe("web");
    expect(select.value).toBe("web");
    expect(native.calls).toEqual([]);
    const importButton = host.querySelector<HTMLButtonElement>('button[title="Import a translation"]')!;
    click(importButton);
    expect(open).toHaveBeenCalledOnce();
  });
});

describe("ShownRecently", () => {
  it("invites while empty, then lists newest first and shows one again on a click", async () => {
    draw(() => <ShownRecently queue={queue} />);
    expect(text()).toBe("Shown recently" + "Verses shown appear here. Click to show again.");
    for (const v of [16, 17, 16]) await queue.presentVerse(must(JOHN, 3, v));
    redraw();
    expect(buttons().map((b) => b.textContent)).toEqual(["John 3:16", "John 3:17", "John 3:16"]);
    click(buttons()[1]);
    await settle();
    expect(shown()).toEqual(["John 3:16", "John 3:17", "John 3:16", "John 3:17"]);
  });
});

describe("ControlRow", () => {
  const labels = () => buttons().map((b) => [b.title, b.textContent, b.getAttribute("aria-pressed")]);

  it("draws each control active while its state is on, and calls the same operations as the keys", async () => {
    draw(() => <ControlRow queue={queue} />);
    expect(labels()).toEqual([
      ["B", "BlackoutB", "false"],
      ["L or Esc", "LogoL", "false"],
      ["H", "HoldH", "false"],
    ]);
    click(buttons()[0]);
    await settle();
    expect(queue.state.screenSlide?.kind).toBe("blank");
    expect(labels().map((l) => l[2])).toEqual(["true", "false", "true"]);
    expect(buttons()[2].textContent).toBe("HoldingH");
    click(buttons()[1]);
    await settle();
    expect(labels().map((l) => l[2])).toEqual(["false", "true", "true"]);
    click(buttons()[1]);
    await settle();
    expect(queue.state.screenSlide?.kind).toBe("logo");
    expect(labels().map((l) => l[2])).toEqual(["false", "true", "false"]);
    click(buttons()[2]);
    redraw();
    expect(queue.state.hold).toBe(true);
    expect(buttons()[2].textContent).toBe("HoldingH");
  });
});
