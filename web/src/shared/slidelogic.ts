// The decisions of the slide renderer that need no DOM: size and density
// classes, corners, the background style, video following and the autoplay
// retry throttle. The components apply what these return.
import { liveAssetUrl } from "./bridge";
import { churchNameOf, type Corner, type CornerKey, type Theme } from "./look";

// Drawing order of the corners; the corner editor lists them the same way.
export const CORNER_KEYS: readonly CornerKey[] = ["tl", "tr", "bl", "br"];

export type TextSize = "xl" | "lg" | "md";

// No measuring: the body's length (UTF-16 units) picks one of three sizes.
export function textSizeClass(body: string): TextSize {
  if (body.length < 90) return "xl";
  if (body.length < 200) return "lg";
  return "md";
}

export interface SummaryPoint {
  text: string;
  verses?: string[];
}

export interface SummaryBody {
  points: SummaryPoint[];
}

function asText(v: unknown): string {
  if (typeof v === "string") return v;
  if (typeof v === "number" || typeof v === "boolean") return String(v);
  return "";
}

// A summary body written as JSON with a `points` array, or null when the
// body is to be drawn as plain lines. Points are read defensively: the text
// comes from other computers' service files.
export function parseSummaryBody(body: string): SummaryBody | null {
  let value: unknown;
  try {
    value = JSON.parse(body);
  } catch {
    return null;
  }
  if (typeof value !== "object" || value === null || !Array.isArray((value as { points?: unknown }).points)) {
    return null;
  }
  const points = ((value as { points: unknown[] }).points).map((p): SummaryPoint => {
    const rec = (typeof p === "object" && p !== null ? p : {}) as { text?: unknown; verses?: unknown };
    const text = asText(rec.text);
    if (!Array.isArray(rec.verses)) return { text };
    return { text, verses: (rec.verses as unknown[]).map(asText) };
  });
  return { points };
}

// The lines of a summary body drawn as a plain list: blank lines dropped,
// the others kept as written.
export function summaryLines(body: string): string[] {
  return body.split("\n").filter((line) => line.trim() !== "");
}

export type SummaryDensity = "compact" | "mid" | "dense";

export function summaryDensity(summary: SummaryBody): SummaryDensity {
  let weight = 0;
  for (const p of summary.points) weight += p.text.length + 9 * (p.verses?.length ?? 0);
  const n = summary.points.length;
  if (n <= 2 && weight < 200) return "compact";
  if (n <= 3 && weight < 420) return "mid";
  return "dense";
}

// The theme's corners when it has them (an empty set included: no corners);
// otherwise the church name at the top right.
export function resolveCorners(theme?: Pick<Theme, "corners" | "churchName"> | null): Partial<Record<CornerKey, Corner>> {
  if (theme?.corners != null) return theme.corners;
  return { tr: { kind: "text", text: churchNameOf(theme ?? {}) } };
}

export type CornerDrawing =
  | { kind: "image"; image: string; heightCqh: number }
  | { kind: "text"; text: string; sizePercent: number };

// What one corner entry draws, or null for nothing.
export function cornerDrawing(corner: Corner | undefined): CornerDrawing | null {
  if (!corner) return null;
  if (corner.kind === "image" && typeof corner.image === "string" && corner.image !== "") {
    return { kind: "image", image: corner.image, heightCqh: typeof corner.size === "number" ? corner.size : 9 };
  }
  if (corner.kind === "text" && typeof corner.text === "string" && corner.text.trim() !== "") {
    return { kind: "text", text: corner.text, sizePercent: typeof corner.size === "number" ? corner.size : 100 };
  }
  return null;
}

// A URL as a CSS url() value. Quotes, backslashes and line breaks are
// written as escapes so that the address can never end the value early.
export function cssUrl(url: string): string {
  const escaped = url.replace(/["\\\n\r\f]/g, (c) => `\\${c.charCodeAt(0).toString(16)} `);
  return `url("${escaped}")`;
}

export type BackgroundStyle = Record<string, string>;

// The style of a verse, text, logo or summary box: the text scale and the
// background. Without a theme the style sheet's defaults apply.
export function slideBackgroundStyle(theme?: Theme | null): BackgroundStyle {
  if (!theme) return {};
  const style: BackgroundStyle = { "--ts": String(typeof theme.textScale === "number" ? theme.textScale : 1) };
  if (theme.bgKind === "image" && typeof theme.image === "string" && theme.image !== "") {
    style.backgroundImage = cssUrl(liveAssetUrl(theme.image));
    style.backgroundSize = "cover";
    style.backgroundPosition = "center";
  } else if (theme.bgKind === "video") {
    style.background = "#000";
  } else if (typeof theme.gradient === "string") {
    style.background = theme.gradient;
  }
  return style;
}

export interface BackgroundLayerPlan {
  loopVideo?: string;
  poster?: string;
  overlay?: number;
}

export function backgroundLayers(theme: Theme | null | undefined, still: boolean): BackgroundLayerPlan {
  if (!theme) return {};
  const plan: BackgroundLayerPlan = {};
  if (theme.bgKind === "video") {
    if (!still && theme.video) plan.loopVideo = theme.video;
    if (still && theme.videoPoster) plan.poster = theme.videoPoster;
  }
  // A look from another computer's file may carry anything here; only a
  // number reaches the colour value.
  const overlay: unknown = theme.overlay;
  if ((theme.bgKind === "image" || theme.bgKind === "video") && typeof overlay === "number" && overlay > 0) {
    plan.overlay = overlay;
  }
  return plan;
}

export interface VideoSync {
  src: string;
  t: number;
  playing: boolean;
}

export interface SyncAction {
  play?: true;
  pause?: true;
  seek?: number;
  rate?: number;
}

// How a video slide follows the console's position: jump when far off,
// otherwise nudge the rate until the two meet.
export function syncAction(own: { src: string; time: number; paused: boolean }, msg: VideoSync): SyncAction | null {
  if (msg.src !== own.src) return null;
  const action: SyncAction = {};
  if (msg.playing && own.paused) action.play = true;
  if (!msg.playing && !own.paused) action.pause = true;
  const d = own.time - msg.t;
  if (Math.abs(d) > 0.35) {
    action.seek = msg.t;
    action.rate = 1;
  } else if (msg.playing) {
    action.rate = Math.abs(d) < 0.04 ? 1 : d > 0 ? 0.96 : 1.04;
  }
  return action;
}

// The projector's answer to a refused autoplay: ask the native side to start
// playback, at most once a second however often playback is refused.
export function createAutoplayRetry(now: () => number, request: () => void, gapMs = 1000): () => void {
  let last = -Infinity;
  return () => {
    const t = now();
    if (t - last < gapMs) return;
    last = t;
    request();
  };
}
