import { act, useState } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { BookEntry } from "../../shared/types";
import type { CallFn } from "../seams";
import { books, GENESIS, JOHN, PSALMS } from "./books.fixture";
import { createStructureCache, type StructureCache } from "./reading";
import { ScripturePicker } from "./ScripturePicker";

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

// A structure cache over a fake command call that answers at once.
function cacheOf(structure: BookEntry[] = books()) {
  const asked: (string | null | undefined)[] = [];
  const call = (async (_name: string, args: { translation?: string | null }) => {
    asked.push(args.translation);
    return structure;
  }) as unknown as CallFn;
  return { cache: createStructureCache(call), asked };
}

// The picker as a host page uses it: the value lives outside and every
// change is recorded.
async function mount(initial: string, cache: StructureCache, translation: string | null = "kjv") {
  const changes: string[] = [];
  function Host() {
    const [value, setValue] = useState(initial);
    return (
      <ScripturePicker
        value={value}
        translation={translation}
        structure={cache}
        onChange={(v) => {
          changes.push(v);
          setValue(v);
        }}
      />
    );
  }
  await act(async () => root.render(<Host />));
  return changes;
}

const q = (sel: string) => host.querySelector<HTMLElement>(sel)!;
const book = (i: number) => q(`[data-book="${i}"]`);
const chapter = (n: number) => q(`[data-chapter="${n}"]`);
const verseButton = (n: number) => q(`[data-verse="${n}"]`);
const pressed = (attr: string) =>
  [...host.querySelectorAll<HTMLElement>(`[${attr}][aria-pressed="true"]`)].map((el) => Number(el.getAttribute(attr)));

// jsdom has no PointerEvent; React reads the same fields from a MouseEvent.
function pointer(target: EventTarget, type: string, init: MouseEventInit = {}) {
  act(() => {
    target.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, button: 0, ...init }));
  });
}
const press = (v: number, init: MouseEventInit = {}) => pointer(verseButton(v), "pointerdown", init);
// Entering a button from outside the page: React reports it as an enter.
const enter = (v: number) => pointer(verseButton(v), "pointerover", { relatedTarget: null });
const release = () => pointer(window, "pointerup");

