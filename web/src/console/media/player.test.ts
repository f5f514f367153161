import { describe, expect, it } from "vitest";
import type { MediaItem } from "../../shared/types";
import { createAudioPlayer, formatDuration, type AudioLike } from "./player";

class FakeAudio implements AudioLike {
  volume = 1;
  loop = false;
  paused = true;
  currentTime = 0;
  src = "";
  plays = 0;
  loads = 0;
  refuse: Error | null = null;
  play() {
    this.plays += 1;
    if (this.refuse) return Promise.reject(this.refuse);
    this.paused = false;
    return Promise.resolve();
  }
  pause() {
    this.paused = true;
  }
  load() {
    this.loads += 1;
  }
  removeAttribute(name: string) {
    if (name === "src") this.src = "";
  }
}

// Interval timers driven by hand, one tick at a time.
function manualTimers() {
  const running = new Map<number, () => void>();
  let next = 1;
  return {
    setInterval: (fn: () => void) => {
      running.set(next, fn);
      return next++;
    },
    clearInterval: (id: unknown) => void running.delete(id as number),
    tick(n = 1) {
      for (let i = 0; i < n; i++) for (const fn of [...running.values()]) fn();
    },
    count: () => running.size,
  };
}

const item = (id: string): MediaItem => ({ id, folder: "worship-audio", kind: "audio", title: `Song ${id}`, file: `${id}.mp3`, added: 1, path: `/m/${id}.mp3` });

function setup(volume = 0.8) {
  const audio = new FakeAudio();
  const timers = manualTimers();
  const status: string[] = [];
  const stored: number[] = [];
  const player = createAudioPlayer({
    audio,
    timers,
    volume,
    assetUrl: (p) => `asset:${p}`,
    onStatus: (t) => status.push(t),
    onChange: () => {},
    storeVolume: (v) => stored.push(v),
  });
  return { audio, timers, status, stored, player };
}

describe("background audio player", () => {
  it("plays an item from the asset address at the chosen volume and says so", () => {
    const { audio, status, player } = setup(0.5);
    player.play(item("a"), { loop: true });
    expect([audio.src, audio.volume, audio.loop, audio.paused]).toEqual(["asset:/m/a.mp3", 0.5, true, false]);
    expect(status).toEqual(["Playing Song a"]);
  });

  it("reports a refused start and keeps the item loaded", async () => {
    const { audio, status, player } = setup();
    audio.refuse = Object.assign(new Error(""), { name: "NotAllowedError" });
    player.play(item("a"));
    await Promise.resolve();
    await Promise.resolve();
    expect(status).toEqual(["Playing Song a", "Could not play Song a: NotAllowedError"]);
    expect(player.current()?.id).toBe("a");
  });

  it.each([
    [4, 80],
    [2, 40],
    [0, 1],
  ])("a fade of %ss takes %i steps down to silence, then stops", (seconds, steps) => {
    const { audio, timers, player } = setup(0.8);
    player.play(item("a"));
    player.fadeOut(seconds);
    timers.tick(steps - 1);
    expect(audio.volume).toBeCloseTo(steps === 1 ? 0.8 : 0.8 / steps, 10);
    expect(player.current()).not.toBeNull();
    timers.tick(1);
    expect(player.current()).toBeNull();
    expect([audio.src, audio.paused, audio.loads, timers.count()]).toEqual(["", true, 1, 0]);
  });

  it("fading out while paused stops at once", () => {
    const { timers, player, audio } = setup();
    player.play(item("a"));
    audio.pause();
    player.fadeOut(4);
    expect(player.current()).toBeNull();
    expect(timers.count()).toBe(0);
  });

  it("playing the same item during a fade cancels the fade without restarting", () => {
    const { audio, timers, player, status } = setup(0.6);
    player.play(item("a"));
    audio.currentTime = 42;
    player.fadeOut(4);
    timers.tick(40);
    player.play(item("a"));
    expect([audio.volume, audio.currentTime, audio.plays, timers.count()]).toEqual([0.6, 42, 1, 0]);
    expect(status).toEqual(["Playing Song a"]);
    // Another item starts over.
    player.play(item("b"));
    expect([audio.src, audio.plays]).toEqual(["asset:/m/b.mp3", 2]);
  });

  it("the volume slider leaves a fade running; Play/Pause ends it; mute is not stored", () => {
    const { audio, timers, player, stored } = setup(0.8);
    player.play(item("a"));
    player.fadeOut(4);
    player.setVolume(0.35);
    expect(timers.count()).toBe(1);
    player.togglePlay();
    expect([timers.count(), audio.volume, audio.paused]).toEqual([0, 0.35, true]);
    player.setMuted(true);
    expect(audio.volume).toBe(0);
    player.togglePlay();
    expect([audio.volume, audio.paused]).toEqual([0, false]);
    expect(stored).toEqual([0.35, 0.35]);
  });
});

describe("formatDuration", () => {
  it.each([
    [null, ""],
    [Number.NaN, ""],
    [187, "3:07"],
    [3723, "1:02:03"],
    [-5, "0:00"],
    [59.6, "1:00"],
  ])("%s → %j", (s, want) => {
    expect(formatDuration(s)).toBe(want);
  });
});
