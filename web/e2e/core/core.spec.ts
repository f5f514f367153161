// The pages against the real command layer: kelvara-testhost runs the
// application's commands, state and event relay; Chromium plays its windows.
import type { Page } from "@playwright/test";
import { request as httpRequest } from "node:http";
import { join } from "node:path";
import { outDir } from "../shared/env";
import { expect, socketUrl, test, type CoreHost } from "./fixtures";
import type { WithIpc } from "../shared/page-ipc";

interface VerseHit {
  label: string;
  text: string;
  reference: { book: number; chapter: number; verse: number; end_verse?: number | null };
  translation?: string;
}

// Calls a command from inside the page, through the page's bridge global.
// A rejection comes back as { error, type } so its exact form can be checked.
function invokeIn(page: Page, cmd: string, args: Record<string, unknown> = {}) {
  return page.evaluate(
    async ([c, a]) => {
      try {
        return { value: await (window as unknown as WithIpc).__KVR_IPC__.invoke(c, a) };
      } catch (e) {
        return { error: e, type: typeof e };
      }
    },
    [cmd, args] as const,
  );
}

// Registers a raw listener in the page; what it receives goes to window.__seen[event].
async function listenIn(page: Page, event: string): Promise<void> {
  await page.evaluate(async (ev) => {
    const w = window as unknown as { __seen?: Record<string, unknown[]> };
    const seen = (w.__seen ??= {});
    seen[ev] = [];
    const ipc = (window as unknown as WithIpc).__KVR_IPC__;
    const handler = ipc.transformCallback((data) => seen[ev].push(data));
    await ipc.invoke("plugin:event|listen", { event: ev, target: { kind: "Any" }, handler });
  }, event);
}

function seenIn(page: Page, event: string): Promise<unknown[]> {
  return page.evaluate(
    (ev) => (window as unknown as { __seen?: Record<string, unknown[]> }).__seen?.[ev] ?? [],
    event,
  );
}

async function lookup(page: Page, input: string): Promise<VerseHit[]> {
  const r = await invokeIn(page, "lookup", { input });
  expect(r.error).toBeUndefined();
  return r.value as VerseHit[];
}

// The status of a WebSocket upgrade request to the host.
function upgradeStatus(core: CoreHost, url: string): Promise<number> {
  const target = new URL(url);
  return new Promise((resolve, reject) => {
    const req = httpRequest({
      host: "127.0.0.1",
      port: core.port,
      path: target.pathname + target.search,
      headers: {
        Connection: "Upgrade",
        Upgrade: "websocket",
        "Sec-WebSocket-Version": "13",
        "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ==",
      },
    });
    req.on("upgrade", (res, socket) => {
      socket.destroy();
      resolve(res.statusCode ?? 0);
    });
    req.on("response", (res) => {
      res.resume();
      resolve(res.statusCode ?? 0);
    });
    req.on("error", reject);
    req.end();
  });
}

test("both pages load against the real core; the projector's ready event reaches the console", async ({
  openWindow,
}) => {
  const console_ = await openWindow("console");
  await listenIn(console_, "output-ready");
  const output = await openWindow("output");
  // The projector page announces itself once its listeners are in place.
  await expect.poll(() => seenIn(console_, "output-ready")).toEqual([
    expect.objectContaining({ event: "output-ready", payload: null }),
  ]);
  for (const page of [console_, output]) {
    const r = await invokeIn(page, "list_translations");
    expect(r.error).toBeUndefined();
    expect((r.value as { id: string }[]).length).toBeGreaterThanOrEqual(7);
  }
});

test("lookup of John 3:16 answers the real verse", async ({ openWindow }) => {
  const console_ = await openWindow("console");
  const hits = await lookup(console_, "John 3:16");
  expect(hits.length).toBeGreaterThan(0);
  expect(hits[0]).toEqual({
    label: "John 3:16",
    text:
      "For God so loved the world, that he gave his only begotten Son, that whosoever believeth in him " +
      "should not perish, but have everlasting life.",
    reference: { book: 42, chapter: 3, verse: 16, end_verse: null },
    translation: "King James Version",
  });
});

test("show_verse puts the verse on the projector page", async ({ openWindow }) => {
  const console_ = await openWindow("console");
  await listenIn(console_, "output-ready");
  const output = await openWindow("output");
  await expect.poll(() => seenIn(console_, "output-ready")).toHaveLength(1);
  const [hit] = await lookup(console_, "John 3:16");
  const shown = await invokeIn(console_, "show_verse", { hit });
  expect(shown.error).toBeUndefined();
  await expect(output.getByText(hit.text, { exact: false })).toBeVisible();
  await expect(output.getByText("John 3:16", { exact: false }).first()).toBeVisible();
  // Kept with the build's test output, to look at.
  await output.screenshot({ path: join(outDir("e2e-core"), "projector-john-3-16.png") });
});

test("an event emitted by one page reaches the other, and a reloaded page listens afresh", async ({
  openWindow,
}) => {
  const console_ = await openWindow("console");
  const output = await openWindow("output");
  await listenIn(output, "kvr-e2e-ping");
  const sent = await invokeIn(console_, "plugin:event|emit", { event: "kvr-e2e-ping", payload: { n: 1, b: "two" } });
  expect(sent.error).toBeUndefined();
  await expect.poll(() => seenIn(output, "kvr-e2e-ping")).toEqual([
    expect.objectContaining({ event: "kvr-e2e-ping", payload: { n: 1, b: "two" } }),
  ]);

  // A new document in the output window: its old listeners are gone, and
  // the new page's own listeners receive slides.
  await listenIn(console_, "output-ready");
  await output.reload();
  await expect.poll(() => seenIn(console_, "output-ready")).toHaveLength(1);
  const [hit] = await lookup(console_, "Genesis 1:1");
  await invokeIn(console_, "show_verse", { hit });
  await expect(output.getByText(hit.text, { exact: false })).toBeVisible();
});

test("a command error reaches the page as the bare string", async ({ openWindow }) => {
  const console_ = await openWindow("console");
  const bad = await invokeIn(console_, "verse_at", { book: "John" });
  expect(bad).toEqual({
    error: 'invalid args `book` for command `verse_at`: invalid type: string "John", expected u64',
    type: "string",
  });
  const unknown = await invokeIn(console_, "no_such_command");
  expect(unknown).toEqual({ error: "Command no_such_command not found", type: "string" });
  const forbidden = await invokeIn(console_, "plugin:nothing|here");
  expect(forbidden).toEqual({ error: "plugin:nothing|here not allowed on window console", type: "string" });
});

test("the host refuses a page without its secret before the upgrade", async ({ core }) => {
  const cases: [string, string, number][] = [
    ["wrong secret", socketUrl(core, "console", "0".repeat(64)), 403],
    ["no secret", `ws://127.0.0.1:${core.port}/?label=console`, 403],
    ["secret with a tail", socketUrl(core, "console", core.token + "0"), 403],
    ["a window that does not exist", socketUrl(core, "nowhere"), 404],
    ["the right secret", socketUrl(core, "console"), 101],
  ];
  for (const [what, url, status] of cases) {
    expect(await upgradeStatus(core, url), what).toBe(status);
  }
  expect(core.token).toMatch(/^[0-9a-f]{64}$/);
});
