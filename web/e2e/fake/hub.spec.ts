// The fake native side itself: the protocol the pages see, the relay
// between two windows, the contract checks, and the media server.
import type { Page } from "@playwright/test";
import { expect, test } from "./fixtures";
import { ASSET_SECRET, type FakeNative } from "./hub";
import { webmClip } from "../shared/media";

type Ipc = {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  transformCallback(fn: (d: unknown) => void, once?: boolean): number;
  convertFileSrc(path: string, protocol?: string): string;
  label: string;
};

// Calls the bridge from the page, answering {ok, value} or {ok: false, error}.
function call(page: Page, cmd: string, args?: unknown) {
  return page.evaluate(
    async ([c, a]) => {
      const ipc = (window as unknown as { __KVR_IPC__: Ipc }).__KVR_IPC__;
      try {
        return { ok: true, value: await ipc.invoke(c, a) };
      } catch (e) {
        return { ok: false, error: e, type: typeof e };
      }
    },
    [cmd, args] as const,
  );
}

// Registers a raw listener that collects what it hears in window.heard.
function listen(page: Page, event: string) {
  return page.evaluate(async (ev) => {
    const w = window as unknown as { __KVR_IPC__: Ipc; heard?: unknown[] };
    w.heard ??= [];
    const handler = w.__KVR_IPC__.transformCallback((d) => w.heard!.push(d));
    return (await w.__KVR_IPC__.invoke("plugin:event|listen", { event: ev, target: { kind: "Any" }, handler })) as number;
  }, event);
}

const heard = (page: Page) => page.evaluate(() => (window as unknown as { heard?: unknown[] }).heard ?? []);

// Two windows on one bus. The identification page is used as a quiet host
// page: it makes no calls of its own.
async function twoWindows(hub: FakeNative): Promise<[Page, Page]> {
  const a = await hub.open("console", "output.html?identify=1");
  const b = await hub.open("output", "output.html?identify=2");
  return [a, b];
}

test("the global is frozen and names its window", async ({ hub }) => {
  const [page] = await twoWindows(hub);
  const info = await page.evaluate(() => {
    const w = window as unknown as { __KVR_IPC__: Ipc };
    const before = w.__KVR_IPC__;
    try {
      (w as unknown as Record<string, unknown>).__KVR_IPC__ = {};
    } catch {
      // strict assignments throw; either way it stays
    }
    return { label: before.label, frozen: Object.isFrozen(before), same: w.__KVR_IPC__ === before };
  });
  expect(info).toEqual({ label: "console", frozen: true, same: true });
});

test("an event from one page reaches every listener, the sender's included", async ({ hub }) => {
  const [consolePage, outputPage] = await twoWindows(hub);
  const idA = await listen(consolePage, "output-theme");
  const idB = await listen(outputPage, "output-theme");
  expect(idB).toBeGreaterThan(idA);
  await listen(outputPage, "level");

  expect(await call(consolePage, "plugin:event|emit", { event: "output-theme", payload: { font: "sans" } })).toEqual({
    ok: true,
    value: null,
  });
  await hub.settle();
  expect(await heard(consolePage)).toEqual([{ event: "output-theme", id: idA, payload: { font: "sans" } }]);
  expect(await heard(outputPage)).toEqual([{ event: "output-theme", id: idB, payload: { font: "sans" } }]);

  // A native event and emit_to reach only their targets.
  await hub.emit("level", 7);
  await call(consolePage, "plugin:event|emit_to", { target: { label: "console" }, event: "output-theme", payload: 1 });
  await hub.settle();
  expect((await heard(outputPage)).map((r) => (r as { payload: unknown }).payload)).toEqual([{ font: "sans" }, 7]);
  expect((await heard(consolePage)).map((r) => (r as { payload: unknown }).payload)).toEqual([{ font: "sans" }, 1]);
  expect(hub.events.map((e) => [e.from, e.event])).toEqual([
    ["console", "output-theme"],
    ["native", "level"],
    ["console", "output-theme"],
  ]);

  // After unlisten nothing more arrives; a reload drops the window's listeners.
  await call(consolePage, "plugin:event|unlisten", { event: "output-theme", eventId: idA });
  await outputPage.reload();
  expect(hub.listenersOf("console")).toEqual([]);
  expect(hub.listenersOf("output")).toEqual([]);
});

