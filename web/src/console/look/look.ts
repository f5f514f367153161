// The Look page's rules: gradient presets, the stock-background catalogue,
// picking stock and own backgrounds, corner edits and picture sizes. No
// React here, so each rule is tested on its own.
import { DEFAULT_CHURCH_NAME, type Corner, type CornerKey, type Theme } from "../../shared/look";
import { resolveCorners } from "../../shared/slidelogic";
import type { UserBackground } from "../../shared/types";

export interface GradientPreset {
  name: string;
  css: string;
}

export const GRADIENT_PRESETS: readonly GradientPreset[] = [
  { name: "Midnight Navy", css: "radial-gradient(120% 95% at 50% 0%, #24314e 0%, #101827 55%, #090d14 100%)" },
  { name: "Deep Gold", css: "radial-gradient(100% 120% at 50% 100%, #3a2f10 0%, #161207 60%, #0a0805 100%)" },
  { name: "Slate", css: "linear-gradient(180deg, #2a3548 0%, #10151f 100%)" },
  { name: "Purple Dawn", css: "linear-gradient(160deg, #2c2050 0%, #0b0f17 100%)" },
  { name: "Forest", css: "linear-gradient(170deg, #12301f 0%, #0a0d13 100%)" },
  { name: "Crimson Night", css: "linear-gradient(200deg, #3a1420 0%, #0c0a10 100%)" },
];

export const WARM_WHITE = "#f3ecdc";
export const PURE_WHITE = "#ffffff";
export const CHURCH_NAME_PLACEHOLDER = DEFAULT_CHURCH_NAME;

export interface StockBackground {
  id: string;
  kind: "image" | "video";
  title: string;
  creator: string;
  creatorUrl: string;
  sourceUrl: string;
  downloadUrl: string;
  license: string;
  licenseUrl: string;
  thumbUrl?: string;
}

export const MANIFEST_URL = "/backgrounds/manifest.json";

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

const STRING_FIELDS = ["id", "title", "creator", "creatorUrl", "sourceUrl", "downloadUrl", "license", "licenseUrl"] as const;

// The catalogue as loaded; a value that is not a list gives none, and
// entries without the fields the page draws are left out.
export function parseManifest(value: unknown): StockBackground[] {
  if (!Array.isArray(value)) return [];
  const out: StockBackground[] = [];
  for (const v of value) {
    if (!isRecord(v) || (v.kind !== "image" && v.kind !== "video")) continue;
    if (!STRING_FIELDS.every((k) => typeof v[k] === "string")) continue;
    const entry = { ...v } as unknown as StockBackground;
    if (typeof v.thumbUrl !== "string" || v.thumbUrl === "") delete entry.thumbUrl;
    out.push(entry);
  }
  return out;
}

// The small picture of a tile: the entry's own thumbnail, or for a photo the
// download address asked for at 400 × 225. A clip's download is the video
// itself, not a picture, so a clip without its own thumbnail has none ("").
export function thumbnailUrl(entry: Pick<StockBackground, "thumbUrl" | "downloadUrl"> & { kind?: StockBackground["kind"] }): string {
  if (entry.thumbUrl) return entry.thumbUrl;
  if (entry.kind === "video") return "";
  return entry.downloadUrl.replace(/([?&]w=)\d+/g, "$1400").replace(/([?&]h=)\d+/g, "$1225");
}

// The still of a motion background: its thumbnail asked for at 1280 × 720.
export function posterUrl(entry: Pick<StockBackground, "thumbUrl" | "downloadUrl"> & { kind?: StockBackground["kind"] }): string {
  return thumbnailUrl(entry).replace(/w=\d+/, "w=1280").replace(/h=\d+/, "h=720");
}

export function stockStatus(entry: Pick<StockBackground, "title" | "creator">): string {
  return `Background: ${entry.title} by ${entry.creator} (Pexels).`;
}

export function stockFailStatus(error: string): string {
  return `Could not download that background: ${error}. Check the internet connection.`;
}

