// Loads the console's later tabs (laterTabs.ts) once: when the operator
// first needs one of them, or shortly after the Live tab has drawn, so that
// a later tab switch finds them ready without holding up the first draw.
import { useEffect, useState } from "react";

export type LaterTabs = typeof import("./laterTabs");

let loading: Promise<LaterTabs> | null = null;

export function loadLaterTabs(): Promise<LaterTabs> {
  loading ??= import("./laterTabs").catch((e: unknown) => {
    // A failed load is tried again at the next need.
    loading = null;
    throw e;
  });
  return loading;
}

// After the first draw the console waits this long before loading the
// later tabs on its own, so their parsing never competes with the start.
export const PRELOAD_AFTER_MS = 1500;

// The later tabs' module once loaded; null until then. `needed` loads it at once.
export function useLaterTabs(needed: boolean, report: (message: string) => void): LaterTabs | null {
  const [later, setLater] = useState<LaterTabs | null>(null);
  useEffect(() => {
    if (later) return;
    let live = true;
    const load = () =>
      loadLaterTabs().then(
        (m) => {
          if (live) setLater(m);
        },
        (e: unknown) => report(`loading the console's tabs: ${String(e)}`),
      );
    if (needed) {
      void load();
      return () => {
        live = false;
      };
    }
    const timer = window.setTimeout(() => void load(), PRELOAD_AFTER_MS);
    return () => {
      live = false;
      window.clearTimeout(timer);
    };
  }, [needed, later, report]);
  return later;
}
