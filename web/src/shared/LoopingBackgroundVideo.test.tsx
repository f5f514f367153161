import { act, type ReactElement } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { KvrIpc } from "./bridge";
import { ProjectorPage } from "../output/ProjectorPage";
import { defaultLook } from "./look";
import { StillVideo } from "./media";
import { LoopingBackgroundVideo, SlideView, setAutoplayBlockedHandler, VideoSlide } from "./SlideView";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// jsdom has no media playback: each element gets a small clock of its own
// that the test moves, and play() can be made to refuse.
interface Clip {
  paused: boolean;
  time: number;
  plays: number;
  pauses: number;
  loads: number;
}
const clips = new Map<HTMLMediaElement, Clip>();
let duration = 10;
let refuse = false;
const clip = (el: HTMLMediaElement) => {
  let c = clips.get(el);
  if (!c) clips.set(el, (c = { paused: true, time: 0, plays: 0, pauses: 0, loads: 0 }));
  return c;
};

const proto = HTMLMediaElement.prototype;
const saved = Object.fromEntries(
  ["play", "pause", "load", "paused", "duration", "currentTime", "ended"].map((k) => [k, Object.getOwnPropertyDescriptor(proto, k)]),
);

beforeEach(() => {
  clips.clear();
  refuse = false;
  vi.useFakeTimers();
  Object.defineProperties(proto, {
    play: {
      configurable: true,
      value(this: HTMLMediaElement) {
        if (refuse) return Promise.reject(new DOMException("no gesture", "NotAllowedError"));
        const c = clip(this);
        c.paused = false;
        c.plays++;
        if (c.time >= duration) c.time = 0;
        return Promise.resolve();
      },
    },
    pause: { configurable: true, value(this: HTMLMediaElement) { clip(this).paused = true; clip(this).pauses++; } },
    load: { configurable: true, value(this: HTMLMediaElement) { clip(this).paused = true; clip(this).loads++; } },
    paused: { configurable: true, get(this: HTMLMediaElement) { return clip(this).paused; } },
    duration: { configurable: true, get: () => duration },
    currentTime: {
      configurable: true,
      get(this: HTMLMediaElement) { return clip(this).time; },
      set(this: HTMLMediaElement, t: number) { clip(this).time = t; },
    },
    ended: { configurable: true, get(this: HTMLMediaElement) { return clip(this).time >= duration; } },
  });
});
afterEach(() => {
  vi.useRealTimers();
  setAutoplayBlockedHandler(null);
  for (const [k, d] of Object.entries(saved)) if (d) Object.defineProperty(proto, k, d);
});

// Moves every playing element's clock along with the fake time.
function run(ms: number) {
  for (let i = 0; i < ms / 50; i++) {
    for (const c of clips.values()) {
      if (!c.paused) {
        c.time = Math.min(duration, c.time + 0.05);
        if (c.time >= duration) c.paused = true;
      }
    }
    act(() => {
      vi.advanceTimersByTime(50);
    });
  }
}

let host: HTMLDivElement;
let root: Root;
function mount() {
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  act(() => root.render(<LoopingBackgroundVideo src="asset://loop.mp4" />));
  const [a, b] = [...host.querySelectorAll("video")];
  return { a, b };
}
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