// The look after a downloaded stock entry was picked; `url` is the asset
// address of the downloaded file.
export function pickStock(theme: Theme, entry: StockBackground, url: string): Theme {
  const video = entry.kind === "video";
  return {
    ...theme,
    bgKind: entry.kind,
    image: video ? theme.image : url,
    video: video ? url : theme.video,
    videoPoster: video ? posterUrl(entry) : theme.videoPoster,
    overlay: Math.max(theme.overlay, 0.4),
    bgId: entry.id,
    bgFile: entry.id + (video ? ".mp4" : ".jpg"),
  };
}

// The look after one of the operator's own backgrounds was picked.
export function pickOwn(theme: Theme, bg: UserBackground, url: string): Theme {
  const next: Theme = {
    ...theme,
    bgKind: bg.kind,
    overlay: Math.max(theme.overlay, 0.35),
    bgFile: bg.file,
  };
  if (bg.kind === "video") next.video = url;
  else next.image = url;
  delete next.videoPoster;
  delete next.bgId;
  return next;
}

export type PickerTab = "image" | "video" | "my-image" | "my-video";

export function firstPickerTab(theme: Pick<Theme, "bgFile" | "bgKind">): PickerTab {
  const video = theme.bgKind === "video";
  if (typeof theme.bgFile === "string" && theme.bgFile.startsWith("user-")) return video ? "my-video" : "my-image";
  return video ? "video" : "image";
}

export function isCurrentStock(theme: Pick<Theme, "bgId" | "bgKind">, entry: Pick<StockBackground, "id" | "kind">): boolean {
  return theme.bgId === entry.id && theme.bgKind === entry.kind;
}

export function isCurrentOwn(theme: Pick<Theme, "bgFile" | "bgKind">, bg: Pick<UserBackground, "file" | "kind">): boolean {
  return theme.bgFile === bg.file && theme.bgKind === bg.kind;
}

// The entries of the new list whose id the old list did not have.
export function newBackgrounds(before: readonly UserBackground[], after: readonly UserBackground[]): UserBackground[] {
  const known = new Set(before.map((b) => b.id));
  return after.filter((b) => !known.has(b.id));
}

export function addedStatus(count: number): string {
  return `Added ${count} background${count === 1 ? "" : "s"}. They are kept on this computer.`;
}

// A corner edit stores the whole resolved map, so the default top-right
// church name is frozen as it reads at that moment.
export function withCorner(theme: Theme, key: CornerKey, corner: Corner): Theme {
  return { ...theme, corners: { ...resolveCorners(theme), [key]: corner } };
}

export const CORNER_LABELS: Record<CornerKey, string> = {
  tl: "Top left",
  tr: "Top right",
  bl: "Bottom left",
  br: "Bottom right",
};

// Slider ranges of a corner's size, and where the slider sits when unset.
export function cornerSizeRange(kind: "text" | "image"): { min: number; max: number; shown: (size?: number) => number } {
  return kind === "image"
    ? { min: 4, max: 20, shown: (s) => (typeof s === "number" ? s : 9) }
    : { min: 60, max: 200, shown: (s) => (typeof s === "number" ? s : 100) };
}

export const MAX_PICTURE_SIDE = 800;

// The canvas size of a picture cut to at most 800 px on its longer side;
// a picture is never enlarged.
export function downscaleSize(width: number, height: number): { width: number; height: number } {
  const scale = Math.min(1, MAX_PICTURE_SIDE / Math.max(width, height));
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

// Slider positions of the "Text and dimming" section.
export function overlayPercent(overlay: number): number {
  return Math.round(overlay * 100);
}

export function scalePercent(scale: number | undefined): number {
  return Math.round((typeof scale === "number" && Number.isFinite(scale) ? scale : 1) * 100);
}

// Stores every change of the base look. A look that cannot be stored (the
// storage full, say with large pictures) still applies for this run; the
// operator is warned the first time only, not on every slider step.
export function createLookStore(write: (look: Theme) => boolean, warn: () => void): (look: Theme) => void {
  let warned = false;
  return (look) => {
    if (write(look) || warned) return;
    warned = true;
    warn();
  };
}