// Drawing Psalms (150 chapters) in jsdom is slow on a busy machine.
describe("ScripturePicker", { timeout: 30_000 }, () => {
  it("draws the two testaments, the chapters and the verses of the value", async () => {
    const { cache } = cacheOf();
    await mount("John 3:16-18", cache);
    const groups = [...host.querySelectorAll("section")];
    expect(groups.map((g) => g.querySelector("h3")!.textContent)).toEqual(["Old Testament", "New Testament"]);
    expect(groups.map((g) => g.querySelectorAll("button").length)).toEqual([39, 27]);
    expect(groups[1].querySelector("button")!.textContent).toBe("Matt");
    expect(book(JOHN).textContent).toBe("John");
    expect(book(PSALMS).textContent).toBe("Ps");
    expect(pressed("data-book")).toEqual([JOHN]);
    expect(host.querySelectorAll("[data-chapter]")).toHaveLength(21);
    expect(pressed("data-chapter")).toEqual([3]);
    expect(host.querySelectorAll("[data-verse]")).toHaveLength(36);
    expect(pressed("data-verse")).toEqual([16, 17, 18]);
    expect(q("input").getAttribute("placeholder")).toBe("…or type it, e.g. John 3:16-18 or Psalm 23");
  });

  it.each<[string, number | null, number | null, number[], string]>([
    ["psalm 23", PSALMS, 23, [], ""],
    ["john 3:16 - 18", JOHN, 3, [16, 17, 18], ""],
    ["John 3:16", JOHN, 3, [16], ""],
    ["John 30", JOHN, 30, [], "Pick a chapter."],
    ["Jn 3:16", null, null, [], "Pick a book."],
    ["", null, null, [], "Pick a book."],
  ])("marks %j", async (value, b, c, verses, hint) => {
    const { cache } = cacheOf();
    await mount(value, cache);
    expect(pressed("data-book")).toEqual(b === null ? [] : [b]);
    expect(pressed("data-chapter")).toEqual(c === null || b === null ? [] : c <= 21 || b === PSALMS ? [c] : []);
    expect(pressed("data-verse")).toEqual(verses);
    if (hint) expect(host.textContent).toContain(hint);
    expect(q("input")).toHaveProperty("value", value);
  });

  it("chooses chapter 1 of a clicked book, and a whole clicked chapter", async () => {
    const { cache } = cacheOf();
    const changes = await mount("", cache);
    act(() => book(GENESIS).click());
    expect(changes).toEqual(["Genesis 1"]);
    act(() => chapter(3).click());
    act(() => book(PSALMS).click());
    act(() => chapter(119).click());
    expect(changes).toEqual(["Genesis 1", "Genesis 3", "Psalms 1", "Psalms 119"]);
    expect(host.querySelectorAll("[data-verse]")).toHaveLength(176);
  });

  it("shows a book without chapters disabled", async () => {
    const { cache } = cacheOf(books({ [GENESIS]: { chapters: [] } }));
    const changes = await mount("", cache);
    expect(book(GENESIS)).toHaveProperty("disabled", true);
    expect(book(GENESIS + 1)).toHaveProperty("disabled", false);
    act(() => book(GENESIS).click());
    expect(changes).toEqual([]);
  });

  it("chooses one verse for a press and release on it", async () => {
    const { cache } = cacheOf();
    const changes = await mount("John 3", cache);
    press(16);
    release();
    expect(changes).toEqual(["John 3:16"]);
  });

  it("chooses the range of a drag, whichever way it went, on release anywhere", async () => {
    const { cache } = cacheOf();
    const changes = await mount("John 3", cache);
    press(18);
    enter(17);
    enter(16);
    expect(pressed("data-verse")).toEqual([16, 17, 18]);
    expect(changes).toEqual([]);
    pointer(document.body, "pointerup");
    expect(changes).toEqual(["John 3:16-18"]);
    expect(pressed("data-verse")).toEqual([16, 17, 18]);
  });

  it("chooses one verse for a drag that ends where it began", async () => {
    const { cache } = cacheOf();
    const changes = await mount("John 3", cache);
    press(16);
    enter(18);
    enter(16);
    release();
    expect(changes).toEqual(["John 3:16"]);
  });

  it("extends from the chosen verse with Shift", async () => {
    const { cache } = cacheOf();
    const changes = await mount("John 3:16", cache);
    press(10, { shiftKey: true });
    release();
    expect(changes).toEqual(["John 3:10-16"]);
  });

  it("starts afresh with Shift when no verse is chosen", async () => {
    const { cache } = cacheOf();
    const changes = await mount("John 3", cache);
    press(10, { shiftKey: true });
    release();
    expect(changes).toEqual(["John 3:10"]);
  });

  it.each([
    ["a cancelled pointer", () => pointer(window, "pointercancel")],
    ["the window losing focus", () => act(() => void window.dispatchEvent(new Event("blur")))],
  ])("ends a drag without a choice on %s", async (_name, end) => {
    const { cache } = cacheOf();
    const changes = await mount("John 3:5", cache);
    press(16);
    enter(18);
    end();
    expect(pressed("data-verse")).toEqual([5]);
    release();
    enter(20);
    expect(changes).toEqual([]);
    expect(pressed("data-verse")).toEqual([5]);
  });

  it("chooses from the keyboard: a verse, and with Shift a range", async () => {
    const { cache } = cacheOf();
    const changes = await mount("John 3:16", cache);
    // A button pressed with a key clicks without a pointer (detail 0).
    act(() => void verseButton(12).dispatchEvent(new MouseEvent("click", { bubbles: true, detail: 0, shiftKey: true })));
    act(() => void verseButton(20).dispatchEvent(new MouseEvent("click", { bubbles: true, detail: 0 })));
    // A pointer's own click after a press is the drag's business.
    act(() => void verseButton(5).dispatchEvent(new MouseEvent("click", { bubbles: true, detail: 1 })));
    expect(changes).toEqual(["John 3:12-16", "John 3:20"]);
  });

  it("ignores other buttons than the main one", async () => {
    const { cache } = cacheOf();
    const changes = await mount("John 3", cache);
    press(16, { button: 2 });
    release();
    expect(changes).toEqual([]);
  });

  it("reports every keystroke of the text field", async () => {
    const { cache } = cacheOf();
    const changes = await mount("", cache);
    const input = q("input") as HTMLInputElement;
    // React watches the value through its own setter; the prototype's one
    // writes past it, as typing does.
    const proto = HTMLInputElement.prototype;
    for (const text of ["J", "Jo", "John 3:1"]) {
      act(() => {
        Reflect.set(proto, "value", text, input);
        input.dispatchEvent(new Event("input", { bubbles: true }));
      });
    }
    expect(changes).toEqual(["J", "Jo", "John 3:1"]);
    expect(pressed("data-book")).toEqual([JOHN]);
  });

  it("fetches the structure once per translation, shared by two pickers", async () => {
    const { cache, asked } = cacheOf();
    const both = (a: string | null, b: string | null) => (
      <>
        <ScripturePicker value="John 3" translation={a} structure={cache} onChange={() => {}} />
        <ScripturePicker value="John 3" translation={b} structure={cache} onChange={() => {}} />
      </>
    );
    await act(async () => root.render(both("kjv", "kjv")));
    expect(asked).toEqual(["kjv"]);
    // Two translations: each picker asks for its own once, and the other's
    // answer does not make it ask again.
    await act(async () => root.render(both("kjv", "web")));
    await act(async () => root.render(both("kjv", "web")));
    expect(asked).toEqual(["kjv", "web"]);
    await act(async () => root.render(both(null, "web")));
    expect(asked).toEqual(["kjv", "web", null]);
  });
});
