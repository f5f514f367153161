// The slide on screen survives a restart of the program: it is stored with
// the time it went up, and put back at start when it is recent enough to
// still belong to the same service.
import type { Slide } from "../shared/slide";
import type { StoredSlide } from "./storage";

export const LAST_SLIDE_MAX_AGE_MS = 3 * 60 * 60 * 1000;

// The slide to show again at start, or null when the entry is missing,
// unreadable or older than three hours. An entry from the future (a clock
// set back) is older than nothing, so it counts as recent.
export function slideToRestore(stored: StoredSlide | null, now: number): Slide | null {
  if (!stored) return null;
  return now - stored.at <= LAST_SLIDE_MAX_AGE_MS ? stored.slide : null;
}

export const RESTORED_STATUS = "Restored the slide that was on screen before the restart.";

export interface RestoreDeps {
  stored: StoredSlide | null;
  now(): number;
  show(slide: Slide): Promise<Slide>;
  // Takes the restored slide as the one on screen without stamping it anew:
  // a slide must not outlive the three hours through repeated restarts.
  setScreenSlide(slide: Slide, opts: { restored: true }): void;
  setStatus(text: string): void;
}

// Puts the stored slide back at start. A failing show is the caller's to
// report; the console then stays as it was.
export async function restoreLastSlide(deps: RestoreDeps): Promise<boolean> {
  const slide = slideToRestore(deps.stored, deps.now());
  if (!slide) return false;
  const shown = await deps.show(slide);
  deps.setScreenSlide(shown, { restored: true });
  deps.setStatus(RESTORED_STATUS);
  return true;
}
