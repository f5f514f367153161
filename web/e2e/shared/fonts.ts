// A font configuration that holds only the two font packages the test
// machines install, with fixed choices for the families the pages name, so
// screenshots do not change with whatever else a machine has.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

const DIRS = ["/usr/share/fonts/truetype/liberation2", "/usr/share/fonts/truetype/dejavu"];

const SERIF = "Liberation Serif";
const SANS = "Liberation Sans";

const ALIASES: [string, string][] = [
  ["Georgia", SERIF],
  ["Times New Roman", SERIF],
  ["serif", SERIF],
  ["Inter", SANS],
  ["Segoe UI", SANS],
  ["system-ui", SANS],
  ["ui-sans-serif", SANS],
  ["-apple-system", SANS],
  ["sans-serif", SANS],
  ["monospace", "DejaVu Sans Mono"],
];

// Writes fonts.conf under `dir` and returns its path (for FONTCONFIG_FILE).
export function pinnedFontConfig(dir: string): string {
  mkdirSync(dir, { recursive: true });
  const esc = (s: string) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;");
  const xml = [
    '<?xml version="1.0"?>',
    '<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">',
    "<fontconfig>",
    ...DIRS.map((d) => `  <dir>${esc(d)}</dir>`),
    `  <cachedir>${esc(join(dir, "cache"))}</cachedir>`,
    ...ALIASES.map(
      ([family, face]) =>
        `  <alias binding="strong"><family>${esc(family)}</family><prefer><family>${esc(face)}</family></prefer></alias>`,
    ),
    "  <match target=\"font\"><edit name=\"antialias\" mode=\"assign\"><bool>true</bool></edit>" +
      "<edit name=\"hinting\" mode=\"assign\"><bool>false</bool></edit></match>",
    "</fontconfig>",
    "",
  ].join("\n");
  const path = join(dir, "fonts.conf");
  writeFileSync(path, xml);
  return path;
}
