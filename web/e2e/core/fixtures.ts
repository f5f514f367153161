// Playwright fixtures of the end-to-end ring: kelvara-testhost (the real
// command layer, windows faked) and the built pages on a loopback server,
// one of each per worker; pages that play the console and output windows.
//
// The build passes KVR_TESTHOST (the test host executable) and KVR_WEB_DIST.
import { test as base, expect, type BrowserContext, type Page } from "@playwright/test";
import { spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { pagesDir } from "../shared/env";
import { startPagesServer, type StaticServer } from "../shared/static-server";
import { pageIpcScript } from "../shared/page-ipc";
import type { EventName } from "../../src/generated/events";

export interface CoreHost {
  port: number;
  token: string;
  assets: string;
  // The host's error stream so far (its log of what went wrong).
  stderr(): string;
  // Raises an event from the native side, as the listening threads do.
  emit(event: EventName, payload: unknown): void;
}

export type Label = "console" | "output";

const PAGE_OF: Record<Label, string> = { console: "index.html", output: "output.html" };

function testhostPath(): string {
  const path = process.env.KVR_TESTHOST;
  if (!path) throw new Error("KVR_TESTHOST must name the kelvara-testhost executable");
  return resolve(path);
}

// Starts the host and waits for its ready line. The host ends when its input
// closes, so it cannot outlive this process.
export async function startCoreHost(dataRoot: string): Promise<{ host: CoreHost; stop: () => Promise<void> }> {
  const child: ChildProcessWithoutNullStreams = spawn(testhostPath(), ["--data", dataRoot], {
    stdio: ["pipe", "pipe", "pipe"],
    env: { ...process.env, TZ: "UTC" },
  });
  let stderr = "";
  child.stderr.setEncoding("utf8");
  child.stderr.on("data", (s: string) => {
    stderr += s;
  });
  const exited = new Promise<number | null>((done) => child.once("exit", (code) => done(code)));
  const ready = await new Promise<{ port: number; token: string; assets: string }>((ok, fail) => {
    const failed = (e: Error) => {
      // A host that never said it was ready is not left running.
      child.kill("SIGKILL");
      fail(e);
    };
    const lines = createInterface({ input: child.stdout });
    const timer = setTimeout(() => failed(new Error("kelvara-testhost did not start in time\n" + stderr)), 90_000);
    lines.on("line", (line) => {
      if (!line.startsWith("{")) return;
      try {
        const msg = JSON.parse(line) as { port?: unknown; token?: unknown; assets?: unknown };
        if (typeof msg.port === "number" && typeof msg.token === "string") {
          clearTimeout(timer);
          ok({ port: msg.port, token: msg.token, assets: typeof msg.assets === "string" ? msg.assets : "" });
        }
      } catch {
        // not the ready line
      }
    });
    void exited.then((code) => {
      clearTimeout(timer);
      failed(new Error(`kelvara-testhost ended early (exit ${String(code)})\n${stderr}`));
    });
  });
  const host: CoreHost = {
    ...ready,
    stderr: () => stderr,
    emit: (event, payload) => {
      child.stdin.write(`emit ${event} ${JSON.stringify(payload)}\n`);
    },
  };
  const stop = async () => {
    child.stdin.end();
    const timer = setTimeout(() => child.kill("SIGKILL"), 10_000);
    await exited;
    clearTimeout(timer);
  };
  return { host, stop };
}

export function socketUrl(host: CoreHost, label: string, token = host.token): string {
  return `ws://127.0.0.1:${host.port}/?token=${encodeURIComponent(token)}&label=${encodeURIComponent(label)}`;
}

// Opens a window's page with the bridge over the test host. Page errors
// are collected in `errors`.
export async function openWindowPage(
  context: BrowserContext,
  pages: StaticServer,
  host: CoreHost,
  label: Label,
  errors: string[],
): Promise<Page> {
  const page = await context.newPage();
  page.on("pageerror", (e) => errors.push(`${label}: ${e.message}`));
  // The test host's library starts empty, which on a first start opens the
  // setup wizard over the console; the road tests start past it.
  await page.addInitScript(() => localStorage.setItem("kvr-setup-done", "1"));
  await page.addInitScript({
    content: pageIpcScript({
      label,
      pagesOrigin: pages.origin,
      assetBase: host.assets,
      transport: { kind: "socket", url: socketUrl(host, label) },
    }),
  });
  await page.goto(`${pages.origin}/${PAGE_OF[label]}`);
  return page;
}

interface WorkerFixtures {
  core: CoreHost;
  pages: StaticServer;
}

interface TestFixtures {
  // Page errors of the test's pages; the test fails when any were seen.
  pageErrors: string[];
  openWindow: (label: Label) => Promise<Page>;
}

export const test = base.extend<TestFixtures, WorkerFixtures>({
  core: [
    // eslint-disable-next-line no-empty-pattern -- Playwright reads the fixture's needs from this pattern
    async ({}, use) => {
      const root = mkdtempSync(join(tmpdir(), "kelvara-e2e-core-"));
      try {
        const { host, stop } = await startCoreHost(root);
        try {
          await use(host);
        } finally {
          await stop();
        }
      } finally {
        rmSync(root, { recursive: true, force: true });
      }
    },
    { scope: "worker", timeout: 120_000 },
  ],
  pages: [
    // eslint-disable-next-line no-empty-pattern -- Playwright reads the fixture's needs from this pattern
    async ({}, use) => {
      const server = await startPagesServer(pagesDir());
      await use(server);
      await server.close();
    },
    { scope: "worker" },
  ],
  // eslint-disable-next-line no-empty-pattern -- Playwright reads the fixture's needs from this pattern
  pageErrors: async ({}, use) => {
    const errors: string[] = [];
    await use(errors);
    expect(errors, "page errors").toEqual([]);
  },
  openWindow: async ({ context, pages, core, pageErrors }, use) => {
    await use((label) => openWindowPage(context, pages, core, label, pageErrors));
  },
});

export { expect };
