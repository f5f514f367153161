import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setKeyStore, type KeyStore } from "../storage";
import {
  addUserUiTheme,
  applyUiMode,
  applyUiTheme,
  importName,
  importUiTheme,
  keepAppliedTheme,
  loadUiMode,
  loadUiTheme,
  loadUserUiThemes,
  registryTheme,
  removeUserUiTheme,
  sanitizeUiTheme,
  swatchColours,
  themeSourceUrl,
  uniqueThemeName,
  type FetchFn,
  type UiTheme,
} from "./uiTheme";

let data: Map<string, string>;
const memory = (): KeyStore => ({
  getItem: (k) => data.get(k) ?? null,
  setItem: (k, v) => void data.set(k, v),
  removeItem: (k) => void data.delete(k),
});

beforeEach(() => {
  data = new Map();
  setKeyStore(memory());
  document.head.innerHTML = "";
  document.documentElement.className = "";
});
afterEach(() => setKeyStore(null));

const theme = (name: string, light: Record<string, string> = { "--primary": "red" }, dark: Record<string, string> = {}): UiTheme => ({
  name,
  light,
  dark,
});

describe("mode", () => {
  it.each<[Record<string, string>, "light" | "dark"]>([
    [{}, "dark"],
    [{ "tolvi-theme": "light" }, "light"],
    [{ "kvr-ui-mode": "", "tolvi-theme": "light" }, "light"],
    [{ "kvr-ui-mode": "dark", "tolvi-theme": "light" }, "dark"],
    [{ "kvr-ui-mode": "sepia" }, "dark"],
  ])("%j reads as %s", (seed, mode) => {
    data = new Map(Object.entries(seed));
    expect(loadUiMode()).toBe(mode);
  });

  it("applying sets the class exactly in dark mode and stores the mode under the current key", () => {
    data = new Map([["tolvi-theme", "light"]]);
    applyUiMode(loadUiMode());
    expect(document.documentElement.classList.contains("dark")).toBe(false);
    expect(data.get("kvr-ui-mode")).toBe("light");
    applyUiMode("dark");
    expect(document.documentElement.classList.contains("dark")).toBe(true);
  });
});

describe("sanitizeUiTheme", () => {
  const kept = (value: unknown) => sanitizeUiTheme({ name: "t", light: { "--x": value }, dark: {} }).light["--x"];
  it.each<[string, unknown, string | undefined]>([
    ["a colour", " oklch(0.5 0.2 300) ", "oklch(0.5 0.2 300)"],
    ["a font list", `"Inter", ui-sans-serif, sans-serif`, `"Inter", ui-sans-serif, sans-serif`],
    ["a number", 4, "4"],
    ["hsl with slashes and percents", "hsl(210 40% 98% / 0.5)", "hsl(210 40% 98% / 0.5)"],
    ["url(", "url(https://evil.example/x.png)", undefined],
    ["url with spaces", "URL  (x)", undefined],
    ["expression", "expression(alert(1))", undefined],
    ["import", "red import", undefined],
    ["a semicolon", "red; background: blue", undefined],
    ["braces", "red } body { color: red", undefined],
    ["a closing tag", "red</style><script>", undefined],
    ["a backslash escape", "\\75rl(x)", undefined],
    ["a colon", "javascript:1", undefined],
    ["empty", "   ", undefined],
    ["201 characters", "a".repeat(201), undefined],
    ["200 characters", "a".repeat(200), "a".repeat(200)],
    ["an object", { toString: () => "red" }, undefined],
  ])("%s", (_n, value, out) => {
    expect(kept(value)).toBe(out);
  });

  it("token names: two dashes and 1 to 64 letters, digits or hyphens", () => {
    const t = sanitizeUiTheme({
      light: { "--ok-1": "red", "--bad_name": "red", primary: "red", "--": "red", ["--" + "a".repeat(65)]: "red", ["--" + "a".repeat(64)]: "red" },
    });
    expect(Object.keys(t.light)).toEqual(["--ok-1", "--" + "a".repeat(64)]);
    expect(t.name).toBe("Custom");
    expect(t.dark).toEqual({});
    expect(sanitizeUiTheme({ name: "n".repeat(80) }).name).toHaveLength(60);
  });
});

