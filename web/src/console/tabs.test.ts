import { describe, expect, it } from "vitest";
import { TABS, statusLine } from "./tabs";

describe("tabs and the status line", () => {
  it("has the six tabs with their values", () => {
    expect(TABS.map((t) => [t.label, t.id])).toEqual([
      ["Live", "console"],
      ["Service", "service"],
      ["Media", "media"],
      ["Look", "theme"],
      ["Bibles", "downloads"],
      ["Settings", "settings"],
    ]);
  });
  it.each<[string, (typeof TABS)[number]["id"], string]>([
    ["", "service", "Build the order of service, then run it: → or Page Down moves through every slide."],
    ["", "console", "Speak a reference and it shows at once. Say “next verse” to advance. B blackout · L logo · H hold."],
    ["", "settings", "Speak a reference and it shows at once. Say “next verse” to advance. B blackout · L logo · H hold."],
    ["Blackout", "service", "Blackout"],
  ])("status %j on %s", (status, tab, want) => {
    expect(statusLine(status, tab)).toBe(want);
  });
});
