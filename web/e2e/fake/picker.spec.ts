// The scripture picker in Chromium against the fake native side: real mouse
// drags across the verse grid with the release outside it, Shift held on
// the keyboard, the tooltips, typed references, and the one book structure
// that two pickers in two translations share. The picker is mounted on a
// test page of its own (e2e/fake/picker/), built here for the test run only.
import { test as base, expect, type Locator, type Page } from "@playwright/test";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { build } from "vite";
import { outDir } from "../shared/env";
import { startPagesServer, startMediaServer, type StaticServer } from "../shared/static-server";
import { books, JOHN, PSALMS } from "../../src/console/service/books.fixture";
import { ASSET_SECRET, FakeNative } from "./hub";

const OUT = outDir("e2e-fake");
const WEB = fileURLToPath(new URL("../..", import.meta.url));
const PAGE = "e2e/fake/picker/picker.html";

const test = base.extend<{ hub: FakeNative }, { pickerPages: { pages: StaticServer; media: StaticServer } }>({
  pickerPages: [
    // eslint-disable-next-line no-empty-pattern -- Playwright reads the fixture's needs from this pattern
    async ({}, use, workerInfo) => {
      const dist = join(OUT, `picker-page-${workerInfo.workerIndex}`);
      await build({
        root: WEB,
        configFile: false,
        logLevel: "warn",
        plugins: [react(), tailwindcss()],
        build: {
          outDir: dist,
          emptyOutDir: true,
          modulePreload: { polyfill: false },
          rollupOptions: { input: join(WEB, PAGE) },
        },
      });
      const pages = await startPagesServer(dist);
      const media = await startMediaServer([join(OUT, "media")], ASSET_SECRET);
      await use({ pages, media });
      await Promise.all([pages.close(), media.close()]);
    },
    { scope: "worker", timeout: 180_000 },
  ],
  hub: async ({ context, pickerPages }, use) => {
    const hub = new FakeNative(context, { pagesOrigin: pickerPages.pages.origin, mediaOrigin: pickerPages.media.origin });
    await hub.install();
    // Every translation has the same books; each answer is a fresh copy.
    hub.answer("bible_structure", { handler: () => books() });
    await use(hub);
    await hub.settle();
    expect(hub.problems, "contract breaches and page errors").toEqual([]);
  },
});

async function openPicker(hub: FakeNative, query = ""): Promise<Page> {
  const page = await hub.open("console", `${PAGE}${query}`, { width: 1280, height: 900 });
  await expect(page.getByTestId("picker-a").locator("[data-book]")).toHaveCount(66);
  return page;
}

const picker = (page: Page, id = "a") => page.getByTestId(`picker-${id}`);
const verse = (p: Locator, n: number) => p.locator(`[data-verse="${n}"]`);
const markedVerses = async (p: Locator) =>
  (await p.locator('[data-verse][aria-pressed="true"]').allTextContents()).map(Number);

test("a drag across Psalm 119 from 18 back to 16, released outside the picker, chooses 16 to 18", async ({ hub }) => {
  const page = await openPicker(hub, "?va=Psalm%20119");
  const a = picker(page);
  await expect(a.locator("[data-verse]")).toHaveCount(176);
  const from = (await verse(a, 18).boundingBox())!;
  const over = (await verse(a, 16).boundingBox())!;
  await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
  await page.mouse.down();
  await page.mouse.move(over.x + over.width / 2, over.y + over.height / 2, { steps: 6 });
  expect(await markedVerses(a)).toEqual([16, 17, 18]);
  // Released far from the grid (one jump, so that no other verse is
  // crossed on the way): the window still ends the drag.
  await page.mouse.move(1150, 850);
  await page.mouse.up();
  await expect(page.getByTestId("value-a")).toHaveText("Psalms 119:16-18");
  expect(await markedVerses(a)).toEqual([16, 17, 18]);
});

test("a click chooses one verse; Shift held extends from it", async ({ hub }) => {
  const page = await openPicker(hub, "?va=John%203");
  const a = picker(page);
  await verse(a, 16).click();
  await expect(page.getByTestId("value-a")).toHaveText("John 3:16");
  await page.keyboard.down("Shift");
  await verse(a, 10).click();
  await page.keyboard.up("Shift");
  await expect(page.getByTestId("value-a")).toHaveText("John 3:10-16");
  expect(await markedVerses(a)).toEqual([10, 11, 12, 13, 14, 15, 16]);
});

