// What the header and the settings page show of the microphone and the
// speech model, from the native side's "level", "model-progress" and
// "model-ready" events.

// The level event carries the RMS of the latest block (1 = full scale);
// speech sits far below full scale, so the meter is amplified to be read.
const LEVEL_GAIN = 900;
// Small changes are not drawn: the meter would flicker with every block.
const LEVEL_STEP = 3;

export function levelPercent(rms: number): number {
  if (!Number.isFinite(rms) || rms <= 0) return 0;
  return Math.min(100, Math.round(rms * LEVEL_GAIN));
}

// The level to show after a new event, given the one shown now.
export function nextShownLevel(shown: number, payload: unknown): number {
  if (typeof payload !== "number") return shown;
  const next = levelPercent(payload);
  return Math.abs(next - shown) >= LEVEL_STEP ? next : shown;
}

// A "model-progress" payload as far as it can be trusted: every field is
// checked before it is used.
interface ProgressFields {
  status?: unknown;
  model?: unknown;
  loaded?: unknown;
  total?: unknown;
  error?: unknown;
}

const MB = 1048576;

// The model status text for a progress event; `logError` is set when the
// text is to be reported to the log as well.
export function modelProgressText(payload: unknown): { text: string; logError: boolean } {
  const p: ProgressFields = typeof payload === "object" && payload !== null ? payload : {};
  const status = typeof p.status === "string" ? p.status : "";
  if (status === "progress" && typeof p.total === "number" && p.total !== 0) {
    const loaded = typeof p.loaded === "number" ? p.loaded : 0;
    return { text: `downloading ${Math.round(loaded / MB)} / ${Math.round(p.total / MB)} MB`, logError: false };
  }
  if (status === "error") {
    const error = typeof p.error === "string" && p.error !== "" ? p.error : "download failed";
    return { text: `error: ${error}`, logError: true };
  }
  return { text: status, logError: false };
}

export function modelReadyText(payload: unknown): string {
  return `ready · ${typeof payload === "string" ? payload : String(payload)} (native)`;
}
