// The console's tabs and the status line's hint for each.
export type TabId = "console" | "service" | "media" | "theme" | "downloads" | "settings";

export const TABS: readonly { id: TabId; label: string }[] = [
  { id: "console", label: "Live" },
  { id: "service", label: "Service" },
  { id: "media", label: "Media" },
  { id: "theme", label: "Look" },
  { id: "downloads", label: "Bibles" },
  { id: "settings", label: "Settings" },
];

export function isTabId(v: string): v is TabId {
  return TABS.some((t) => t.id === v);
}

const SERVICE_HINT = "Build the order of service, then run it: → or Page Down moves through every slide.";
const LIVE_HINT =
  "Speak a reference and it shows at once. Say \u201cnext verse\u201d to advance. B blackout · L logo · H hold.";

// The status line: the last message set, or while none is set, the hint.
export function statusLine(status: string, tab: TabId): string {
  if (status !== "") return status;
  return tab === "service" ? SERVICE_HINT : LIVE_HINT;
}
