// The console's own light and dark mode and colour themes. A theme is a
// named pair of design-token overrides; every theme that is read, applied,
// saved or imported is cleaned first, so a value can never leave its
// declaration or fetch anything.
import {
  KEY_UI_MODE,
  KEY_UI_THEME,
  KEY_UI_THEMES,
  readJson,
  readUiMode,
  writeJson,
  writeText,
  type UiMode,
} from "../storage";

export type TokenMap = Record<string, string>;

export interface UiTheme {
  name: string;
  light: TokenMap;
  dark: TokenMap;
}

export const BUILT_IN_THEMES: readonly UiTheme[] = [
  { name: "Default", light: {}, dark: {} },
  {
    name: "Midnight blue",
    light: {},
    dark: {
      "--background": "oklch(0.15 0.03 265)",
      "--card": "oklch(0.19 0.035 265)",
      "--popover": "oklch(0.21 0.035 265)",
      "--secondary": "oklch(0.25 0.04 265)",
      "--muted": "oklch(0.24 0.035 265)",
      "--border": "oklch(0.3 0.04 265)",
      "--input": "oklch(0.32 0.04 265)",
      "--primary": "oklch(0.72 0.15 250)",
      "--primary-foreground": "oklch(0.15 0.03 265)",
      "--ring": "oklch(0.72 0.15 250)",
      "--accent": "oklch(0.3 0.06 250)",
    },
  },
  {
    name: "Graphite",
    light: {
      "--primary": "oklch(0.3 0 0)",
      "--primary-foreground": "oklch(0.98 0 0)",
      "--ring": "oklch(0.3 0 0)",
      "--accent": "oklch(0.94 0 0)",
    },
    dark: {
      "--background": "oklch(0.14 0 0)",
      "--card": "oklch(0.18 0 0)",
      "--popover": "oklch(0.2 0 0)",
      "--secondary": "oklch(0.24 0 0)",
      "--muted": "oklch(0.23 0 0)",
      "--border": "oklch(0.28 0 0)",
      "--input": "oklch(0.3 0 0)",
      "--primary": "oklch(0.92 0 0)",
      "--primary-foreground": "oklch(0.15 0 0)",
      "--ring": "oklch(0.7 0 0)",
      "--accent": "oklch(0.27 0 0)",
      "--accent-foreground": "oklch(0.95 0 0)",
    },
  },
  {
    name: "Royal purple",
    light: {
      "--primary": "oklch(0.5 0.2 300)",
      "--primary-foreground": "oklch(0.98 0 0)",
      "--ring": "oklch(0.5 0.2 300)",
    },
    dark: {
      "--background": "oklch(0.15 0.025 300)",
      "--card": "oklch(0.19 0.03 300)",
      "--popover": "oklch(0.21 0.03 300)",
      "--secondary": "oklch(0.25 0.035 300)",
      "--muted": "oklch(0.24 0.03 300)",
      "--border": "oklch(0.3 0.035 300)",
      "--input": "oklch(0.32 0.035 300)",
      "--primary": "oklch(0.72 0.17 300)",
      "--primary-foreground": "oklch(0.15 0.03 300)",
      "--ring": "oklch(0.72 0.17 300)",
      "--accent": "oklch(0.3 0.06 300)",
    },
  },
];

const DEFAULT_THEME = BUILT_IN_THEMES[0];
export const BUILT_IN_NAMES = BUILT_IN_THEMES.map((t) => t.name);

export const THEME_SITE = "tweakcn.com";
export const THEME_EDITOR_URL = `https://${THEME_SITE}/editor/theme`;
export const STYLE_ID = "ui-theme";

// ---- mode ----

export function loadUiMode(): UiMode {
  return readUiMode();
}

export function applyUiMode(mode: UiMode, doc: Document = document): void {
  doc.documentElement.classList.toggle("dark", mode === "dark");
  writeText(KEY_UI_MODE, mode);
}

// ---- cleaning ----

