import { describe, expect, it } from "vitest";
import { HOLD_OFF_STATUS, HOLD_ON_STATUS, handleConsoleKey, isTypingTarget, type ConsoleKeyOps, type KeyPress } from "./keys";

interface World {
  screen: string | null;
  hold: boolean;
  nav: boolean;
}

// Records what the keys asked for, in a small world of their own.
function opsFor(world: World) {
  const log: string[] = [];
  const ops: ConsoleKeyOps = {
    toggleScreenCover: (kind) => log.push(`cover ${kind}`),
    screenKind: () => world.screen,
    takeDown: () => log.push("take down"),
    showProjector: () => log.push("projector"),
    isHold: () => world.hold,
    setHold: (on) => log.push(`hold ${on}`),
    setStatus: (text) => log.push(`status ${text}`),
    serviceNav: () => (world.nav ? { next: () => log.push("service next"), prev: () => log.push("service prev") } : null),
    nextVerse: () => log.push("next verse"),
    previousVerse: () => log.push("previous verse"),
    showOldestPending: () => log.push("show pending"),
  };
  return { ops, log };
}

const plain: World = { screen: "verse", hold: false, nav: false };

describe("the key table", () => {
  it.each<[string, Partial<World>, string[]]>([
    ["b", {}, ["cover blank"]],
    ["B", {}, ["cover blank"]],
    ["l", {}, ["cover logo"]],
    ["L", { screen: "logo" }, ["cover logo"]],
    ["Escape", {}, ["cover logo"]],
    ["Escape", { screen: null }, ["cover logo"]],
    ["Escape", { screen: "blank" }, ["cover logo"]],
    ["Escape", { screen: "logo" }, []],
    ["u", {}, ["take down"]],
    ["U", {}, ["take down"]],
    ["p", {}, ["projector"]],
    ["P", {}, ["projector"]],
    ["h", {}, ["hold true", `status ${HOLD_ON_STATUS}`]],
    ["H", { hold: true }, ["hold false", `status ${HOLD_OFF_STATUS}`]],
    ["ArrowRight", {}, ["next verse"]],
    ["PageDown", {}, ["next verse"]],
    ["ArrowLeft", {}, ["previous verse"]],
    ["PageUp", {}, ["previous verse"]],
    ["ArrowRight", { nav: true }, ["service next"]],
    ["PageDown", { nav: true }, ["service next"]],
    ["ArrowLeft", { nav: true }, ["service prev"]],
    ["PageUp", { nav: true }, ["service prev"]],
    ["Enter", {}, ["show pending"]],
  ])("%s with %o", (key, w, want) => {
    const { ops, log } = opsFor({ ...plain, ...w });
    expect(handleConsoleKey({ key, target: null }, ops)).toBe(true);
    expect(log).toEqual(want);
  });

  it.each(["a", " ", "Tab", "ArrowUp", "ArrowDown", "Shift", "F5", "Home"])("leaves %j alone", (key) => {
    const { ops, log } = opsFor(plain);
    expect(handleConsoleKey({ key, target: null }, ops)).toBe(false);
    expect(log).toEqual([]);
  });

  it.each<[string, KeyPress]>([
    ["Ctrl+B", { key: "b", ctrlKey: true }],
    ["Alt+L", { key: "l", altKey: true }],
    ["Meta+P", { key: "p", metaKey: true }],
    ["Ctrl+Enter", { key: "Enter", ctrlKey: true }],
    ["Alt+Escape", { key: "Escape", altKey: true }],
  ])("ignores %s", (_what, ev) => {
    const { ops, log } = opsFor(plain);
    expect(handleConsoleKey(ev, ops)).toBe(false);
    expect(log).toEqual([]);
  });
});

function element(html: string): Element {
  const host = document.createElement("div");
  host.innerHTML = html;
  document.body.append(host);
  return host.querySelector("[data-t]")!;
}

describe("focus", () => {
  it.each<[string, string, boolean]>([
    ["a text field", "<input data-t>", true],
    ["a search field", "<input type='search' data-t>", true],
    ["a text box", "<textarea data-t></textarea>", true],
    ["a selection list", "<select data-t><option>1</option></select>", true],
    ["an editable block", "<div contenteditable='true' data-t></div>", true],
    ["a drop-down trigger", "<button role='combobox' data-t></button>", true],
    ["a menu entry", "<div role='menu'><div role='menuitem' data-t></div></div>", true],
    ["a child of a list box", "<div role='listbox'><span data-t></span></div>", true],
    ["a slider", "<span role='slider' data-t></span>", true],
    ["a button of an open dialog", "<div role='dialog'><button data-t>Continue</button></div>", true],
    ["a button of an alert", "<div role='alertdialog'><button data-t>Stop now</button></div>", true],
    ["a button", "<button data-t>Blackout</button>", false],
    ["a tab button", "<button role='tab' data-t>Live</button>", false],
    ["the page itself", "<main data-t></main>", false],
  ])("in %s: keys ignored %s", (_what, html, typing) => {
    const el = element(html);
    // jsdom does not compute isContentEditable; the browser does.
    if (el.getAttribute("contenteditable") === "true") Object.defineProperty(el, "isContentEditable", { value: true });
    expect(isTypingTarget(el)).toBe(typing);
    const { ops, log } = opsFor(plain);
    expect(handleConsoleKey({ key: "b", target: el }, ops)).toBe(!typing);
    expect(log).toEqual(typing ? [] : ["cover blank"]);
  });

  it.each<[string, string, boolean]>([
    ["a button", "<button data-t>Save song</button>", false],
    ["the icon inside a button", "<button><svg data-t></svg></button>", false],
    ["a link", "<a href='#x' data-t>Open</a>", false],
    ["a tab button", "<button role='tab' data-t>Live</button>", false],
    ["a page-drawn button", "<div role='button' tabindex='0' data-t>Go</div>", false],
    ["the page itself", "<main data-t></main>", true],
    ["a plain block", "<div tabindex='0' data-t></div>", true],
  ])("Enter on %s: the table's Enter applies %s", (_what, html, applies) => {
    const el = element(html);
    const { ops, log } = opsFor(plain);
    expect(handleConsoleKey({ key: "Enter", target: el }, ops)).toBe(applies);
    expect(log).toEqual(applies ? ["show pending"] : []);
    // The other keys of the table still work on a focused button.
    expect(handleConsoleKey({ key: "b", target: el }, opsFor(plain).ops)).toBe(true);
  });

  it("a key from the projector has no focused element", () => {
    expect(isTypingTarget(null)).toBe(false);
  });
});
