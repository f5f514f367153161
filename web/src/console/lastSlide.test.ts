import { describe, expect, it, vi } from "vitest";
import { LAST_SLIDE_MAX_AGE_MS, RESTORED_STATUS, restoreLastSlide, slideToRestore } from "./lastSlide";

const SLIDE = { kind: "verse", title: "John 11:35", body: "Jesus wept.", sub: "KJV" };
const NOW = 1_800_000_000_000;
const MIN = 60_000;

describe("slideToRestore", () => {
  it.each<[string, number, boolean]>([
    ["2 h 59 min old", NOW - (179 * MIN), true],
    ["exactly 3 h old", NOW - LAST_SLIDE_MAX_AGE_MS, true],
    ["3 h and 1 s old", NOW - (LAST_SLIDE_MAX_AGE_MS + 1000), false],
    ["a day old", NOW - 24 * 60 * MIN, false],
    ["from a clock set ahead", NOW + 5 * MIN, true],
  ])("a slide %s: restored %s", (_what, at, restored) => {
    expect(slideToRestore({ slide: SLIDE, at }, NOW)).toEqual(restored ? SLIDE : null);
  });
  it("nothing stored restores nothing", () => {
    expect(slideToRestore(null, NOW)).toBeNull();
  });
});

function deps(at: number, show = vi.fn(async (s: typeof SLIDE) => ({ ...s }))) {
  return {
    stored: { slide: SLIDE, at },
    now: () => NOW,
    show,
    setScreenSlide: vi.fn(),
    setStatus: vi.fn(),
  };
}

describe("restoreLastSlide", () => {
  it("shows the slide again and takes the answer as restored, with the status", async () => {
    const d = deps(NOW - MIN);
    await expect(restoreLastSlide(d)).resolves.toBe(true);
    expect(d.show).toHaveBeenCalledWith(SLIDE);
    expect(d.setScreenSlide).toHaveBeenCalledWith(SLIDE, { restored: true });
    expect(d.setStatus).toHaveBeenCalledWith(RESTORED_STATUS);
  });
  it("leaves an old slide alone", async () => {
    const d = deps(NOW - LAST_SLIDE_MAX_AGE_MS - 1000);
    await expect(restoreLastSlide(d)).resolves.toBe(false);
    expect(d.show).not.toHaveBeenCalled();
  });
  it("changes nothing when showing fails, and passes the failure on", async () => {
    const d = deps(NOW - MIN, vi.fn(async () => Promise.reject("projector gone")));
    await expect(restoreLastSlide(d)).rejects.toBe("projector gone");
    expect(d.setScreenSlide).not.toHaveBeenCalled();
    expect(d.setStatus).not.toHaveBeenCalled();
  });
});
