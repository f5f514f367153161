// Redraws of the console that modules outside React ask for: requests
// within 120 ms of the first are merged into one draw.
export const REFRESH_DELAY_MS = 120;

export interface Timers {
  set(fn: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

const browserTimers: Timers = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

export interface Refresh {
  schedule(): void;
  cancel(): void;
}

export function createRefresh(draw: () => void, timers: Timers = browserTimers): Refresh {
  let handle: unknown = null;
  return {
    schedule() {
      if (handle !== null) return;
      handle = timers.set(() => {
        handle = null;
        draw();
      }, REFRESH_DELAY_MS);
    },
    cancel() {
      if (handle !== null) timers.clear(handle);
      handle = null;
    },
  };
}
