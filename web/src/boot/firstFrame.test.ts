import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { afterFirstFrame } from "./firstFrame";

describe("afterFirstFrame", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  // A frame source that draws when told to.
  function frames() {
    const waiting: (() => void)[] = [];
    return { frame: (cb: () => void) => void waiting.push(cb), draw: () => waiting.splice(0).forEach((cb) => cb()) };
  }

  it("starts once the first frame has been drawn, not before, and only once", () => {
    const f = frames();
    const start = vi.fn();
    afterFirstFrame(start, 100, f.frame);
    vi.advanceTimersByTime(50);
    expect(start).not.toHaveBeenCalled();
    f.draw();
    // Not inside the frame itself: after it.
    expect(start).not.toHaveBeenCalled();
    vi.advanceTimersByTime(0);
    expect(start).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1000);
    expect(start).toHaveBeenCalledTimes(1);
  });

  it("starts anyway when no frame comes (a hidden window)", () => {
    const f = frames();
    const start = vi.fn();
    afterFirstFrame(start, 100, f.frame);
    vi.advanceTimersByTime(99);
    expect(start).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(start).toHaveBeenCalledTimes(1);
    f.draw();
    vi.advanceTimersByTime(10);
    expect(start).toHaveBeenCalledTimes(1);
  });
});
