import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { KvrIpc } from "../shared/bridge";
import { identifyParams, OutputPage, ProjectorPage } from "./ProjectorPage";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// A native side whose listen answers the test releases by hand, so that the
// order of "output-ready" against the registrations can be seen.
function installFake() {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const callbacks = new Map<number, (d: unknown) => void>();
  const listeners = new Map<string, number>();
  const pendingListens: (() => void)[] = [];
  let next = 1;
  const fake: KvrIpc = {
    label: "output",
    transformCallback(fn) {
      callbacks.set(next, fn);
      return next++;
    },
    unregisterCallback: (id) => callbacks.delete(id),
    runCallback: (id, d) => callbacks.get(id)?.(d),
    convertFileSrc: (p) => p,
    invoke(cmd, args) {
      const a = (args ?? {}) as Record<string, unknown>;
      calls.push({ cmd, args: a });
      if (cmd === "plugin:event|listen") {
        return new Promise((resolve) =>
          pendingListens.push(() => {
            listeners.set(a.event as string, a.handler as number);
            resolve(listeners.size);
          }),
        );
      }
      if (cmd === "projector_toggle_fill") return Promise.reject("not on a display");
      return Promise.resolve(null);
    },
  };
  window.__KVR_IPC__ = fake;
  const deliver = (event: string, payload: unknown) =>
    act(() => fake.runCallback(listeners.get(event)!, { event, id: 1, payload }));
  return { calls, pendingListens, deliver };
}

let host: HTMLDivElement;
let root: Root;
let env: ReturnType<typeof installFake>;
const flush = () => act(async () => {
  await new Promise((r) => setTimeout(r, 0));
});
const emitted = () =>
  env.calls.filter((c) => c.cmd === "plugin:event|emit").map((c) => [c.args.event, c.args.payload]);

beforeEach(() => {
  env = installFake();
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  act(() => root.render(<ProjectorPage />));
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

describe("ProjectorPage", () => {
  it("announces itself only after both listeners are registered", async () => {
    expect(env.pendingListens).toHaveLength(2);
    env.pendingListens[0]();
    await flush();
    expect(emitted()).toEqual([]);
    env.pendingListens[1]();
    await flush();
    expect(emitted()).toEqual([["output-ready", null]]);
  });

  it("shows the idle name until a slide arrives, then the slide in the look", async () => {
    expect(host.textContent).toBe("Kelvara");
    env.pendingListens.splice(0).forEach((f) => f());
    await flush();
    env.deliver("slide", { kind: "verse", title: "John 3:16", body: "For God so loved the world", sub: "KJV" });
    expect(host.querySelector(".vtxt")!.textContent).toBe("For God so loved the world");
    env.deliver("output-theme", { bgKind: "gradient", gradient: "red", churchName: "Grace", textScale: 2 });
    expect(host.querySelector(".corner-tr")!.textContent).toBe("Grace");
  });

  it.each<[string, KeyboardEventInit, string | null]>([
    ["Shift+A", { key: "A", shiftKey: true }, "A"],
    ["an arrow", { key: "ArrowRight" }, "ArrowRight"],
    ["Ctrl+R", { key: "r", ctrlKey: true }, null],
    ["Alt+F4", { key: "F4", altKey: true }, null],
    ["Meta+Q", { key: "q", metaKey: true }, null],
  ])("forwards %s as expected", async (_name, init, want) => {
    const ev = new KeyboardEvent("keydown", { ...init, bubbles: true, cancelable: true });
    document.body.dispatchEvent(ev);
    await flush();
    const keys = emitted().filter(([e]) => e === "projector-key").map(([, k]) => k);
    expect(keys).toEqual(want === null ? [] : [want]);
    expect(ev.defaultPrevented).toBe(want !== null);
  });

  it("asks for fill on a double-click and says nothing when that fails", async () => {
    document.body.dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
    await flush();
    expect(env.calls.filter((c) => c.cmd === "projector_toggle_fill")).toHaveLength(1);
    expect(host.textContent).toBe("Kelvara");
  });

  it("removes its document handlers when it goes away", async () => {
    act(() => root.unmount());
    root = createRoot(host);
    document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "a", bubbles: true }));
    await flush();
    expect(emitted().filter(([e]) => e === "projector-key")).toEqual([]);
  });
});

describe("identifyParams", () => {
  it.each([
    ["?identify=2&name=Projector%20A", { n: "2", name: "Projector A" }],
    ["?identify=1", { n: "1", name: "" }],
    ["?identify=", null],
    ["", null],
  ])("%s", (search, want) => {
    expect(identifyParams(search)).toEqual(want);
  });
});

describe("identification screen", () => {
  it("listens to nothing, handles no keys, and asks to close on a click", async () => {
    act(() => root.unmount());
    env.calls.length = 0;
    root = createRoot(host);
    act(() => root.render(<OutputPage search="?identify=2&name=Projector%20A" />));
    await flush();
    expect(host.textContent).toBe("2Projector AClick to close");
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "b", bubbles: true }));
    document.dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
    await flush();
    expect(env.calls).toEqual([]);
    act(() => (host.firstElementChild as HTMLElement).click());
    await flush();
    expect(env.calls).toEqual([{ cmd: "identify_close", args: {} }]);
  });

  it("gives way to the slides when the query has no number", async () => {
    act(() => root.unmount());
    env.calls.length = 0;
    root = createRoot(host);
    act(() => root.render(<OutputPage search="?identify=&name=A" />));
    await flush();
    expect(host.textContent).toBe("Kelvara");
    expect(env.calls.map((c) => c.cmd)).toEqual(["plugin:event|listen", "plugin:event|listen"]);
  });
});
