import { describe, expect, it } from "vitest";
import type { DisplayInfo } from "../shared/types";
import { bringBackTarget, displayEntryText, displaysFrom, projectorButton } from "./projectorMenu";

const d = (index: number, name: string, primary: boolean, projector = false): DisplayInfo => ({
  index,
  name,
  width: 1920,
  height: 1080,
  primary,
  projector,
});

describe("projector menu", () => {
  it("names the button by the window's state", () => {
    expect(projectorButton(true)).toEqual({
      label: "Projector",
      title: "Projector window: find it, reload it, or choose its display (P brings it to the front)",
    });
    expect(projectorButton(false)).toEqual({ label: "Projector closed", title: "The projector window is closed" });
  });

  it.each<[DisplayInfo, string]>([
    [d(0, "eDP-1", true), "1. eDP-1 · 1920×1080 · main screen"],
    [{ ...d(2, "HDMI-2", false), width: 1280, height: 720 }, "3. HDMI-2 · 1280×720"],
  ])("entry text of %o", (display, want) => {
    expect(displayEntryText(display)).toBe(want);
    expect(want).toContain("\u00d7");
    expect(want).toContain(" \u00b7 ");
  });

  it.each<[string, DisplayInfo[], DisplayInfo | null]>([
    ["the primary display", [d(0, "A", false), d(1, "B", true)], d(1, "B", true)],
    ["the first one when none is primary", [d(3, "C", false), d(1, "D", false)], d(3, "C", false)],
    ["none when nothing is listed", [], null],
  ])("brings the window back to %s", (_what, list, want) => {
    expect(bringBackTarget(list)).toEqual(want);
  });

  it("shows an answer that is not a list as no displays", () => {
    expect(displaysFrom(null)).toEqual([]);
    expect(displaysFrom({ index: 0 })).toEqual([]);
  });
});
