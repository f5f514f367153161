// The order of service against the real command layer: the library saved
// and loaded through "library.json", and a bundle exported from one service
// and imported again through the native ZIP writer and reader. Only the
// file dialogs are answered in the page (the test host's dialogs cancel).
import type { Page } from "@playwright/test";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startPagesServer } from "../shared/static-server";
import { pagesDir } from "../shared/env";
import { openConsole } from "./dialogs";
import { expect, test } from "./fixtures";

const rows = (page: Page) => page.getByRole("list", { name: "Items of the service" }).getByRole("listitem");

test("a service saved to the library, exported as a bundle and imported again finds the same service", async ({
  context,
  core,
  pageErrors,
}) => {
  const pages = await startPagesServer(pagesDir());
  const dir = mkdtempSync(join(tmpdir(), "kvr-bundle-"));
  try {
    const page = await openConsole(context, pages.origin, core, pageErrors);
    await page.getByRole("tab", { name: "Service" }).click();
    await page.getByRole("button", { name: "New service" }).click();
    await page.getByLabel("Service name").fill("Harvest: 2026");

    // A song written in the Songs panel, then added with an announcement.
    await page.getByRole("button", { name: "New", exact: true }).click();
    await page.getByLabel("Song text").fill("Come Ye Thankful\n\n[Verse 1]\nCome, ye thankful people, come\n\n[Chorus]\nAll is safely gathered in");
    await page.getByRole("button", { name: "Save song" }).click();
    await page.getByRole("list", { name: "Song list" }).getByRole("button", { name: "Add" }).click();
    await page.getByRole("button", { name: "Text", exact: true }).click();
    await page.getByLabel("Text of the slides").fill("Welcome\n\nHarvest supper at six");
    await expect(rows(page)).toHaveText([/Come Ye Thankful/, /Announcements/]);

    // The library reached "library.json": a fresh page loads it back.
    await expect
      .poll(async () => {
        const text = (await page.evaluate(() =>
          (window as unknown as { __KVR_IPC__: { invoke(c: string): Promise<unknown> } }).__KVR_IPC__.invoke("load_library"),
        )) as string;
        return text === "" ? 0 : (JSON.parse(text) as { agendas: { items: unknown[] }[] }).agendas[0]?.items.length;
      })
      .toBe(2);
    await page.reload();
    await page.getByRole("tab", { name: "Service" }).click();
    await expect(page.getByLabel("Service name")).toHaveValue("Harvest: 2026");
    await expect(rows(page)).toHaveText([/Come Ye Thankful/, /Announcements/]);

    // Export as a bundle; the default file name has no colon.
    const bundle = join(dir, "harvest.kvrbundle");
    await page.evaluate((path) => {
      (window as unknown as { __dialogs: Record<string, unknown> }).__dialogs = {
        "plugin:dialog|save": path,
        "plugin:dialog|open": path,
      };
    }, bundle);
    await page.getByRole("button", { name: "Export or import a service" }).click();
    await page.getByRole("menuitem", { name: "Export bundle for another computer" }).click();
    await expect(page.getByText("Bundle saved with 1 song.")).toBeVisible();
    expect(existsSync(bundle)).toBe(true);

    // Import it again: a new service, first and open, songs matched by title.
    await page.getByRole("button", { name: "Export or import a service" }).click();
    await page.getByRole("menuitem", { name: "Import a service…" }).click();
    await expect(page.getByText("Imported Harvest: 2026 (2 items, 1 songs).")).toBeVisible();
    await expect(page.getByLabel("Service name")).toHaveValue("Harvest: 2026 (imported)");
    await expect(rows(page)).toHaveText([/Come Ye Thankful/, /Announcements/]);
    await expect(page.getByRole("heading", { name: "Songs · 1" })).toBeVisible();
    await rows(page).nth(0).click();
    await expect(page.getByRole("region", { name: "Slides" }).getByRole("button")).toHaveCount(2);

    // The bundle carried the manifest exactly as the page wrote it.
    const exported = await page.evaluate(() => (window as unknown as { __exported: string[] }).__exported);
    const readBack = (await page.evaluate(
      (path) =>
        (window as unknown as { __KVR_IPC__: { invoke(c: string, a: unknown): Promise<unknown> } }).__KVR_IPC__.invoke(
          "import_service",
          { path },
        ),
      bundle,
    )) as string;
    expect(readBack).toBe(exported[0]);
    expect(Object.keys(JSON.parse(readBack) as object)).toEqual(["format", "version", "kind", "exportedAt", "agenda", "songs", "theme"]);
  } finally {
    await pages.close();
    rmSync(dir, { recursive: true, force: true });
  }
});