describe("LoopingBackgroundVideo", () => {
  it("cross-fades a 10 s clip at 9 s and pauses the outgoing one 1,050 ms later", () => {
    duration = 10;
    const { a, b } = mount();
    expect(clip(a).paused).toBe(false);
    expect(b.style.opacity).toBe("0");
    run(8900);
    expect(clip(b).plays).toBe(0);
    run(200); // the tick after 9 s starts the fade
    expect(clip(b).paused).toBe(false);
    expect(b.style.opacity).toBe("1");
    expect(a.style.opacity).toBe("0");
    expect(a.style.transition).toBe("opacity 1s linear");
    run(900);
    expect(clip(a).pauses).toBe(0);
    run(300);
    expect(clip(a).pauses).toBe(1);
    // The new element carries on, and the old one is the one that waits.
    run(2000);
    expect(clip(b).paused).toBe(false);
    expect(clip(a).paused).toBe(true);
  });

  it("restarts a clip of exactly 3 s from the start without a fade", () => {
    duration = 3;
    const { a, b } = mount();
    run(3300);
    expect(clip(b).plays).toBe(0);
    expect(b.style.opacity).toBe("0");
    expect(clip(a).plays).toBeGreaterThanOrEqual(2);
    expect(clip(a).time).toBeLessThan(1);
  });

  it("reports a refused start to the installed handler and tries again on kvr-play", async () => {
    duration = 10;
    refuse = true;
    const refused = vi.fn();
    setAutoplayBlockedHandler(refused);
    const { a } = mount();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(250);
    });
    expect(refused.mock.calls.length).toBeGreaterThanOrEqual(2); // the 100 ms tick keeps trying
    refuse = false;
    act(() => {
      window.dispatchEvent(new Event("kvr-play"));
    });
    expect(clip(a).paused).toBe(false);
  });
});

describe("LoopingBackgroundVideo on kvr-play", () => {
  it("primes the idle element: it plays and pauses again as soon as it has started", () => {
    duration = 10;
    const { a, b } = mount();
    expect(clip(b).paused).toBe(true);
    act(() => {
      window.dispatchEvent(new Event("kvr-play"));
    });
    expect(clip(b).plays).toBe(1);
    expect(clip(b).paused).toBe(false);
    act(() => {
      b.dispatchEvent(new Event("playing"));
    });
    expect(clip(b).paused).toBe(true);
    expect(clip(a).paused).toBe(false);
  });

  it("plays both elements while a fade runs", () => {
    duration = 10;
    const { a, b } = mount();
    run(9100);
    expect(b.style.opacity).toBe("1");
    clip(a).paused = true;
    clip(b).paused = true;
    act(() => {
      window.dispatchEvent(new Event("kvr-play"));
    });
    expect([clip(a).paused, clip(b).paused]).toEqual([false, false]);
  });
});

describe("the projector's answer to refused playback", () => {
  it("asks for projector_play at most once a second, and not after the page is gone", async () => {
    duration = 10;
    refuse = true;
    const calls: string[] = [];
    const callbacks = new Map<number, (d: unknown) => void>();
    const handlers = new Map<string, number>();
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
        calls.push(cmd);
        const a = (args ?? {}) as { event?: string; handler?: number };
        if (cmd === "plugin:event|listen") handlers.set(a.event!, a.handler!);
        return Promise.resolve(handlers.size);
      },
    };
    window.__KVR_IPC__ = fake;
    host = document.createElement("div");
    document.body.append(host);
    root = createRoot(host);
    act(() => root.render(<ProjectorPage />));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    const deliver = (event: string, payload: unknown) =>
      act(() => fake.runCallback(handlers.get(event)!, { event, id: 1, payload }));
    deliver("output-theme", { ...defaultLook(), bgKind: "video", video: "asset://loop.mp4" });
    deliver("slide", { kind: "verse", title: "John 3:16", body: "For God", sub: "KJV" });
    const plays = () => calls.filter((c) => c === "projector_play").length;
    // Refused on start and on every 100 ms tick: 2.5 s give three requests
    // (at 0, 1000 and 2000 ms).
    await act(async () => {
      await vi.advanceTimersByTimeAsync(2500);
    });
    expect(plays()).toBe(3);
    act(() => root.unmount());
    root = createRoot(host);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(2000);
    });
    expect(plays()).toBe(3);
  });
});

