// The console's embedding worker as built, in Chromium: loaded from the
// pages' own origin under the app's worker policy, with the machine-learning
// library inside it.
import { mkdirSync, readdirSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { standinEmbed } from "../../../scripts/verse-index/standin.mjs";
import { FIXTURE_VERSES } from "../../src/console/live/quotes.fixture";
import { MODEL_ID, MODEL_REVISION, workerName } from "../../src/embed/protocol";
import { pagesDir } from "../shared/env";
import { writeStandInModel } from "../shared/stand-in-model";
import { startStaticServer } from "../shared/static-server";
import { answerConsoleStart, expect, OUT, test } from "./fixtures";

function workerScript(): string | undefined {
  return readdirSync(join(pagesDir(), "assets")).find((f) => /^embed-worker-[A-Za-z0-9_-]{8}\.js$/.test(f));
}

// One embed request to a fresh worker; its answer, or the worker's own error.
function embedOnce(page: Page, script: string, name: string, text: string) {
  return page.evaluate(
    ({ script, name, text }) =>
      new Promise<Record<string, unknown>>((resolve) => {
        const w = new Worker(`/assets/${script}`, { type: "module", name });
        w.onmessage = (e: MessageEvent) => resolve(e.data as Record<string, unknown>);
        w.onerror = (e: ErrorEvent) => resolve({ workerError: e.message });
        w.postMessage({ cmd: "other", id: 0, text });
        w.postMessage({ cmd: "embed", id: 7, text });
      }),
    { script, name, text },
  );
}

test("without the model host the worker answers with an error, and nothing breaks the policy", async ({ hub, context }) => {
  const script = workerScript();
  expect(script, "the page build holds the embedding worker").toBeTruthy();
  // Whether or not this machine could reach the model host, it cannot now.
  await context.route(/^https:\/\/([a-z0-9-]+\.)*(huggingface\.co|hf\.co)\//, (route) => route.abort("internetdisconnected"));
  answerConsoleStart(hub);
  const page = await hub.open("console", "index.html");
  const requests: string[] = [];
  page.on("request", (r) => requests.push(r.url()));
  const answer = await embedOnce(page, script!, "", "for God so loved the world");
  expect(answer.id).toBe(7);
  expect(typeof answer.error).toBe("string");
  expect(answer).not.toHaveProperty("vec");
  test.info().annotations.push({ type: "worker error", description: String(answer.error) });
  // The library asked the pinned revision of the model on the model host.
  expect(requests.some((u) => u.startsWith("https://huggingface.co/Xenova/all-MiniLM-L6-v2/resolve/751bff37182d3f1213fa05d7196b954e230abad9/"))).toBe(true);
  // Nothing else left the machine: no content network, no other host.
  expect(requests.filter((u) => !u.startsWith(pageOrigin(page)) && !/huggingface\.co|hf\.co/.test(new URL(u).host))).toEqual([]);
});

function pageOrigin(page: Page): string {
  return new URL(page.url()).origin;
}

test("with a model host, the worker embeds with the bundled library and its own runtime", async ({ hub }) => {
  const script = workerScript();
  expect(script, "the page build holds the embedding worker").toBeTruthy();
  // The runtime compiles 21 MB of WebAssembly first.
  test.setTimeout(120_000);
  const root = join(OUT, "model-host");
  mkdirSync(root, { recursive: true });
  const text = "God so loved the world he gave his only son to whosoever believeth";
  writeStandInModel(root, MODEL_ID, MODEL_REVISION, [...FIXTURE_VERSES.map((v) => v.text), text]);
  const host = await startStaticServer({
    roots: [root],
    resolve: (p) => join(root, decodeURIComponent(p)),
    headers: { "Access-Control-Allow-Origin": "*" },
  });
  try {
    answerConsoleStart(hub);
    const page = await hub.open("console", "index.html");
    const requests: string[] = [];
    page.on("request", (r) => requests.push(r.url()));
    const answer = await embedOnce(page, script!, workerName({ modelHost: host.origin }), text);
    expect(answer.error).toBeUndefined();
    const vec = answer.vec as number[];
    const want = standinEmbed(text);
    expect(vec).toHaveLength(384);
    expect(Math.max(...vec.map((x, i) => Math.abs(x - want[i])))).toBeLessThan(1e-5);
    expect(host.requests.map((r) => r.path)).toContain(`/${MODEL_ID}/resolve/${MODEL_REVISION}/onnx/model_quantized.onnx`);
    // The runtime's WebAssembly came from the pages' own assets.
    expect(requests.filter((u) => u.endsWith(".wasm")).map((u) => new URL(u).origin)).toEqual([pageOrigin(page)]);
  } finally {
    await host.close();
  }
});