test("books and chapters choose whole chapters, with their names as tooltips", async ({ hub }) => {
  const page = await openPicker(hub);
  const a = picker(page);
  await expect(a.getByText("Pick a book.")).toBeVisible();
  await expect(a.locator('[data-book="0"]')).toHaveText("Gen");
  await a.locator(`[data-book="${PSALMS}"]`).hover();
  await expect(page.getByRole("tooltip")).toHaveText("Psalms");
  await a.locator(`[data-book="${PSALMS}"]`).click();
  await expect(page.getByTestId("value-a")).toHaveText("Psalms 1");
  await a.locator('[data-chapter="23"]').hover();
  await expect(page.getByRole("tooltip")).toHaveText("Whole chapter 23");
  await a.locator('[data-chapter="23"]').click();
  await expect(page.getByTestId("value-a")).toHaveText("Psalms 23");
  await expect(a.locator("[data-verse]")).toHaveCount(6);
  await verse(a, 3).hover();
  await expect(page.getByRole("tooltip")).toHaveText("Click a verse, or drag across verses. Shift-click extends.");
});

test("a typed reference marks the grids as it is typed", async ({ hub }) => {
  const page = await openPicker(hub);
  const a = picker(page);
  const field = a.getByPlaceholder("…or type it, e.g. John 3:16-18 or Psalm 23");
  await field.pressSequentially("john 3:16 - 18");
  await expect(page.getByTestId("value-a")).toHaveText("john 3:16 - 18");
  await expect(a.locator(`[data-book="${JOHN}"]`)).toHaveAttribute("aria-pressed", "true");
  await expect(a.locator('[data-chapter="3"]')).toHaveAttribute("aria-pressed", "true");
  expect(await markedVerses(a)).toEqual([16, 17, 18]);
  await field.fill("psalm 23");
  await expect(a.locator(`[data-book="${PSALMS}"]`)).toHaveAttribute("aria-pressed", "true");
  await expect(a.locator('[data-chapter="23"]')).toHaveAttribute("aria-pressed", "true");
  await field.fill("John 3:16 or so");
  await expect(a.locator('[aria-pressed="true"]')).toHaveCount(0);
  await expect(page.getByTestId("value-a")).toHaveText("John 3:16 or so");
});

test("two pickers in two translations fetch each structure once and do not set each other off", async ({ hub }) => {
  // The kjv answer comes last, so kjv is the structure remembered.
  hub.answer("bible_structure", { handler: () => books(), latencyMs: (args) => (args.translation === "kjv" ? 300 : 0) });
  const page = await openPicker(hub, "?a=kjv&b=web&va=John%203&vb=John%203");
  await hub.settle();
  const asked = () => hub.callsOf("bible_structure").map((c) => c.args.translation);
  expect(asked().sort()).toEqual(["kjv", "web"]);
  // Choosing in either picker asks for nothing.
  await verse(picker(page, "a"), 5).click();
  await verse(picker(page, "b"), 7).click();
  await expect(page.getByTestId("value-b")).toHaveText("John 3:7");
  // B now wants kjv, which is remembered: no call.
  await page.getByTestId("translation-b").selectOption("kjv");
  await page.getByTestId("translation-a").selectOption("none");
  await hub.settle();
  await expect.poll(asked).toEqual(expect.arrayContaining(["kjv", "web", null]));
  expect(asked()).toHaveLength(3);
});

test("a failing structure call keeps the books shown", async ({ hub }) => {
  const page = await openPicker(hub, "?va=John%203:16");
  hub.answerOnce("bible_structure", { error: "no such translation" });
  await page.getByTestId("translation-a").selectOption("web");
  await hub.settle();
  const a = picker(page);
  await expect(a.locator("[data-book]")).toHaveCount(66);
  expect(await markedVerses(a)).toEqual([16]);
  // The next change of translation asks again.
  await page.getByTestId("translation-a").selectOption("none");
  await hub.settle();
  expect(hub.callsOf("bible_structure").map((c) => c.args.translation)).toEqual(["kjv", "web", null]);
});