const TOKEN_NAME = /^--[A-Za-z0-9-]{1,64}$/;
const VALUE_CHARS = /^[A-Za-z0-9\s#.,%()/+*_\-'"]+$/;
const BANNED = /url\s*\(|expression|import/i;

// A string, number or boolean as text; anything else has no text.
function plainText(v: unknown): string | undefined {
  if (typeof v === "string") return v;
  if (typeof v === "number" || typeof v === "boolean") return String(v);
  return undefined;
}

function cleanMap(v: unknown): TokenMap {
  const out: TokenMap = {};
  if (typeof v !== "object" || v === null || Array.isArray(v)) return out;
  for (const [name, raw] of Object.entries(v as Record<string, unknown>)) {
    if (!TOKEN_NAME.test(name)) continue;
    const value = plainText(raw)?.trim();
    if (value === undefined) continue;
    if (value.length < 1 || value.length > 200) continue;
    if (!VALUE_CHARS.test(value) || BANNED.test(value)) continue;
    out[name] = value;
  }
  return out;
}

// Keeps only token names and values of the safe shape; drops the rest
// without notice.
export function sanitizeUiTheme(v: unknown): UiTheme {
  const r = typeof v === "object" && v !== null ? (v as Record<string, unknown>) : {};
  const name = r.name === undefined || r.name === null ? "Custom" : (plainText(r.name) ?? JSON.stringify(r.name));
  return { name: name.slice(0, 60), light: cleanMap(r.light), dark: cleanMap(r.dark) };
}

// ---- applying and reading ----

function rule(selector: string, map: TokenMap): string {
  const lines = Object.entries(map).map(([k, v]) => `  ${k}: ${v};`);
  return lines.length === 0 ? "" : `${selector} {\n${lines.join("\n")}\n}\n`;
}

export function themeCss(theme: UiTheme): string {
  return rule(":root", theme.light) + rule(".dark", theme.dark);
}

export function applyUiTheme(theme: UiTheme, doc: Document = document): UiTheme {
  const clean = sanitizeUiTheme(theme);
  let el = doc.getElementById(STYLE_ID);
  if (!el) {
    el = doc.createElement("style");
    el.id = STYLE_ID;
  }
  // Last in the head, after the console's style sheet, so its values win.
  doc.head.appendChild(el);
  el.textContent = themeCss(clean);
  writeJson(KEY_UI_THEME, clean);
  return clean;
}

export function loadUiTheme(): UiTheme {
  const v = readJson(KEY_UI_THEME);
  return typeof v === "object" && v !== null && !Array.isArray(v) ? sanitizeUiTheme(v) : DEFAULT_THEME;
}

export function loadUserUiThemes(): UiTheme[] {
  const v = readJson(KEY_UI_THEMES);
  return Array.isArray(v) ? v.map(sanitizeUiTheme) : [];
}

// ---- saved themes ----

export function uniqueThemeName(base: string, taken: readonly string[]): string {
  const n = base.trim().slice(0, 40) || "Custom";
  if (!taken.includes(n)) return n;
  for (let i = 2; ; i++) {
    const candidate = `${n} ${i}`;
    if (!taken.includes(candidate)) return candidate;
  }
}

export function addUserUiTheme(theme: UiTheme): { theme: UiTheme; list: UiTheme[] } {
  let clean = sanitizeUiTheme(theme);
  const rest = loadUserUiThemes().filter((t) => t.name !== clean.name);
  if (BUILT_IN_NAMES.includes(clean.name)) {
    clean = { ...clean, name: uniqueThemeName(clean.name, [...BUILT_IN_NAMES, ...rest.map((t) => t.name)]) };
  }
  const list = [...rest, clean];
  writeJson(KEY_UI_THEMES, list);
  return { theme: clean, list };
}

export function removeUserUiTheme(name: string): UiTheme[] {
  const list = loadUserUiThemes().filter((t) => t.name !== name);
  writeJson(KEY_UI_THEMES, list);
  return list;
}

// At start: an applied theme that is neither built in nor saved is saved,
// so that it can be chosen again. Gives the saved list.
export function keepAppliedTheme(applied: UiTheme): UiTheme[] {
  const list = loadUserUiThemes();
  if (BUILT_IN_NAMES.includes(applied.name) || list.some((t) => t.name === applied.name)) return list;
  return addUserUiTheme(applied).list;
}

// ---- importing ----

type Vars = Record<string, unknown>;

function prefixed(map: unknown): TokenMap {
  const out: TokenMap = {};
  if (typeof map !== "object" || map === null || Array.isArray(map)) return out;
  for (const [k, v] of Object.entries(map as Vars)) {
    out[k.startsWith("--") ? k : `--${k}`] = typeof v === "string" ? v : JSON.stringify(v);
  }
  return out;
}

// A theme document of the editor site's registry, or null when it is not one.
export function registryTheme(doc: unknown): UiTheme | null {
  if (typeof doc !== "object" || doc === null || Array.isArray(doc)) return null;
  const d = doc as Vars;
  const vars = d.cssVars;
  if (typeof vars !== "object" || vars === null || Array.isArray(vars)) return null;
  const { theme, light, dark } = vars as Vars;
  const base = prefixed(theme);
  const title = typeof d.title === "string" && d.title !== "" ? d.title : null;
  const name = typeof d.name === "string" && d.name !== "" ? d.name : null;
  return {
    name: title ?? name ?? "tweakcn theme",
    light: { ...base, ...prefixed(light) },
    dark: { ...base, ...prefixed(dark) },
  };
}

// The block that follows `selector` and its opening brace, up to the
// matching closing brace (nested braces counted).
function block(text: string, selector: RegExp): string | null {
  const m = selector.exec(text);
  if (!m) return null;
  const start = m.index + m[0].length;
  let depth = 1;
  for (let i = start; i < text.length; i++) {
    if (text[i] === "{") depth++;
    else if (text[i] === "}" && --depth === 0) return text.slice(start, i);
  }
  return text.slice(start);
}

function declarations(body: string | null): TokenMap {
  const out: TokenMap = {};
  if (body === null) return out;
  for (const m of body.matchAll(/(--[A-Za-z0-9-]+)\s*:\s*([^;]*)/g)) out[m[1]] = m[2].trim();
  return out;
}

// The tokens of pasted CSS: its ":root" and ".dark" blocks.
export function parseThemeCss(text: string): UiTheme | null {
  const light = declarations(block(text, /:root\s*\{/));
  const dark = declarations(block(text, /\.dark\s*\{/));
  if (Object.keys(light).length === 0 && Object.keys(dark).length === 0) return null;
  return { name: "Custom", light, dark };
}

// A theme page link of the editor site turns into its registry document.
export function themeSourceUrl(link: string): string {
  const m = /^https?:\/\/((?:www\.)?tweakcn\.com)\/themes\/([^/?#]+)/i.exec(link);
  return m ? `https://${m[1]}/r/themes/${m[2]}.json` : link;
}

export type FetchFn = (url: string) => Promise<Pick<Response, "ok" | "status" | "json">>;

export async function readThemeSource(text: string, fetchFn: FetchFn): Promise<UiTheme> {
  const t = text.trim();
  if (/^https?:\/\//.test(t)) {
    const res = await fetchFn(themeSourceUrl(t));
    if (!res.ok) throw new Error(`Could not download the theme (${res.status})`);
    const theme = registryTheme(await res.json());
    if (!theme) throw new Error("That link is not a tweakcn registry theme.");
    return theme;
  }
  if (t.startsWith("{")) {
    const theme = registryTheme(JSON.parse(t));
    if (theme) return theme;
  }
  const css = parseThemeCss(t);
  if (!css) throw new Error("No theme variables found. Paste the CSS from tweakcn's Code panel.");
  return css;
}

export async function importUiTheme(text: string, fetchFn: FetchFn): Promise<UiTheme> {
  const clean = sanitizeUiTheme(await readThemeSource(text, fetchFn));
  if (Object.keys(clean.light).length === 0 && Object.keys(clean.dark).length === 0) {
    throw new Error("No usable theme colours found.");
  }
  return clean;
}

// The name "Save and apply" stores an imported theme under.
export function importName(field: string, imported: UiTheme, saved: readonly UiTheme[]): string {
  const typed = field.trim();
  if (typed !== "") return typed;
  if (imported.name !== "Custom") return imported.name;
  return uniqueThemeName("Custom", [...BUILT_IN_NAMES, ...saved.map((t) => t.name)]);
}

// The colours a swatch shows: primary, background and accent, each the dark
// value or else the light one.
export function swatchColours(theme: UiTheme): string[] {
  return ["--primary", "--background", "--accent"].flatMap((k) => {
    const v = theme.dark[k] ?? theme.light[k];
    return v === undefined ? [] : [v];
  });
}
