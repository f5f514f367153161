// Files from outside at the library's door, against the fake native side:
// a bundle that unpacks to gigabytes and a 50 MB bundle imported while
// the console keeps answering keys and transcript events; a catalogue entry
// holding half a surrogate pair followed by a good save; a service file
// whose item names an outside address, which the console and the projector
// never ask for.
import type { Page } from "@playwright/test";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { sharedStreamBundle, songBundle } from "../../src/console/songs/archive.fixture";
import { answerConsoleStart, expect, OUT, test } from "./fixtures";
import type { FakeNative } from "./hub";
import { catalogueItem, FakeMusicSide } from "./music";

const SIZE = { width: 1280, height: 820 };

// The library lives in the test: loads answer what was saved last.
function answerLibrary(hub: FakeNative, initial: object): { saves: () => string[] } {
  let text = JSON.stringify(initial);
  const saves: string[] = [];
  answerConsoleStart(hub)
    .answer("load_library", { handler: () => text })
    .answer("save_library", {
      handler: (args) => {
        // The native side's reader refuses text with half a surrogate pair.
        JSON.parse(String(args.json));
        if (/\\ud[89a-f][0-9a-f]{2}/i.test(String(args.json))) throw new Error("not JSON: lone leading surrogate in hex escape");
        text = String(args.json);
        saves.push(text);
        return null;
      },
    });
  return { saves: () => saves };
}

const SERVICE = {
  version: 1,
  songs: [],
  agendas: [{ id: "svc", name: "Sunday", date: "2026-12-13", items: [{ id: "i1", kind: "text", title: "Welcome", body: "Welcome" }] }],
  currentAgendaId: "svc",
};

async function focusPage(page: Page): Promise<void> {
  await page.locator("body").click({ position: { x: 5, y: SIZE.height - 20 } });
}

test("a bundle that unpacks past 200 MB and a 50 MB bundle import while keys and transcript events keep working", async ({ hub }) => {
  test.slow();
  const dir = join(OUT, "door");
  mkdirSync(dir, { recursive: true });
  // Six entries of 45 MB each from one 46 KB stream: under the bound of one
  // entry, past the bound of the whole archive.
  const bomb = join(dir, "inflating.vpagd");
  writeFileSync(bomb, sharedStreamBundle(6, 45 * 1024 * 1024));
  // 50 MB: a thousand songs and a large picture.
  const book = join(dir, "songbook-50mb.vpagd");
  writeFileSync(book, songBundle(1000, 50 * 1024 * 1024));
  answerLibrary(hub, SERVICE);
  hub.answer("lookup_live", { value: [] }).answer("set_live_context", { value: null });
  const page = await hub.open("console", "index.html", SIZE);
  await expect.poll(() => hub.listenersOf("console").length).toBeGreaterThan(10);
  await page.getByRole("tab", { name: "Service" }).click();
  await expect(page.getByRole("heading", { name: "Songs · 0" })).toBeVisible();
  const status = page.getByRole("status");

  await page.locator("[data-song-import]").setInputFiles([bomb, book]);
  await page.getByRole("tab", { name: "Live" }).click();
  // While the files are read the console answers: each transcript line and
  // each key shows before the import has reported.
  await focusPage(page);
  for (let seg = 1; seg <= 3; seg++) {
    await hub.emit("transcript", { text: `line ${seg} while the songs import`, ms: 200, seg });
    await expect(page.getByTestId("transcript-list").getByText(`line ${seg} while the songs import`)).toBeVisible();
    await page.keyboard.press("h");
    await expect(page.getByRole("button", { name: /^Hold/ })).toHaveAttribute("aria-pressed", seg % 2 === 1 ? "true" : "false");
    await expect(status).not.toContainText("Imported");
  }

  await expect(status).toHaveText("Imported 1000 songs.", { timeout: 120_000 });
  await expect(page.locator("[data-sonner-toast]", { hasText: "inflating.vpagd: the archive unpacks to more than 200 MB" })).toBeVisible();
  await page.getByRole("tab", { name: "Service" }).click();
  await expect(page.getByRole("heading", { name: "Songs · 1000" })).toBeVisible();
});

