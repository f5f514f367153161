import { readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { act } from "react";
import type { Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { KvrIpc } from "../shared/bridge";
import { mountOutputPage } from "./mount";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// The projector page's root as its HTML carries it.
function idleFrame(): string {
  const html = readFileSync(resolve(dirname(fileURLToPath(import.meta.url)), "..", "..", "output.html"), "utf8");
  const m = /<div id="root">([\s\S]*)<\/div>\s*<script/.exec(html);
  if (!m) throw new Error("output.html: no root");
  return m[1];
}

let host: HTMLDivElement;
let root: Root | undefined;

beforeEach(() => {
  const fake: KvrIpc = {
    label: "output",
    transformCallback: () => 1,
    unregisterCallback: () => {},
    runCallback: () => {},
    convertFileSrc: (p) => p,
    invoke: () => Promise.resolve(null),
  };
  window.__KVR_IPC__ = fake;
  host = document.createElement("div");
  host.innerHTML = idleFrame();
  document.body.append(host);
});
afterEach(() => {
  if (root) act(() => root!.unmount());
  root = undefined;
  host.remove();
});

describe("mountOutputPage", () => {
  it("takes over the idle screen the page's HTML holds without drawing it again", () => {
    const drawn = host.querySelector(".spsub")!;
    expect(drawn.textContent).toBe("Kelvara");
    const onRecoverableError = vi.fn();
    act(() => {
      root = mountOutputPage(host, "", { onRecoverableError });
    });
    expect(onRecoverableError).not.toHaveBeenCalled();
    // The very element the HTML drew, not a new one in its place.
    expect(host.querySelector(".spsub")).toBe(drawn);
    expect(host.textContent).toBe("Kelvara");
  });

  it("replaces it with the identification screen when asked to identify", () => {
    const onRecoverableError = vi.fn();
    act(() => {
      root = mountOutputPage(host, "?identify=2&name=Projector%20A", { onRecoverableError });
    });
    expect(onRecoverableError).not.toHaveBeenCalled();
    expect(host.textContent).toBe("2Projector AClick to close");
    expect(host.querySelector(".spsub")).toBeNull();
  });
});
