import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { REFRESH_DELAY_MS, createRefresh } from "./refresh";

describe("coalesced refresh", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("merges requests within 120 ms into one draw, then starts afresh", () => {
    const draw = vi.fn();
    const r = createRefresh(draw);
    r.schedule();
    vi.advanceTimersByTime(60);
    r.schedule();
    r.schedule();
    vi.advanceTimersByTime(REFRESH_DELAY_MS - 61);
    expect(draw).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(draw).toHaveBeenCalledTimes(1);
    r.schedule();
    vi.advanceTimersByTime(REFRESH_DELAY_MS);
    expect(draw).toHaveBeenCalledTimes(2);
  });

  it("draws nothing after it is cancelled", () => {
    const draw = vi.fn();
    const r = createRefresh(draw);
    r.schedule();
    r.cancel();
    vi.advanceTimersByTime(1000);
    expect(draw).not.toHaveBeenCalled();
  });
});
