// The command table the native dispatcher registers from. Page tests answer
// only what it holds and check each call's arguments against it, so a page
// that calls a command by a wrong name or with a wrong key fails here as it
// would fail against the real native side.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

export interface Param {
  key?: string;
  kind: string;
  type?: string;
}

export interface CommandSpec {
  name: string;
  run: string;
  params: Param[];
  answer: string;
  fails: boolean;
}

const TABLE = fileURLToPath(new URL("../../../native/commands.json", import.meta.url));

export function loadCommands(path = TABLE): Map<string, CommandSpec> {
  const doc = JSON.parse(readFileSync(path, "utf8")) as { commands: CommandSpec[] };
  return new Map(doc.commands.map((c) => [c.name, c]));
}

// The framework's facility operations every page may call besides commands.
export const FRAMEWORK_OPERATIONS = [
  "plugin:event|listen",
  "plugin:event|unlisten",
  "plugin:event|emit",
  "plugin:event|emit_to",
  "plugin:dialog|open",
  "plugin:dialog|save",
  "plugin:dialog|message",
  "plugin:dialog|confirm",
] as const;

// Words the native decoder uses for what it found.
function describe(v: unknown): string {
  if (v === null) return "null";
  if (typeof v === "boolean") return `boolean \`${String(v)}\``;
  if (typeof v === "number") return Number.isInteger(v) ? `integer \`${v}\`` : `floating point \`${v}\``;
  if (typeof v === "string") return `string ${JSON.stringify(v)}`;
  if (Array.isArray(v)) return "sequence";
  return "map";
}

function kindError(kind: string, v: unknown): string | null {
  const base = kind.endsWith("?") ? kind.slice(0, -1) : kind;
  switch (base) {
    case "text":
      return typeof v === "string" ? null : `invalid type: ${describe(v)}, expected a string`;
    case "flag":
      return typeof v === "boolean" ? null : `invalid type: ${describe(v)}, expected a boolean`;
    case "count":
    case "count32": {
      const max = base === "count" ? Number.MAX_SAFE_INTEGER : 2 ** 32 - 1;
      const want = base === "count" ? "u64" : "u32";
      if (typeof v !== "number" || !Number.isInteger(v)) return `invalid type: ${describe(v)}, expected ${want}`;
      return v >= 0 && v <= max ? null : `invalid value: ${describe(v)}, expected ${want}`;
    }
    case "text[]":
      return Array.isArray(v) && v.every((x) => typeof x === "string")
        ? null
        : `invalid type: ${describe(v)}, expected a sequence of strings`;
    case "VerseHit":
      return v !== null && typeof v === "object" && !Array.isArray(v)
        ? null
        : `invalid type: ${describe(v)}, expected struct VerseHit`;
    default:
      return null;
  }
}

// The native decoder's refusal of a call's arguments, or null when they
// decode. Keys the command does not declare are ignored, as there.
export function checkArgs(spec: CommandSpec, args: unknown): string | null {
  const obj = args !== null && typeof args === "object" && !Array.isArray(args) ? (args as Record<string, unknown>) : {};
  for (const p of spec.params) {
    if (p.key === undefined) continue;
    const optional = p.kind.endsWith("?");
    const present = Object.prototype.hasOwnProperty.call(obj, p.key);
    const where = `invalid args \`${p.key}\` for command \`${spec.name}\`: `;
    if (!present) {
      if (optional) continue;
      return `${where}command ${spec.name} missing required key ${p.key}`;
    }
    const v = obj[p.key];
    if (optional && v === null) continue;
    const err = kindError(p.kind, v);
    if (err) return where + err;
  }
  return null;
}
