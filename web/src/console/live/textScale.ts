// The text size buttons under the live preview change the look's text
// scale in steps of a tenth, within what the slides are laid out for.
export const TEXT_SCALE_MIN = 0.6;
export const TEXT_SCALE_MAX = 2.2;
export const TEXT_SCALE_STEP = 0.1;

export function adjustTextScale(old: number | undefined | null, step: number): number {
  const base = typeof old === "number" && Number.isFinite(old) && old !== 0 ? old : 1;
  // Rounded before clamping, so 2.2 + 0.1 (2.3000000000000003) is still held
  // at 2.2 and 0.7 - 0.1 (0.6 minus a hair) reads 0.6.
  const rounded = Math.round((base + step) * 10) / 10;
  return Math.min(TEXT_SCALE_MAX, Math.max(TEXT_SCALE_MIN, rounded));
}

export function textScalePercent(scale: number | undefined | null): string {
  const v = typeof scale === "number" && Number.isFinite(scale) && scale !== 0 ? scale : 1;
  return `${Math.round(v * 100)}%`;
}