describe("applyUiTheme", () => {
  it("writes the exact rules into the style element after the sheet, and stores the cleaned theme", () => {
    const sheet = document.createElement("style");
    document.head.append(sheet);
    applyUiTheme({ name: "T", light: { "--primary": "red", "--bad": "url(x)" }, dark: { "--primary": "blue", "--ring": "#fff" } });
    const el = document.getElementById("ui-theme")!;
    expect(el.textContent).toBe(":root {\n  --primary: red;\n}\n.dark {\n  --primary: blue;\n  --ring: #fff;\n}\n");
    expect(document.head.lastElementChild).toBe(el);
    expect(JSON.parse(data.get("kvr-ui-theme")!)).toEqual({ name: "T", light: { "--primary": "red" }, dark: { "--primary": "blue", "--ring": "#fff" } });
    applyUiTheme(theme("Default", {}, {}));
    expect(el.textContent).toBe("");
    expect(document.querySelectorAll("#ui-theme")).toHaveLength(1);
  });

  it("reading: missing or unreadable gives Default; stored values are cleaned", () => {
    expect(loadUiTheme().name).toBe("Default");
    data.set("kvr-ui-theme", "{not json");
    expect(loadUiTheme().name).toBe("Default");
    data.set("kvr-ui-theme", JSON.stringify({ name: "X", light: { "--a": "url(x)", "--b": "red" } }));
    expect(loadUiTheme()).toEqual({ name: "X", light: { "--b": "red" }, dark: {} });
    data.set("kvr-ui-themes", JSON.stringify({ not: "a list" }));
    expect(loadUserUiThemes()).toEqual([]);
  });
});

describe("saved themes", () => {
  it.each<[string, string[], string]>([
    ["Custom", [], "Custom"],
    ["Custom", ["Custom", "Custom 2"], "Custom 3"],
    ["  ", [], "Custom"],
    ["x".repeat(50), [], "x".repeat(40)],
    ["Graphite", ["Graphite", "graphite 2"], "Graphite 2"],
  ])("uniqueThemeName(%j, %j) is %j", (base, taken, name) => {
    expect(uniqueThemeName(base, taken)).toBe(name);
  });

  it("a built-in name is numbered; a saved name is replaced and moves to the end", () => {
    addUserUiTheme(theme("A"));
    addUserUiTheme(theme("B"));
    const { theme: stored } = addUserUiTheme(theme("Graphite"));
    expect(stored.name).toBe("Graphite 2");
    const { list } = addUserUiTheme(theme("A", { "--primary": "green" }));
    expect(list.map((t) => t.name)).toEqual(["B", "Graphite 2", "A"]);
    expect(loadUserUiThemes().at(-1)!.light["--primary"]).toBe("green");
    expect(removeUserUiTheme("B").map((t) => t.name)).toEqual(["Graphite 2", "A"]);
    expect(loadUserUiThemes().map((t) => t.name)).toEqual(["Graphite 2", "A"]);
  });

  it("an applied theme that is neither built in nor saved is kept at start", () => {
    expect(keepAppliedTheme(theme("Default", {}, {}))).toEqual([]);
    expect(keepAppliedTheme(theme("Lost")).map((t) => t.name)).toEqual(["Lost"]);
    expect(keepAppliedTheme(theme("Lost")).map((t) => t.name)).toEqual(["Lost"]);
  });

  it("three pasted themes without a name are Custom, Custom 2, Custom 3", () => {
    for (let i = 0; i < 3; i++) {
      const imported = theme("Custom");
      addUserUiTheme({ ...imported, name: importName("", imported, loadUserUiThemes()) });
    }
    expect(loadUserUiThemes().map((t) => t.name)).toEqual(["Custom", "Custom 2", "Custom 3"]);
    expect(importName("  Mine ", theme("Custom"), [])).toBe("Mine");
    expect(importName("", theme("Ocean"), [])).toBe("Ocean");
  });

  it("the swatch takes primary, background and accent, dark first", () => {
    expect(swatchColours(theme("s", { "--primary": "red", "--accent": "pink" }, { "--primary": "blue" }))).toEqual(["blue", "pink"]);
    expect(swatchColours(theme("Default", {}, {}))).toEqual([]);
  });
});

