// Writes src/generated/commands.ts from native/commands.json, the one table
// of page commands that the native dispatcher also registers from. The pages
// call commands through the types generated here, so a command renamed or a
// key added in the table fails the pages' type check instead of failing at
// run time.
//
//   node scripts/gen-commands.mjs [table] [output]
//
// The output is rewritten only when its text changes (several build folders
// share this source tree), through a temporary file and a rename.
import { existsSync, mkdirSync, readFileSync, renameSync, writeFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const web = resolve(dirname(fileURLToPath(import.meta.url)), "..");
export const DEFAULT_TABLE = resolve(web, "../native/commands.json");
export const DEFAULT_OUTPUT = resolve(web, "src/generated/commands.ts");

// How each argument kind of the table is written in TypeScript. Optional
// kinds may be left out or sent as null: the native side reads both as none.
const KINDS = {
  text: { type: "string", optional: false },
  "text?": { type: "string | null", optional: true },
  count: { type: "number", optional: false },
  "count32?": { type: "number | null", optional: true },
  flag: { type: "boolean", optional: false },
  "flag?": { type: "boolean | null", optional: true },
  "text[]": { type: "string[]", optional: false },
  VerseHit: { type: "VerseHit", optional: false },
};
// Supplied by the native side; the page sends no key for them.
const NATIVE_ONLY = new Set(["app", "state"]);
const RUNS = new Set(["main", "ordered", "task", "task-blocking"]);
const PLAIN_ANSWERS = new Map([
  ["null", "null"],
  ["string", "string"],
  ["boolean", "boolean"],
  ["object", "Record<string, unknown>"],
]);

function fail(message) {
  throw new Error(`commands table: ${message}`);
}

// One answer type of the table ("VerseHit[]", "LastSession | null") in
// TypeScript; named types come from the pages' model module.
function answerType(text, named) {
  return text
    .split("|")
    .map((part) => part.trim())
    .map((part) => {
      const list = part.endsWith("[]");
      const base = list ? part.slice(0, -2) : part;
      let ts = PLAIN_ANSWERS.get(base);
      if (ts === undefined) {
        if (!/^[A-Z][A-Za-z0-9]*$/.test(base)) fail(`unknown answer type ${JSON.stringify(part)}`);
        named.add(base);
        ts = base;
      }
      return list ? (ts.includes(" ") ? `(${ts})[]` : `${ts}[]`) : ts;
    })
    .join(" | ");
}

export function generate(table) {
  if (!table || !Array.isArray(table.commands)) fail("no commands list");
  const named = new Set();
  const seen = new Set();
  const args = [];
  const answers = [];
  const rows = [];
  for (const c of table.commands) {
    if (typeof c.name !== "string" || !/^[a-z][a-z0-9_]*$/.test(c.name)) fail(`bad name ${JSON.stringify(c.name)}`);
    if (seen.has(c.name)) fail(`${c.name} is listed twice`);
    seen.add(c.name);
    if (!RUNS.has(c.run)) fail(`${c.name}: unknown run mode ${JSON.stringify(c.run)}`);
    if (typeof c.fails !== "boolean") fail(`${c.name}: "fails" is not a flag`);
    if (typeof c.answer !== "string") fail(`${c.name}: no answer type`);
    const fields = [];
    const keys = [];
    for (const p of c.params ?? []) {
      if (NATIVE_ONLY.has(p.kind)) continue;
      const kind = KINDS[p.kind];
      if (!kind) fail(`${c.name}: unknown kind ${JSON.stringify(p.kind)}`);
      if (typeof p.key !== "string" || !/^[A-Za-z][A-Za-z0-9_]*$/.test(p.key)) fail(`${c.name}: bad key ${JSON.stringify(p.key)}`);
      if (keys.includes(p.key)) fail(`${c.name}: key ${p.key} is listed twice`);
      if (kind.type === "VerseHit") named.add("VerseHit");
      keys.push(p.key);
      fields.push(`${p.key}${kind.optional ? "?" : ""}: ${kind.type}`);
    }
    args.push(`  ${c.name}: ${fields.length ? `{ ${fields.join("; ")} }` : "Record<string, never>"};`);
    answers.push(`  ${c.name}: ${answerType(c.answer, named)};`);
    rows.push(`  ${c.name}: { run: ${JSON.stringify(c.run)}, fails: ${c.fails}, keys: ${JSON.stringify(keys)} },`);
  }
  const imports = [...named].sort();
  return [
    "// Generated from native/commands.json by scripts/gen-commands.mjs. Do not edit:",
    "// change the table and build again.",
    imports.length ? `import type { ${imports.join(", ")} } from "../shared/types";` : "",
    "",
    "// The argument object each command takes, keys as the pages send them.",
    "export interface CommandArgs {",
    ...args,
    "}",
    "",
    "// What each command answers when it succeeds.",
    "export interface CommandAnswers {",
    ...answers,
    "}",
    "",
    "export type CommandName = keyof CommandArgs;",
    "",
    "// Where each command runs, whether it can fail, and its argument keys.",
    "export const COMMANDS = {",
    ...rows,
    "} as const satisfies Record<CommandName, { run: string; fails: boolean; keys: readonly string[] }>;",
    "",
  ]
    .filter((line, i, all) => !(line === "" && all[i - 1] === ""))
    .join("\n");
}

export function writeIfChanged(path, text) {
  if (existsSync(path) && readFileSync(path, "utf8") === text) return false;
  mkdirSync(dirname(path), { recursive: true });
  const temp = `${path}.${process.pid}.part`;
  writeFileSync(temp, text);
  renameSync(temp, path);
  return true;
}

export function generateFile(tablePath = DEFAULT_TABLE, outputPath = DEFAULT_OUTPUT) {
  const table = JSON.parse(readFileSync(tablePath, "utf8"));
  return writeIfChanged(outputPath, generate(table));
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  try {
    generateFile(process.argv[2] ?? DEFAULT_TABLE, process.argv[3] ?? DEFAULT_OUTPUT);
  } catch (e) {
    console.error(e instanceof Error ? e.message : e);
    process.exit(1);
  }
}
