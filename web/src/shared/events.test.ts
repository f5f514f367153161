import { readdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { describe, expect, it } from "vitest";
import {
  DEFAULT_EVENTS_TABLE,
  eventConstant,
  eventRows,
  generateEvents,
  generateEventsHeader,
} from "../../scripts/gen-commands.mjs";
import { EVENT_SENDERS } from "../generated/events";

const table = JSON.parse(readFileSync(DEFAULT_EVENTS_TABLE, "utf8")) as unknown;
const names = new Set(eventRows(table).map((e) => e.name));

describe("the generated events table", () => {
  const row = (extra: Record<string, unknown>) => ({ name: "demo", sender: "native", payload: "null", ...extra });

  it("types payloads and senders, and gives the native side one constant per event", () => {
    const rows = [
      row({ name: "slide", payload: "Slide" }),
      row({ name: "level", payload: "number | null" }),
      row({ name: "output-ready", sender: "output" }),
      row({ name: "kvr-check", sender: ["native", "console"], payload: "object" }),
    ];
    const ts = generateEvents({ events: rows });
    expect(ts).toContain('import type { Slide } from "../shared/types";');
    expect(ts).toContain("  slide: Slide;");
    expect(ts).toContain("  level: number | null;");
    expect(ts).toContain('  "kvr-check": Record<string, unknown>;');
    expect(ts).toContain('  "kvr-check": ["native","console"],');
    expect(ts).toContain('export type PageEventName = "output-ready" | "kvr-check";');

    const cpp = generateEventsHeader({ events: rows });
    expect(cpp).toMatch(/inline constexpr std::string_view kOutputReady += "output-ready";/);
    expect(cpp).toContain('{"kvr-check", "native,console", "object"},');
    expect(cpp).toContain("std::array<EventRow, 4>");
  });

  it.each<[string, unknown, RegExp]>([
    ["a name that is not lower case with hyphens", { events: [row({ name: "Slide" })] }, /bad name "Slide"/],
    ["a name listed twice", { events: [row({}), row({})] }, /demo is listed twice/],
    ["an unknown sender", { events: [row({ sender: "projector" })] }, /unknown sender "projector"/],
    ["no sender", { events: [row({ sender: [] })] }, /unknown sender/],
    ["a payload that is no type", { events: [row({ payload: "the slide" })] }, /unknown answer type "the slide"/],
    ["no events", {}, /no events list/],
  ])("refuses %s", (_name, bad, error) => {
    expect(() => generateEvents(bad)).toThrow(error);
    expect(() => generateEventsHeader(bad)).toThrow(error);
  });

  it("holds every event of the native table", () => {
    expect(Object.keys(EVENT_SENDERS)).toEqual([...names]);
  });
});

// Where the native side names an event: the first argument of an emit call,
// and the event of a framework call inside a page script it runs.
function nativeEventUses(source: string): { literals: string[]; constants: string[]; scripts: string[] } {
  const literals: string[] = [];
  const constants: string[] = [];
  for (const m of source.matchAll(/(?:\.|->|\b)emit\(\s*([^,)]*)/g)) {
    const arg = m[1].trim();
    const literal = /^"([^"]*)"$/.exec(arg);
    const constant = /^(?:kelvara::)?event::(k\w+)$/.exec(arg);
    if (literal) literals.push(literal[1]);
    else if (constant) constants.push(constant[1]);
  }
  const scripts = [...source.matchAll(/\bevent: '([^'"]*)'/g)].map((m) => m[1]);
  return { literals, constants, scripts };
}

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true, recursive: true })
    .filter((e) => e.isFile() && /\.(cpp|hpp)$/.test(e.name))
    .map((e) => join(e.parentPath, e.name));
}

describe("the events the native side sends", () => {
  it("finds names, constants and script events where the native side writes them", () => {
    const uses = nativeEventUses(`
      host.emit("slide", nlohmann::ordered_json(slide));
      app_.emit(event::kKvrRate, {{"i", i}});
      emit(*event, std::move(payload));
      page("console", "await ipc.invoke('plugin:event|emit', { event: 'kvr-big', payload: big });");
      "ipc.invoke('plugin:event|listen', { event: '" + event + "', handler: cb })";
      emit_stt_alive(host);
    `);
    expect(uses).toEqual({ literals: ["slide"], constants: ["kKvrRate"], scripts: ["kvr-big"] });
  });

  it("names every event through the table's constants, and page scripts only events of the table", () => {
    const native = dirname(DEFAULT_EVENTS_TABLE) + "/";
    const files = [...sources(join(native, "src")), ...sources(join(native, "testhost"))];
    const constants = new Set([...names].map(eventConstant));
    const found: string[] = [];
    const wrong: string[] = [];
    for (const file of files) {
      const uses = nativeEventUses(readFileSync(file, "utf8"));
      const where = file.slice(native.length);
      for (const name of uses.literals) wrong.push(`${where}: "${name}" written out instead of its event:: constant`);
      for (const c of uses.constants) {
        if (constants.has(c)) found.push(c);
        else wrong.push(`${where}: event::${c} is no event of the table`);
      }
      for (const name of uses.scripts) {
        if (names.has(name)) found.push(name);
        else wrong.push(`${where}: a page script names "${name}", which the table does not hold`);
      }
    }
    expect(wrong).toEqual([]);
    // The scan reads the places that send events today.
    expect(found).toEqual(expect.arrayContaining(["kSlide", "kProjectorClosed", "kModelReady", "kvr-big"]));
  });
});
