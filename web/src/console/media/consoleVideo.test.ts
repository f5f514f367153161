import { describe, expect, it } from "vitest";
import type { VideoSync } from "../../shared/types";
import { createConsoleVideo, type VideoLike } from "./consoleVideo";

class FakeVideo implements VideoLike {
  attrs = new Map<string, string>();
  currentTime = 0;
  paused = true;
  ended = false;
  plays = 0;
  loads = 0;
  refuse: unknown = null;
  getAttribute(n: string) {
    return this.attrs.get(n) ?? null;
  }
  setAttribute(n: string, v: string) {
    this.attrs.set(n, v);
  }
  removeAttribute(n: string) {
    this.attrs.delete(n);
  }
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
}

function setup() {
  const video = new FakeVideo();
  const sent: VideoSync[] = [];
  const status: string[] = [];
  const ticks = new Map<number, () => void>();
  let next = 1;
  const cv = createConsoleVideo({
    video,
    emit: (p) => sent.push(p),
    setStatus: (t) => status.push(t),
    timers: {
      setInterval: (fn) => {
        ticks.set(next, fn);
        return next++;
      },
      clearInterval: (id) => void ticks.delete(id as number),
    },
  });
  const tick = () => [...ticks.values()].forEach((fn) => fn());
  return { video, sent, status, cv, tick, timers: () => ticks.size };
}

const videoSlide = (body: string) => ({ kind: "video", title: "Welcome", body, sub: "" });

describe("console video sound", () => {
  it("the same video slide again plays on; another video starts at 0", () => {
    const { video, cv } = setup();
    cv.slideChanged(videoSlide("asset/a.webm"));
    video.currentTime = 12;
    cv.slideChanged(videoSlide("asset/a.webm"));
    expect([video.currentTime, video.plays]).toEqual([12, 1]);
    cv.slideChanged(videoSlide("asset/b.webm"));
    expect([video.getAttribute("src"), video.currentTime, video.plays]).toEqual(["asset/b.webm", 0, 2]);
  });

  it("sends the position every tick with one timer at a time; a pause reads as not playing", () => {
    const { video, sent, cv, tick, timers } = setup();
    cv.slideChanged(videoSlide("asset/a.webm"));
    cv.slideChanged(videoSlide("asset/a.webm"));
    expect(timers()).toBe(1);
    video.currentTime = 3.5;
    tick();
    video.pause();
    tick();
    video.paused = false;
    video.ended = true;
    tick();
    expect(sent).toEqual([
      { src: "asset/a.webm", t: 3.5, playing: true },
      { src: "asset/a.webm", t: 3.5, playing: false },
      { src: "asset/a.webm", t: 3.5, playing: false },
    ]);
  });

  it("another kind of slide releases the file and stops the sender", () => {
    const { video, cv, timers } = setup();
    cv.slideChanged(videoSlide("asset/a.webm"));
    cv.slideChanged({ kind: "blank", title: "", body: "", sub: "" });
    expect([video.getAttribute("src"), video.paused, video.loads, timers()]).toEqual([null, true, 1, 0]);
  });

  it.each([
    [Object.assign(new Error("no"), { name: "NotAllowedError" }), "Could not play the video's sound: NotAllowedError"],
    ["broken", "Could not play the video's sound: broken"],
  ])("a refused play is reported (%s)", async (error, text) => {
    const { video, status, cv } = setup();
    video.refuse = error;
    cv.playConsoleVideo("asset/a.webm");
    await Promise.resolve();
    await Promise.resolve();
    expect(status).toEqual([text]);
  });

  it("the preview's buttons pause, play and restart the clock the projector follows", async () => {
    const { video, sent, status, cv, tick } = setup();
    cv.slideChanged(videoSlide("asset/a.webm"));
    video.currentTime = 4;
    cv.controls.pause();
    tick();
    cv.controls.play();
    tick();
    cv.controls.restart();
    tick();
    expect(sent).toEqual([
      { src: "asset/a.webm", t: 4, playing: false },
      { src: "asset/a.webm", t: 4, playing: true },
      { src: "asset/a.webm", t: 0, playing: true },
    ]);
    // A refused play from a button says nothing and leaves the position.
    video.refuse = "refused";
    cv.controls.pause();
    video.currentTime = 2;
    cv.controls.play();
    await Promise.resolve();
    await Promise.resolve();
    expect([video.paused, video.currentTime, status]).toEqual([true, 2, []]);
  });
});
