// The projector look: how every slide is dressed. The console keeps a base
// look, lays the live service item's background over it, and sends the
// result to every page with "output-theme".
import type { EventName } from "../generated/events";

export type CornerKey = "tl" | "tr" | "bl" | "br";

export interface Corner {
  kind: "none" | "text" | "image";
  text?: string;
  image?: string;
  size?: number;
}

export interface Theme {
  bgKind: "gradient" | "image" | "video";
  gradient: string;
  image: string;
  video?: string;
  videoPoster?: string;
  overlay: number;
  textColor: string;
  accent: string;
  font: "serif" | "sans";
  textScale: number;
  bgId?: string;
  bgFile?: string;
  churchName?: string;
  corners?: Partial<Record<CornerKey, Corner>>;
  logoImage?: string;
}

// The background of a live service item; `title` is for display only.
export interface BackgroundOverride {
  bgKind?: Theme["bgKind"];
  image?: string;
  video?: string;
  videoPoster?: string;
  bgId?: string;
  bgFile?: string;
  overlay?: number;
  title?: string;
}

export const DEFAULT_GRADIENT =
  "radial-gradient(120% 95% at 50% 0%, #24314e 0%, #101827 55%, #090d14 100%)";

export const DEFAULT_CHURCH_NAME = "VELMOR CHURCH";

export const OUTPUT_THEME_EVENT = "output-theme" satisfies EventName;

export function defaultLook(): Theme {
  return {
    bgKind: "gradient",
    gradient: DEFAULT_GRADIENT,
    image: "",
    overlay: 0.45,
    textColor: "#f3ecdc",
    accent: "#e9c465",
    font: "serif",
    textScale: 1,
  };
}

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

// Fields that are undefined or null count as missing: a spread would copy
// them and blank the value underneath.
function presentFields(v: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [k, val] of Object.entries(v)) {
    if (val !== undefined && val !== null) out[k] = val;
  }
  return out;
}

// A stored copy (parsed JSON of any shape) laid over the default look; what
// it lacks keeps its default. `corners` is one field and is replaced whole.
export function readStoredLook(stored: unknown): Theme {
  if (!isRecord(stored)) return defaultLook();
  return { ...defaultLook(), ...presentFields(stored) };
}

// The base look, with the live item's background laid over it when it has one.
export function effectiveLook(base: Theme, override?: BackgroundOverride | null): Theme {
  if (!override) return base;
  const fields = presentFields({ ...override });
  delete fields.title;
  return { ...base, ...fields };
}

// The name on the logo screen and the default top-right corner text.
export function churchNameOf(theme: Pick<Theme, "churchName">): string {
  const name = typeof theme.churchName === "string" ? theme.churchName.trim() : "";
  return name === "" ? DEFAULT_CHURCH_NAME : name;
}

// Sends the look only when it differs from the last one sent, except when
// `force` (the answer to a page that has just announced itself).
export function createLookSender(emit: (event: typeof OUTPUT_THEME_EVENT, payload: Theme) => Promise<void>) {
  let last: string | undefined;
  return (theme: Theme, force = false): Promise<void> => {
    const text = JSON.stringify(theme);
    if (!force && text === last) return Promise.resolve();
    last = text;
    return emit(OUTPUT_THEME_EVENT, theme);
  };
}
