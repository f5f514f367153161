import { beforeEach, describe, expect, it } from "vitest";
import { emitEvent, invokeCommand, listenEvent, type KvrIpc } from "./bridge";

// An in-process stand-in for the native side: the same global the native
// bridge script installs, with the event operations answered here.
function installFake() {
  const callbacks = new Map<number, (d: unknown) => void>();
  const calls: { cmd: string; args: unknown }[] = [];
  const listeners = new Map<number, { event: string; handler: number }>();
  let nextCallback = 1;
  let nextListener = 1;
  const fake: KvrIpc = {
    label: "console",
    transformCallback(fn) {
      const id = nextCallback++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    runCallback(id, data) {
      callbacks.get(id)?.(data);
    },
    convertFileSrc(path, protocol = "asset") {
      return `${protocol}://localhost/${encodeURIComponent(path)}`;
    },
    async invoke(cmd, args) {
      calls.push({ cmd, args });
      const a = args as Record<string, unknown>;
      if (cmd === "plugin:event|listen") {
        // The page's callback must already be registered when native hears of it.
        expect(callbacks.has(a.handler as number)).toBe(true);
        const id = nextListener++;
        listeners.set(id, { event: a.event as string, handler: a.handler as number });
        return id;
      }
      if (cmd === "plugin:event|unlisten") {
        listeners.delete(a.eventId as number);
        return null;
      }
      if (cmd === "plugin:event|emit") {
        for (const [id, l] of listeners) {
          if (l.event === a.event) fake.runCallback(l.handler, { event: a.event, id, payload: a.payload });
        }
        return null;
      }
      throw `Command ${cmd} not found`;
    },
  };
  window.__KVR_IPC__ = fake;
  return { fake, calls, callbacks, listeners };
}

describe("bridge", () => {
  let env: ReturnType<typeof installFake>;
  beforeEach(() => {
    delete window.__KVR_IPC__;
    env = installFake();
  });

  it("sends an empty object when a command has no arguments", async () => {
    await expect(invokeCommand("missing")).rejects.toBe("Command missing not found");
    expect(env.calls[0]).toEqual({ cmd: "missing", args: {} });
  });

  it("delivers events to a listener until it stops listening", async () => {
    const seen: unknown[] = [];
    const stop = await listenEvent("video-sync", (r) => seen.push(r.payload));
    expect(env.calls[0].args).toEqual({ event: "video-sync", target: { kind: "Any" }, handler: 1 });
    await emitEvent("video-sync", { src: "a.mp4", t: 1, playing: true });
    await stop();
    await emitEvent("video-sync", { src: "a.mp4", t: 2, playing: true });
    expect(seen).toEqual([{ src: "a.mp4", t: 1, playing: true }]);
    expect(env.callbacks.size).toBe(0);
    expect(env.listeners.size).toBe(0);
  });

  it("drops a delivery that arrives after the page removed its callback", async () => {
    const seen: unknown[] = [];
    const stop = await listenEvent("slide", (r) => seen.push(r.payload));
    const handler = [...env.listeners.values()][0].handler;
    await stop();
    expect(() => env.fake.runCallback(handler, { event: "slide", id: 1, payload: 1 })).not.toThrow();
    expect(seen).toEqual([]);
  });

  it("sends null as the payload of an event without one", async () => {
    await emitEvent("output-ready");
    expect(env.calls[0].args).toEqual({ event: "output-ready", payload: null });
  });
});

describe("liveAssetUrl", () => {
  const secret = "0123456789abcdef0123456789abcdef";
  beforeEach(() => {
    delete window.__KVR_IPC__;
    const env = installFake();
    env.fake.convertFileSrc = (path) => `http://127.0.0.1:4242/${"f".repeat(32)}/${encodeURIComponent(path)}`;
  });

  it.each([
    // an address of an earlier run is formed again with this run's port and secret
    [`http://127.0.0.1:39569/${secret}/%2Fdata%2Fmedia%2Fa%20b.mp4`, `http://127.0.0.1:4242/${"f".repeat(32)}/%2Fdata%2Fmedia%2Fa%20b.mp4`],
    // a media fragment is kept
    [`http://127.0.0.1:1/${secret}/%2Fm%2Fx.webm#t=2`, `http://127.0.0.1:4242/${"f".repeat(32)}/%2Fm%2Fx.webm#t=2`],
    // anything else is left alone: outside addresses, relative paths, broken escapes, other hosts
    ["https://example.org/a.jpg", "https://example.org/a.jpg"],
    [`http://127.0.0.1:1/${secret}/relative.jpg`, `http://127.0.0.1:1/${secret}/relative.jpg`],
    [`http://127.0.0.1:1/${secret}/%E0%A4%A`, `http://127.0.0.1:1/${secret}/%E0%A4%A`],
    [`http://127.0.0.2:1/${secret}/%2Fm%2Fx.webm`, `http://127.0.0.2:1/${secret}/%2Fm%2Fx.webm`],
    ["data:image/png;base64,AAAA", "data:image/png;base64,AAAA"],
  ])("%s", async (stored, expected) => {
    const { liveAssetUrl } = await import("./bridge");
    expect(liveAssetUrl(stored)).toBe(expected);
  });
});
