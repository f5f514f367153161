import { describe, expect, it, vi } from "vitest";
import { CHECK_MS, createAvSync, type SyncMedia } from "./avSync";

class FakeMedia implements SyncMedia {
  currentTime = 0;
  paused = true;
  ended = false;
  playbackRate = 1;
  muted = false;
  plays = 0;
  private handlers = new Map<string, Set<() => void>>();
  play() {
    this.plays++;
    this.paused = false;
    return Promise.resolve();
  }
  pause() {
    this.paused = true;
  }
  addEventListener(type: string, fn: () => void) {
    if (!this.handlers.has(type)) this.handlers.set(type, new Set());
    this.handlers.get(type)!.add(fn);
  }
  removeEventListener(type: string, fn: () => void) {
    this.handlers.get(type)?.delete(fn);
  }
  fire(type: string) {
    for (const fn of this.handlers.get(type) ?? []) fn();
  }
  listenerCount() {
    return [...this.handlers.values()].reduce((n, s) => n + s.size, 0);
  }
}

function setup() {
  const video = new FakeMedia();
  const audio = new FakeMedia();
  let tick: (() => void) | null = null;
  const timers = {
    setInterval: vi.fn((fn: () => void) => {
      tick = fn;
      return 1;
    }),
    clearInterval: vi.fn(),
  };
  const sync = createAvSync(video, audio, timers);
  // The video starts playing (autoplay) with sound off.
  video.paused = false;
  video.fire("play");
  return { video, audio, sync, timers, tick: () => tick!() };
}

describe("preview sound following the picture", () => {
  it("starts muted and silent; sound on starts the audio at the video's position", () => {
    const { video, audio, sync } = setup();
    expect(video.muted).toBe(true);
    expect(audio.paused).toBe(true);
    video.currentTime = 12.3;
    sync.setSound(true);
    expect(audio.currentTime).toBe(12.3);
    expect(audio.paused).toBe(false);
    sync.setSound(false);
    expect(audio.paused).toBe(true);
  });

  it.each([
    [10.2, 10.0, 10.0],
    [10.3, 10.0, 10.3],
    [9.7, 10.0, 9.7],
  ])("every %d ms a video at %ss pulls the audio at %ss to %ss", (v, a, after) => {
    const { video, audio, sync, tick, timers } = setup();
    sync.setSound(true);
    expect(timers.setInterval).toHaveBeenCalledWith(expect.any(Function), CHECK_MS);
    video.currentTime = v;
    audio.currentTime = a;
    tick();
    expect(audio.currentTime).toBe(after);
  });

  it("is not moved while sound is off or the picture stands", () => {
    const { video, audio, sync, tick } = setup();
    video.currentTime = 20;
    tick();
    expect(audio.currentTime).toBe(0);
    sync.setSound(true);
    video.paused = true;
    video.fire("pause");
    expect(audio.paused).toBe(true);
    video.currentTime = 30;
    tick();
    expect(audio.currentTime).toBe(20);
  });

  it("waits, seeks and changes speed with the picture", () => {
    const { video, audio, sync } = setup();
    sync.setSound(true);
    video.fire("waiting");
    expect(audio.paused).toBe(true);
    video.fire("playing");
    expect(audio.paused).toBe(false);
    video.currentTime = 50.1;
    video.fire("seeked");
    expect(audio.currentTime).toBe(50.1);
    video.playbackRate = 1.5;
    video.fire("ratechange");
    expect(audio.playbackRate).toBe(1.5);
  });

  it("lets go when the preview closes", () => {
    const { video, audio, sync, timers } = setup();
    sync.setSound(true);
    sync.dispose();
    expect(audio.paused).toBe(true);
    expect(timers.clearInterval).toHaveBeenCalledWith(1);
    expect(video.listenerCount()).toBe(0);
  });

  it("without separate sound, sound is the video's mute switch", () => {
    const video = new FakeMedia();
    const timers = { setInterval: vi.fn(), clearInterval: vi.fn() };
    const sync = createAvSync(video, null, timers);
    expect(video.muted).toBe(true);
    sync.setSound(true);
    expect(video.muted).toBe(false);
    expect(timers.setInterval).not.toHaveBeenCalled();
  });
});