describe("VideoSlide", () => {
  it("follows the console's video-sync messages for its own video only", async () => {
    duration = 60;
    const callbacks = new Map<number, (d: unknown) => void>();
    let handler = 0;
    const fake: KvrIpc = {
      label: "output",
      transformCallback(fn) {
        callbacks.set(7, fn);
        return 7;
      },
      unregisterCallback: (id) => callbacks.delete(id),
      runCallback: (id, d) => callbacks.get(id)?.(d),
      convertFileSrc: (p) => p,
      invoke(cmd, args) {
        if (cmd === "plugin:event|listen") handler = (args as { handler: number }).handler;
        return Promise.resolve(1);
      },
    };
    window.__KVR_IPC__ = fake;
    host = document.createElement("div");
    document.body.append(host);
    root = createRoot(host);
    act(() => root.render(<VideoSlide src="asset://clip.mp4" still={false} />));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    const v = host.querySelector("video")!;
    expect(clip(v).paused).toBe(false);
    const sync = (payload: unknown) => act(() => fake.runCallback(handler, { event: "video-sync", id: 1, payload }));

    sync({ src: "asset://clip.mp4", t: 0.3, playing: true });
    expect(v.playbackRate).toBe(1.04);
    sync({ src: "asset://old.mp4", t: 40, playing: false });
    expect(clip(v).paused).toBe(false);
    expect(v.currentTime).toBe(0);
    sync({ src: "asset://clip.mp4", t: 5, playing: false });
    expect(clip(v).paused).toBe(true);
    expect(v.currentTime).toBe(5);
    expect(v.playbackRate).toBe(1);
  });
});

// A video that leaves the screen gives its file back at once (no source, a
// load that ends its player), instead of holding its buffers and decoded
// frames until the engine collects the element.
describe("video elements let go of their files", () => {
  const cases: [string, () => ReactElement, () => ReactElement | null][] = [
    ["motion background", () => <LoopingBackgroundVideo src="asset://loop.mp4" />, () => null],
    ["moving video slide", () => <VideoSlide src="asset://clip.mp4" still={false} />, () => null],
    ["still video slide (order-of-service thumbnail)", () => <VideoSlide src="asset://clip.mp4" still />, () => null],
    ["media thumbnail", () => <StillVideo src="asset://clip.mp4#t=2" />, () => null],
    [
      "projector going from a video slide to a verse",
      () => <SlideView slide={{ kind: "video", title: "", body: "asset://clip.mp4", sub: "" }} />,
      () => <SlideView slide={{ kind: "verse", title: "John 3:16", body: "For God so loved", sub: "KJV" }} />,
    ],
    [
      "verse on a motion background going to a plain look",
      () => (
        <SlideView
          slide={{ kind: "verse", title: "John 3:16", body: "For God so loved", sub: "KJV" }}
          theme={{ ...defaultLook(), bgKind: "video", video: "asset://loop.mp4" }}
        />
      ),
      () => <SlideView slide={{ kind: "verse", title: "John 3:16", body: "For God so loved", sub: "KJV" }} theme={defaultLook()} />,
    ],
  ];
  it.each(cases)("%s", async (_, before, after) => {
    window.__KVR_IPC__ = {
      label: "output",
      transformCallback: () => 1,
      unregisterCallback: () => {},
      runCallback: () => {},
      convertFileSrc: (p) => p,
      invoke: () => Promise.resolve(1),
    };
    host = document.createElement("div");
    document.body.append(host);
    root = createRoot(host);
    act(() => root.render(before()));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    const videos = [...host.querySelectorAll("video")];
    expect(videos.length).toBeGreaterThan(0);
    for (const v of videos) expect(v.getAttribute("src")).toMatch(/^asset:\/\//);
    const next = after();
    act(() => (next ? root.render(next) : root.unmount()));
    for (const v of videos) {
      expect(v.isConnected).toBe(false);
      expect(v.getAttribute("src")).toBeNull();
      expect(clip(v).paused).toBe(true);
      expect(clip(v).loads).toBe(1);
    }
    if (!next) root = createRoot(document.createElement("div"));
  });
});
