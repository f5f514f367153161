// The console's embedding worker as built, in Chromium: loaded from the
// pages' own origin under the app's worker policy, with the machine-learning
// library inside it; and the console putting a quoted verse on screen
// through it.
import { existsSync, mkdirSync, readdirSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { standinEmbed } from "../../../scripts/verse-index/standin.mjs";
import { fixtureHit, fixtureIndexFiles, FIXTURE_VERSES } from "../../src/console/live/quotes.fixture";
import { MIN_QUOTE_WORDS, QUOTE_THRESHOLD } from "../../src/console/live/quotes";
import { MODEL_HOST, MODEL_ID, MODEL_REVISION, workerName } from "../../src/embed/protocol";
import type { VerseHit } from "../../src/shared/types";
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

// The stand-in embedder's cosine of a text and each fixture verse, best first.
function standinScores(text: string): { label: string; ref: [number, number, number]; score: number }[] {
  const q = standinEmbed(text);
  return FIXTURE_VERSES.map((v) => {
    const row = standinEmbed(v.text);
    return { label: v.label, ref: v.ref, score: q.reduce((sum, x, i) => sum + x * row[i], 0) };
  }).sort((a, b) => b.score - a.score);
}

const words = (text: string) => text.trim().split(/\s+/).length;

// What the page held at each change of its document: the items of
// "Detected verses" and the text of the live preview.
interface Look {
  items: { label: string; kind: string; badge: string }[];
  preview: string;
}

test("a verse quoted in a final fragment waits in Detected verses as a quote, then goes on screen; five words queue nothing", async ({
  hub,
  context,
  servers,
}) => {
  // The embedding worker compiles 21 MB of WebAssembly before its first answer.
  test.setTimeout(180_000);
  const quoted = "the Lord shepherds me, wanting nothing";
  const tooShort = "Christ strengthens me through everything";
  const [best, second] = standinScores(quoted);
  expect(words(quoted)).toBe(MIN_QUOTE_WORDS);
  expect(best.label).toBe("Psalm 23:1");
  expect(best.score).toBeGreaterThanOrEqual(QUOTE_THRESHOLD);
  expect(second.score).toBeLessThan(QUOTE_THRESHOLD);
  // Only its length keeps the short fragment from matching.
  const [shortBest] = standinScores(tooShort);
  expect(words(tooShort)).toBe(MIN_QUOTE_WORDS - 1);
  expect(shortBest.label).toBe("Philippians 4:13");
  expect(shortBest.score).toBeGreaterThanOrEqual(QUOTE_THRESHOLD);

  // The app's model host, answered by the stand-in model.
  const root = join(test.info().outputDir, "model-host");
  mkdirSync(root, { recursive: true });
  writeStandInModel(root, MODEL_ID, MODEL_REVISION, [...FIXTURE_VERSES.map((v) => v.text), quoted, tooShort]);
  const modelRequests: string[] = [];
  await context.route(
    (url) => url.href.startsWith(MODEL_HOST),
    (route) => {
      const path = decodeURIComponent(new URL(route.request().url()).pathname);
      modelRequests.push(path);
      const file = join(root, path);
      const headers = { "Access-Control-Allow-Origin": "*" };
      return existsSync(file) && !path.includes("..")
        ? route.fulfill({ path: file, headers })
        : route.fulfill({ status: 404, headers, body: "" });
    },
  );
  // The fixture index in place of the shipped one.
  const index = await fixtureIndexFiles();
  const pages = servers.pages.origin;
  await context.route(`${pages}/verse-index.json`, (route) => route.fulfill({ contentType: "application/json", body: index.json }));
  await context.route(`${pages}/verse-index.bin`, (route) => route.fulfill({ contentType: "application/octet-stream", body: index.bin }));

  answerConsoleStart(hub);
  hub
    .answer("last_session", { value: null })
    .answer("start_listening", { value: "started" })
    .answer("stop_listening", { value: null })
    .answer("lookup_live", { value: [] })
    .answer("verse_at", {
      handler: (args) => fixtureHit(Number(args.book), Number(args.chapter), Number(args.verse), "King James Version"),
    })
    .answer("show_verse", {
      handler: (args, { hub: h }) => {
        const hit = args.hit as VerseHit;
        const slide = { kind: "verse", title: hit.label, body: hit.text, sub: hit.translation };
        void h.emit("slide", slide);
        return slide;
      },
    });
  const page = await hub.open("console", "index.html", { width: 1280, height: 820 });
  const output = await hub.open("output", "output.html", { width: 960, height: 540 });
  await expect.poll(() => hub.listenersOf("console").some((l) => l.event === "transcript")).toBe(true);

  // Every look of the page from now on, taken as the document changes, so
  // that a quote's short wait cannot fall between two polls.
  await page.evaluate(() => {
    const w = window as unknown as { __looks: Look[] };
    w.__looks = [];
    const take = () => {
      const panel = [...document.querySelectorAll("section")].find(
        (s) => s.querySelector("h2")?.textContent === "Detected verses",
      );
      const items = [...(panel?.querySelectorAll("button[data-kind]") ?? [])].map((b) => ({
        label: b.querySelector(".font-semibold")?.textContent ?? "",
        kind: b.getAttribute("data-kind") ?? "",
        badge: b.querySelector("span > span + span")?.textContent ?? "",
      }));
      const preview = document.querySelector(".live-preview .vtxt")?.textContent ?? "";
      const look = { items, preview };
      const last = w.__looks.at(-1);
      if (JSON.stringify(last) !== JSON.stringify(look)) w.__looks.push(look);
    };
    take();
    new MutationObserver(take).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  });

  // Listening loads the index; quotes are matched against it once it is in.
  const indexRead = page.waitForEvent("requestfinished", (r) => r.url() === `${pages}/verse-index.bin`);
  await page.getByRole("button", { name: "Listen" }).click();
  await expect(page.getByRole("button", { name: "Stop" })).toBeVisible();
  await indexRead;

  await hub.emit("transcript", { text: tooShort, ms: 200, seg: 1 });
  await hub.emit("transcript", { text: quoted, ms: 200, seg: 2 });
  const psalm = FIXTURE_VERSES.find((v) => v.label === "Psalm 23:1")!;
  await expect(output.locator(".vtxt")).toHaveText(psalm.text, { timeout: 60_000 });
  await expect(page.locator(".live-preview .vtxt")).toHaveText(psalm.text);

  // Both fragments reached the processed list and the verse finder.
  expect(hub.callsOf("lookup_live").map((c) => c.args.input)).toEqual([tooShort, quoted]);
  // The worker embedded with the stand-in model from the app's model host.
  expect(modelRequests).toContain(`/${MODEL_ID}/resolve/${MODEL_REVISION}/onnx/model_quantized.onnx`);
  // Only the six-word fragment was looked up as a verse, and only it went up.
  const lookups = hub.callsOf("verse_at");
  expect(lookups.map((c) => c.args)).toEqual([{ book: 18, chapter: 23, verse: 1, translation: "kjv" }]);
  const shows = hub.callsOf("show_verse");
  expect(shows).toHaveLength(1);
  expect(shows[0].args.hit).toMatchObject({ label: "Psalm 23:1", text: psalm.text, translation: "KJV" });

  // The quote waited in "Detected verses" before the verse went up.
  const looks = await page.evaluate(() => (window as unknown as { __looks: Look[] }).__looks);
  const waiting = looks.findIndex((l) => l.items.some((i) => i.label === "Psalm 23:1"));
  const shown = looks.findIndex((l) => l.preview === psalm.text);
  expect(waiting, "the quote was in Detected verses").toBeGreaterThanOrEqual(0);
  expect(looks[waiting].items).toEqual([{ label: "Psalm 23:1", kind: "quote", badge: "quote" }]);
  expect(looks[waiting].preview).not.toBe(psalm.text);
  expect(waiting).toBeLessThan(shown);
  expect(looks.flatMap((l) => l.items.map((i) => i.label))).not.toContain("Philippians 4:13");
  // It was queued once verse_at had answered; it went up about 600 ms later.
  const delay = shows[0].at - lookups[0].answeredAt!;
  test.info().annotations.push({ type: "quote delay", description: `${Math.round(delay)} ms` });
  expect(delay).toBeGreaterThanOrEqual(550);
});
