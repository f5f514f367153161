// The texts and targets of the projector menu in the header.
import type { DisplayInfo } from "../shared/types";

export function projectorButton(open: boolean): { label: string; title: string } {
  return open
    ? { label: "Projector", title: "Projector window: find it, reload it, or choose its display (P brings it to the front)" }
    : { label: "Projector closed", title: "The projector window is closed" };
}

// "2. HDMI-1 · 1920×1080 · main screen"
export function displayEntryText(d: DisplayInfo): string {
  const main = d.primary ? " · main screen" : "";
  return `${d.index + 1}. ${d.name} · ${d.width}\u00d7${d.height}${main}`;
}

// Where "Bring back as a window on the main screen" puts the projector: the
// primary display, else the first listed; none when nothing is listed.
export function bringBackTarget(displays: readonly DisplayInfo[]): DisplayInfo | null {
  return displays.find((d) => d.primary) ?? displays[0] ?? null;
}

// The menu's answer is shown as it comes; anything that is not a list of
// displays counts as none.
export function displaysFrom(answer: unknown): DisplayInfo[] {
  return Array.isArray(answer) ? (answer as DisplayInfo[]) : [];
}