test("a catalogue entry holding half a surrogate pair joins the library well-formed, and the save goes through", async ({ hub }) => {
  const lib = answerLibrary(hub, { version: 1, songs: [], agendas: [], currentAgendaId: null });
  new FakeMusicSide(hub, {
    catalogue: [catalogueItem(1, { title: "Broken &#xD800; hymn", lyrics_html: "<p>Verse 1<br>Half a pair &#xD800; here</p>" })],
  });
  const page = await hub.open("console", "index.html", SIZE);
  await expect.poll(() => hub.listenersOf("console").length).toBeGreaterThan(10);
  await page.getByRole("tab", { name: "Media" }).click();
  await page.getByRole("tab", { name: "TervinMusic" }).click();
  await page.locator('[data-entry="tervin:1"]').getByRole("button", { name: "Get" }).click();
  await expect.poll(() => lib.saves().length).toBeGreaterThan(1);
  const saved = JSON.parse(lib.saves().at(-1)!) as { songs: { title: string; sections: { text: string }[] }[] };
  expect(saved.songs.map((s) => s.title)).toEqual(["Broken \uFFFD hymn"]);
  expect(saved.songs[0].sections.map((s) => s.text).join("\n")).toContain("Half a pair \uFFFD here");
  // A later change is saved as well.
  await page.getByRole("tab", { name: "Service" }).click();
  await page.getByRole("button", { name: "New service" }).click();
  await expect.poll(() => (JSON.parse(lib.saves().at(-1)!) as { agendas: unknown[] }).agendas.length).toBe(1);
  await expect(page.locator("[data-sonner-toast]", { hasText: "Could not save the song library" })).toHaveCount(0);
});

test("a service file whose item names an outside address: neither the console nor the projector asks for it", async ({ hub, context }) => {
  const outside: string[] = [];
  await context.route(/outside\.test/, (route) => {
    outside.push(route.request().url());
    return route.abort();
  });
  const own = "http://127.0.0.1:9/0123456789abcdef0123456789abcdef/backgrounds/own.jpg";
  const manifest = {
    format: "kelvara-service",
    version: 1,
    kind: "local",
    exportedAt: "2026-12-13T09:00:00.000Z",
    agenda: {
      id: "far",
      name: "Visiting",
      date: "2026-12-13",
      items: [
        { id: "a", kind: "text", title: "Welcome", body: "Welcome, friends", bg: { bgKind: "image", image: "https://outside.test/track.png", overlay: 0.3 } },
        {
          id: "b",
          kind: "text",
          title: "Notices",
          body: "Coffee after",
          bg: { bgKind: "video", video: own, videoPoster: "https://outside.test/poster.jpg", gradient: "linear-gradient(red, blue), url(https://outside.test/g.png)" },
        },
      ],
    },
    songs: [],
    theme: null,
  };
  answerLibrary(hub, { version: 1, songs: [], agendas: [], currentAgendaId: null });
  hub
    .answer("plugin:dialog|open", { value: "/home/u/visiting.kvrservice" })
    .answer("import_service", { value: JSON.stringify(manifest) });
  const out = await hub.open("output", "output.html", { width: 640, height: 360 });
  const page = await hub.open("console", "index.html", SIZE);
  await expect.poll(() => hub.listenersOf("console").length).toBeGreaterThan(10);
  await page.getByRole("tab", { name: "Service" }).click();
  await page.getByRole("button", { name: "Import a service…" }).click();
  await expect(page.locator("[data-sonner-toast]", { hasText: "Parts of the service's items were not plain values" })).toBeVisible();
  const items = page.getByRole("list", { name: "Items of the service" }).getByRole("listitem");
  await expect(items).toHaveCount(2);
  for (const n of [0, 1]) {
    await items.nth(n).dblclick();
    await expect(out.getByText(n === 0 ? "Welcome, friends" : "Coffee after")).toBeVisible();
  }
  await hub.settle();
  expect(outside).toEqual([]);
});
