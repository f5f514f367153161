// Writes src/generated/commands.ts from native/commands.json, the one table
// of page commands that the native dispatcher also registers from. The pages
// call commands through the types generated here, so a command renamed or a
// key added in the table fails the pages' type check instead of failing at
// run time.
//
// Writes src/generated/events.ts from native/events.json, the table of the
// events broadcast to the windows, and on request the native side's header of
// event name constants from the same table.
//
//   node scripts/gen-commands.mjs [table] [output]
//   node scripts/gen-commands.mjs --events-header <output.hpp>
//
// The output is rewritten only when its text changes (several build folders
// share this source tree), through a temporary file and a rename.
import { existsSync, mkdirSync, readFileSync, renameSync, writeFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const web = resolve(dirname(fileURLToPath(import.meta.url)), "..");
export const DEFAULT_TABLE = resolve(web, "../native/commands.json");
export const DEFAULT_OUTPUT = resolve(web, "src/generated/commands.ts");
export const DEFAULT_EVENTS_TABLE = resolve(web, "../native/events.json");
export const DEFAULT_EVENTS_OUTPUT = resolve(web, "src/generated/events.ts");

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

function fail(message, table = "commands") {
  throw new Error(`${table} table: ${message}`);
}

// One answer type of the table ("VerseHit[]", "LastSession | null") in
// TypeScript; named types come from the pages' model module.
function answerType(text, named, table = "commands") {
  return text
    .split("|")
    .map((part) => part.trim())
    .map((part) => {
      const list = part.endsWith("[]");
      const base = list ? part.slice(0, -2) : part;
      let ts = PLAIN_ANSWERS.get(base);
      if (ts === undefined) {
        if (!/^[A-Z][A-Za-z0-9]*$/.test(base)) fail(`unknown answer type ${JSON.stringify(part)}`, table);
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

const SENDERS = ["native", "console", "output"];

function eventFail(message) {
  fail(message, "events");
}

// The rows of the events table, checked: name, senders (a list) and payload.
export function eventRows(table) {
  if (!table || !Array.isArray(table.events)) eventFail("no events list");
  const seen = new Set();
  return table.events.map((e) => {
    // Lower case words joined by hyphens, as every event is named.
    if (typeof e.name !== "string" || !/^[a-z][a-z0-9]*(-[a-z0-9]+)*$/.test(e.name)) {
      eventFail(`bad name ${JSON.stringify(e.name)}`);
    }
    if (seen.has(e.name)) eventFail(`${e.name} is listed twice`);
    seen.add(e.name);
    const senders = typeof e.sender === "string" ? [e.sender] : e.sender;
    if (!Array.isArray(senders) || senders.length === 0 || senders.some((s) => !SENDERS.includes(s))) {
      eventFail(`${e.name}: unknown sender ${JSON.stringify(e.sender)}`);
    }
    if (new Set(senders).size !== senders.length) eventFail(`${e.name}: a sender is listed twice`);
    if (typeof e.payload !== "string" || e.payload.trim() === "") eventFail(`${e.name}: no payload type`);
    payloadType(e.payload, new Set());
    return { name: e.name, senders, payload: e.payload };
  });
}

// The native side's constant for an event: "transcript-partial" is kTranscriptPartial.
export function eventConstant(name) {
  return "k" + name.split("-").map((w) => w[0].toUpperCase() + w.slice(1)).join("");
}

const EVENT_PAYLOADS = new Map([...PLAIN_ANSWERS, ["number", "number"]]);

// One payload type of the table in TypeScript.
function payloadType(text, named) {
  return text
    .split("|")
    .map((part) => part.trim())
    .map((part) => {
      const ts = EVENT_PAYLOADS.get(part);
      if (ts !== undefined) return ts;
      return answerType(part, named, "events");
    })
    .join(" | ");
}

export function generateEvents(table) {
  const rows = eventRows(table);
  const named = new Set();
  // Names that are one word need no quotes.
  const key = (name) => (name.includes("-") ? JSON.stringify(name) : name);
  const payloads = rows.map((e) => `  ${key(e.name)}: ${payloadType(e.payload, named)};`);
  const senders = rows.map((e) => `  ${key(e.name)}: ${JSON.stringify(e.senders)},`);
  const fromPages = rows.filter((e) => e.senders.some((s) => s !== "native")).map((e) => JSON.stringify(e.name));
  const imports = [...named].sort();
  return [
    "// Generated from native/events.json by scripts/gen-commands.mjs. Do not edit:",
    "// change the table and build again.",
    imports.length ? `import type { ${imports.join(", ")} } from "../shared/types";` : "",
    "",
    "// The payload of each event, as every window receives it.",
    "export interface EventPayloads {",
    ...payloads,
    "}",
    "",
    "export type EventName = keyof EventPayloads;",
    "",
    `export type EventSender = ${SENDERS.map((s) => JSON.stringify(s)).join(" | ")};`,
    "",
    "// Who sends each event: the native side, or the page of the window so labelled.",
    "export const EVENT_SENDERS = {",
    ...senders,
    "} as const satisfies Record<EventName, readonly EventSender[]>;",
    "",
    "// The events a page sends.",
    `export type PageEventName = ${fromPages.length ? fromPages.join(" | ") : "never"};`,
    "",
  ]
    .filter((line, i, all) => !(line === "" && all[i - 1] === ""))
    .join("\n");
}

// The native side's header: one name constant per event, and the table itself.
export function generateEventsHeader(table) {
  const rows = eventRows(table);
  const width = Math.max(...rows.map((e) => eventConstant(e.name).length));
  const constants = rows.map(
    (e) => `inline constexpr std::string_view ${eventConstant(e.name).padEnd(width)} = ${JSON.stringify(e.name)};`,
  );
  const entries = rows.map(
    (e) => `    {${JSON.stringify(e.name)}, ${JSON.stringify(e.senders.join(","))}, ${JSON.stringify(e.payload)}},`,
  );
  return [
    "// Generated from native/events.json by web/scripts/gen-commands.mjs. Do not edit:",
    "// change the table and build again.",
    "#pragma once",
    "",
    "#include <array>",
    "#include <string_view>",
    "",
    "namespace kelvara::event {",
    "",
    "// The name of every event the windows receive.",
    ...constants,
    "",
    "// One row of the events table: the name, who sends it (\"native\", \"console\",",
    "// \"output\", joined by commas) and its payload type as the pages name it.",
    "struct EventRow {",
    "    std::string_view name;",
    "    std::string_view senders;",
    "    std::string_view payload;",
    "};",
    "",
    `inline constexpr std::array<EventRow, ${rows.length}> kEventTable{{`,
    ...entries,
    "}};",
    "",
    "// Whether the table holds an event of this name.",
    "constexpr bool listed(std::string_view name) {",
    "    for (const auto& row : kEventTable) {",
    "        if (row.name == name) return true;",
    "    }",
    "    return false;",
    "}",
    "",
    "}  // namespace kelvara::event",
    "",
  ].join("\n");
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

export function generateEventsFile(tablePath = DEFAULT_EVENTS_TABLE, outputPath = DEFAULT_EVENTS_OUTPUT) {
  const table = JSON.parse(readFileSync(tablePath, "utf8"));
  return writeIfChanged(outputPath, generateEvents(table));
}

// Written every time: the build runs this only when the table or this script
// changed, and an output older than its inputs would be made again at every build.
export function generateEventsHeaderFile(outputPath, tablePath = DEFAULT_EVENTS_TABLE) {
  const table = JSON.parse(readFileSync(tablePath, "utf8"));
  const text = generateEventsHeader(table);
  mkdirSync(dirname(outputPath), { recursive: true });
  const temp = `${outputPath}.${process.pid}.part`;
  writeFileSync(temp, text);
  renameSync(temp, outputPath);
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  try {
    if (process.argv[2] === "--events-header") {
      if (!process.argv[3]) throw new Error("--events-header needs the output file");
      generateEventsHeaderFile(process.argv[3]);
      process.exit(0);
    }
    generateFile(process.argv[2] ?? DEFAULT_TABLE, process.argv[3] ?? DEFAULT_OUTPUT);
    generateEventsFile();
  } catch (e) {
    console.error(e instanceof Error ? e.message : e);
    process.exit(1);
  }
}