test("scripted answers: value, error string, latency, once before lasting", async ({ hub }) => {
  const [page] = await twoWindows(hub);
  hub.answer("list_translations", { value: [{ abbrev: "KJV" }] });
  hub.answerOnce("list_translations", { error: "disk full", latencyMs: 300 });
  hub.answer("lookup", { handler: (args) => [{ input: args.input }] });

  const started = hub.now();
  expect(await call(page, "list_translations")).toEqual({ ok: false, error: "disk full", type: "string" });
  expect(hub.now() - started).toBeGreaterThanOrEqual(290);
  expect(await call(page, "list_translations", {})).toEqual({ ok: true, value: [{ abbrev: "KJV" }] });
  expect(await call(page, "lookup", { input: "jn 3 16" })).toEqual({ ok: true, value: [{ input: "jn 3 16" }] });

  const [first] = hub.callsOf("list_translations");
  expect(first).toMatchObject({ label: "console", args: {}, ok: false, error: "disk full" });
  expect(first.answeredAt! - first.at).toBeGreaterThanOrEqual(290);
  // Commands that answer nothing need no script; dialogs are cancelled.
  expect(await call(page, "log_event", { level: "info", message: "hi" })).toEqual({ ok: true, value: null });
  expect(await call(page, "plugin:dialog|open", { options: { title: "Pick" } })).toEqual({ ok: true, value: null });
  expect(await page.evaluate(() => (window.confirm as unknown as (m: string) => Promise<boolean>)("Sure?"))).toBe(false);
  hub.answer("plugin:dialog|confirm", { value: true });
  expect(await page.evaluate(() => (window.confirm as unknown as (m: string) => Promise<boolean>)("Sure?"))).toBe(true);
  expect(hub.callsOf("plugin:dialog|confirm").map((c) => c.args)).toEqual([{ message: "Sure?" }, { message: "Sure?" }]);

  expect(() => hub.answer("no_such_command", { value: 1 })).toThrow(/no command no_such_command in the command table/);
});

const BREACHES: { name: string; cmd: string; args: unknown; error: RegExp }[] = [
  { name: "unknown command", cmd: "show_verses", args: {}, error: /^Command show_verses not found$/ },
  { name: "missing key", cmd: "log_event", args: { level: "info" }, error: /missing required key message/ },
  { name: "wrong kind", cmd: "verse_at", args: { book: 43, chapter: "3", verse: 16 }, error: /invalid args `chapter`.*expected u64/ },
  { name: "unscripted answer", cmd: "lookup", args: { input: "x" }, error: /no answer scripted for lookup/ },
];

for (const b of BREACHES) {
  test(`a contract breach is refused and fails the test: ${b.name}`, async ({ hub }) => {
    const [page] = await twoWindows(hub);
    const r = await call(page, b.cmd, b.args);
    expect(r.ok).toBe(false);
    expect(String(r.error)).toMatch(b.error);
    expect(hub.problems).toHaveLength(1);
    // Taken back so that this test itself passes.
    hub.problems.splice(0);
  });
}

test("identification windows may not use the event and dialog facilities", async ({ hub }) => {
  const page = await hub.open("identify-1", "output.html?identify=1");
  expect(await call(page, "plugin:event|emit", { event: "x", payload: null })).toEqual({
    ok: false,
    error: "plugin:event|emit not allowed on window identify-1",
    type: "string",
  });
  expect(await call(page, "identify_close")).toEqual({ ok: true, value: null });
});

test("asset addresses load through a loopback server that answers ranges", async ({ hub, servers }) => {
  const clip = webmClip(servers.mediaDir, { seconds: 3 });
  const [page] = await twoWindows(hub);
  const url = await page.evaluate((p) => (window as unknown as { __KVR_IPC__: Ipc }).__KVR_IPC__.convertFileSrc(p), clip);
  expect(url).toBe(hub.assetUrl(clip));
  const res = await page.request.get(url, { headers: { Range: "bytes=0-99" } });
  expect(res.status()).toBe(206);
  expect(res.headers()["content-range"]).toMatch(/^bytes 0-99\/\d+$/);
  expect((await res.body()).length).toBe(100);
  expect((await page.request.get(url, { headers: { Range: "bytes=99999999-" } })).status()).toBe(416);
  // Other protocols name a scheme the page cannot load, as in the app.
  expect(
    await page.evaluate((p) => (window as unknown as { __KVR_IPC__: Ipc }).__KVR_IPC__.convertFileSrc(p, "stream"), "/a b"),
  ).toBe("stream://localhost/%2Fa%20b");
  // Without the secret, or outside the media folder, nothing is served.
  expect((await page.request.get(url.replace(ASSET_SECRET, "0".repeat(32)))).status()).toBe(404);
  expect((await page.request.get(hub.assetUrl("/etc/passwd"))).status()).toBe(404);
  expect((await page.request.get(hub.assetUrl(`${servers.mediaDir}/../../../../etc/passwd`))).status()).toBe(404);
});