describe("importing", () => {
  const noFetch: FetchFn = () => Promise.reject(new Error("no network in this test"));

  it("registry documents: theme under light and dark, mode values win, names get their dashes", () => {
    expect(registryTheme({ title: "Ocean", cssVars: { theme: { radius: "0.5rem" }, light: { primary: "red", radius: "1rem" }, dark: { "--primary": "blue" } } })).toEqual({
      name: "Ocean",
      light: { "--radius": "1rem", "--primary": "red" },
      dark: { "--radius": "0.5rem", "--primary": "blue" },
    });
    expect(registryTheme({ name: "n", cssVars: { theme: { primary: "red" } } })).toEqual({ name: "n", light: { "--primary": "red" }, dark: { "--primary": "red" } });
    expect(registryTheme({ cssVars: {} })?.name).toBe("tweakcn theme");
    expect(registryTheme({ name: "no vars" })).toBeNull();
  });

  it("pasted CSS: the :root and .dark blocks, nested braces counted", async () => {
    const css = `@layer base { :root {\n --background: oklch(1 0 0);\n --primary:#123456 ;\n @media (x) { --inner: 1px; }\n --ring: red }\n .dark{ --background: oklch(0.1 0 0); } }\n body { --outside: 1; }`;
    expect(await importUiTheme(css, noFetch)).toEqual({
      name: "Custom",
      light: { "--background": "oklch(1 0 0)", "--primary": "#123456", "--inner": "1px", "--ring": "red" },
      dark: { "--background": "oklch(0.1 0 0)" },
    });
    expect(await importUiTheme(":root { --primary: red; }", noFetch)).toEqual({ name: "Custom", light: { "--primary": "red" }, dark: {} });
  });

  it.each<[string, string]>([
    ["body { color: red }", "No theme variables found. Paste the CSS from tweakcn's Code panel."],
    [":root { --primary: url(x); }", "No usable theme colours found."],
    ['{"cssVars": ', "JSON"],
  ])("%j fails with %j", async (text, message) => {
    await expect(importUiTheme(text, noFetch)).rejects.toThrow(message);
  });

  it("JSON that is no registry theme is read as CSS", async () => {
    await expect(importUiTheme('{"a": 1}', noFetch)).rejects.toThrow("No theme variables found.");
  });

  it.each([
    ["https://tweakcn.com/themes/cmabc123?tab=code", "https://tweakcn.com/r/themes/cmabc123.json"],
    ["http://tweakcn.com/themes/amethyst-haze#x", "https://tweakcn.com/r/themes/amethyst-haze.json"],
    ["https://tweakcn.com/editor/theme", "https://tweakcn.com/editor/theme"],
    ["https://example.org/theme.json", "https://example.org/theme.json"],
  ])("link %s is fetched from %s", (link, url) => {
    expect(themeSourceUrl(link)).toBe(url);
  });

  it("a link is downloaded; a failed answer names its status", async () => {
    const ok = vi.fn<FetchFn>(() => Promise.resolve({ ok: true, status: 200, json: () => Promise.resolve({ name: "haze", cssVars: { dark: { primary: "pink" } } }) }));
    expect(await importUiTheme("  https://tweakcn.com/themes/haze  ", ok)).toEqual({ name: "haze", light: {}, dark: { "--primary": "pink" } });
    expect(ok).toHaveBeenCalledWith("https://tweakcn.com/r/themes/haze.json");
    const missing: FetchFn = () => Promise.resolve({ ok: false, status: 404, json: () => Promise.resolve({}) });
    await expect(importUiTheme("https://tweakcn.com/themes/gone", missing)).rejects.toThrow("Could not download the theme (404)");
  });
});
