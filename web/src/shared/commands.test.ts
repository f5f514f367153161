import { readFileSync } from "node:fs";
import { afterEach, describe, expect, it } from "vitest";
import { DEFAULT_TABLE, generate } from "../../scripts/gen-commands.mjs";
import { call, COMMANDS } from "./commands";
import type { KvrIpc } from "./bridge";

describe("the generated command table", () => {
  const row = (extra: Record<string, unknown>) => ({ name: "demo", run: "main", params: [], answer: "null", fails: false, ...extra });

  it("writes keys, optional keys and answers as the pages use them", () => {
    const text = generate({
      commands: [
        row({
          name: "start",
          params: [
            { kind: "app" },
            { kind: "state", type: "Listen" },
            { key: "device", kind: "text?" },
            { key: "model", kind: "text" },
            { key: "n", kind: "count32?" },
            { key: "paths", kind: "text[]" },
            { key: "hit", kind: "VerseHit" },
          ],
          answer: "LastSession | null",
          run: "task-blocking",
          fails: true,
        }),
        row({ name: "ping", answer: "string[]" }),
      ],
    });
    expect(text).toContain(
      "  start: { device?: string | null; model: string; n?: number | null; paths: string[]; hit: VerseHit };",
    );
    expect(text).toContain("  ping: Record<string, never>;");
    expect(text).toContain("  start: LastSession | null;");
    expect(text).toContain("  ping: string[];");
    expect(text).toContain('import type { LastSession, VerseHit } from "../shared/types";');
    expect(text).toContain('  start: { run: "task-blocking", fails: true, keys: ["device","model","n","paths","hit"] },');
  });

  it.each<[string, unknown, RegExp]>([
    ["an unknown kind", { commands: [row({ params: [{ key: "x", kind: "blob" }] })] }, /unknown kind "blob"/],
    ["an unknown run mode", { commands: [row({ run: "thread" })] }, /unknown run mode/],
    ["a name listed twice", { commands: [row({}), row({})] }, /listed twice/],
    ["a key listed twice", { commands: [row({ params: [{ key: "a", kind: "text" }, { key: "a", kind: "flag" }] })] }, /key a is listed twice/],
    ["an answer that is no type name", { commands: [row({ answer: "list of hits" })] }, /unknown answer type/],
    ["no commands", {}, /no commands list/],
  ])("refuses %s", (_name, table, error) => {
    expect(() => generate(table)).toThrow(error);
  });

  it("holds every command of the native table with the keys the pages send", () => {
    const table = JSON.parse(readFileSync(DEFAULT_TABLE, "utf8")) as {
      commands: { name: string; params: { key?: string; kind: string }[] }[];
    };
    expect(Object.keys(COMMANDS)).toEqual(table.commands.map((c) => c.name));
    for (const c of table.commands) {
      const keys = c.params.filter((p) => p.kind !== "app" && p.kind !== "state").map((p) => p.key);
      expect([c.name, COMMANDS[c.name as keyof typeof COMMANDS].keys]).toEqual([c.name, keys]);
    }
  });
});

describe("call", () => {
  const sent: { cmd: string; args: unknown }[] = [];
  afterEach(() => {
    sent.length = 0;
    delete window.__KVR_IPC__;
  });
  const install = (answer: unknown) => {
    window.__KVR_IPC__ = {
      label: "console",
      transformCallback: () => 1,
      unregisterCallback: () => {},
      runCallback: () => {},
      convertFileSrc: (p) => p,
      invoke(cmd, args) {
        sent.push({ cmd, args });
        return Promise.resolve(answer);
      },
    } satisfies KvrIpc;
  };

  it("sends the arguments as given, an empty object when there are none", async () => {
    install([]);
    await call("list_translations");
    await call("verse_at", { book: 43, chapter: 3, verse: 16, translation: null });
    expect(sent).toEqual([
      { cmd: "list_translations", args: {} },
      { cmd: "verse_at", args: { book: 43, chapter: 3, verse: 16, translation: null } },
    ]);
  });

  it("refuses wrong calls at type-check time", () => {
    install(null);
    // Each line below must fail the type check; the test fails to compile
    // when one of them is accepted.
    const someName: "open_url" | "reset_live" = Math.random() < 2 ? "open_url" : "reset_live";
    const wrong = () => {
      // @ts-expect-error a command the native side does not have
      void call("show_everything");
      // @ts-expect-error a required key left out
      void call("show_verse", {});
      // @ts-expect-error a key the command does not take
      void call("lookup", { input: "John 3:16", book: 43 });
      // @ts-expect-error a key of the wrong kind
      void call("set_live_context", { book: "John", chapter: 3 });
      // @ts-expect-error arguments are required when a key is
      void call("open_url");
      // @ts-expect-error a name that may be one of several commands
      void call(someName);
      // @ts-expect-error the answer is a list of hits, not a text
      const text: Promise<string> = call("lookup", { input: "x" });
      return text;
    };
    expect(typeof wrong).toBe("function");
  });
});
