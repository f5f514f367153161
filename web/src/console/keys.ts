// The console's keyboard: one table of single keys that run the screen
// without a mouse. The same table serves keys pressed in the projector
// window, which arrive as "projector-key".

// The parts of a key event the table looks at. `target` is the focused
// element the key went to, or null for a key from the projector.
export interface KeyPress {
  key: string;
  ctrlKey?: boolean;
  altKey?: boolean;
  metaKey?: boolean;
  target?: unknown;
}

export interface ServiceNav {
  next(): void;
  prev(): void;
}

// What the keys act on; the console hands in the latest of each.
export interface ConsoleKeyOps {
  toggleScreenCover(kind: "blank" | "logo"): void;
  // The kind of the slide on screen, or null when nothing is shown.
  screenKind(): string | null;
  takeDown(): void;
  showProjector(): void;
  isHold(): boolean;
  setHold(on: boolean): void;
  setStatus(text: string): void;
  // The service page's navigation while the Service tab is open, else null.
  serviceNav(): ServiceNav | null;
  nextVerse(): void;
  previousVerse(): void;
  // Shows the oldest pending detected verse; nothing when none waits.
  showOldestPending(): void;
}

export const HOLD_ON_STATUS = "Hold is on: detected verses wait for you.";
export const HOLD_OFF_STATUS = "Hold off: verses show as they are heard.";

// Elements that take typed keys themselves: text fields, text boxes,
// selection lists, editable content, the ARIA widgets that own their keys
// (a drop-down, an open menu or list box, a slider) and open dialogs.
// Buttons and tab buttons are not among them: a click on one must not
// switch the keys off. Arrow keys that a roving group (tabs, toggle groups)
// uses itself arrive already handled, and the console leaves those alone.
const KEY_OWNING_ROLES = new Set([
  "textbox",
  "searchbox",
  "combobox",
  "listbox",
  "option",
  "menu",
  "menubar",
  "menuitem",
  "menuitemcheckbox",
  "menuitemradio",
  "slider",
  "spinbutton",
]);

const KEY_OWNING_AREAS = '[role="menu"],[role="listbox"],[role="dialog"],[role="alertdialog"]';

interface ElementLike {
  tagName?: unknown;
  isContentEditable?: unknown;
  getAttribute?: (name: string) => string | null;
  closest?: (selector: string) => unknown;
}

export function isTypingTarget(target: unknown): boolean {
  if (typeof target !== "object" || target === null) return false;
  const el = target as ElementLike;
  const tag = typeof el.tagName === "string" ? el.tagName.toUpperCase() : "";
  if (tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT") return true;
  if (el.isContentEditable === true) return true;
  const role = typeof el.getAttribute === "function" ? el.getAttribute("role") : null;
  if (role !== null && KEY_OWNING_ROLES.has(role)) return true;
  // Inside an open menu or list box the focus may sit on an unmarked child.
  // An open dialog keeps its keys too: Enter there presses the dialog's
  // button, not the console's "show the waiting verse".
  if (typeof el.closest === "function" && el.closest(KEY_OWNING_AREAS)) return true;
  return false;
}

// Controls that press themselves with Enter: a focused button, link, tab or
// menu entry does its own thing, and the table's Enter (show the waiting
// verse) would take that from a keyboard operator.
const PRESSABLE = 'button, a[href], summary, [role="button"], [role="link"], [role="tab"], [role="menuitem"], [role="option"]';

export function pressesOnEnter(target: unknown): boolean {
  if (typeof target !== "object" || target === null) return false;
  const el = target as ElementLike;
  return typeof el.closest === "function" && Boolean(el.closest(PRESSABLE));
}

// Runs the key's action; true when the key is in the table (the caller then
// suppresses its default action).
export function handleConsoleKey(ev: KeyPress, ops: ConsoleKeyOps): boolean {
  if (ev.ctrlKey || ev.altKey || ev.metaKey) return false;
  if (isTypingTarget(ev.target)) return false;
  switch (ev.key) {
    case "b":
    case "B":
      ops.toggleScreenCover("blank");
      return true;
    case "l":
    case "L":
      ops.toggleScreenCover("logo");
      return true;
    case "Escape":
      // Escape only ever puts the logo up; it never takes it down.
      if (ops.screenKind() !== "logo") ops.toggleScreenCover("logo");
      return true;
    case "u":
    case "U":
      ops.takeDown();
      return true;
    case "p":
    case "P":
      ops.showProjector();
      return true;
    case "h":
    case "H": {
      const on = !ops.isHold();
      ops.setHold(on);
      ops.setStatus(on ? HOLD_ON_STATUS : HOLD_OFF_STATUS);
      return true;
    }
    case "ArrowRight":
    case "PageDown": {
      const nav = ops.serviceNav();
      if (nav) nav.next();
      else ops.nextVerse();
      return true;
    }
    case "ArrowLeft":
    case "PageUp": {
      const nav = ops.serviceNav();
      if (nav) nav.prev();
      else ops.previousVerse();
      return true;
    }
    case "Enter":
      if (pressesOnEnter(ev.target)) return false;
      ops.showOldestPending();
      return true;
    default:
      return false;
  }
}
