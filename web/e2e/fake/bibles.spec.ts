// The Bibles tab against the fake native side: importing a file (twice,
// in its own encoding, refused), the list, and the details dialog.
import type { Page } from "@playwright/test";
import { answerConsoleStart, expect, expectMode, shoot, test, TRANSLATIONS } from "./fixtures";
import type { FakeNative } from "./hub";

const NLT_NOTICE =
  "Holy Bible, New Living Translation, copyright © 1996, 2004, 2015 by Tyndale House Foundation. Used by permission of Tyndale House Publishers, Carol Stream, Illinois 60188. All rights reserved.";

const LUTHER = { id: "lut1545", name: "Lutherbibel 1545", abbrev: "", edition: "", copyright: "", bundled: false };

async function openBibles(hub: FakeNative): Promise<Page> {
  const page = await hub.open("console", "index.html", { width: 1280, height: 820 });
  await expect.poll(() => hub.callsOf("list_translations").length).toBe(1);
  await page.getByRole("tab", { name: "Bibles" }).click();
  return page;
}

// A Zefania file as older tools saved it: windows-1252 bytes, declared.
function cp1252Zefania(): Buffer {
  const text = `<?xml version="1.0" encoding="windows-1252"?>\n<XMLBIBLE biblename="Lutherbibel 1545"><BIBLEBOOK bnumber="1" bname="1. Mose"><CHAPTER cnumber="1"><VERS vnumber="1">Am Anfang schuf Gott Himmel und Erde. „Götter“ – Ähre</VERS></CHAPTER></BIBLEBOOK></XMLBIBLE>`;
  const map: Record<string, number> = { "„": 0x84, "“": 0x93, "–": 0x96 };
  return Buffer.from([...text].map((c) => map[c] ?? c.charCodeAt(0)));
}

test("importing a Bible file: decoded by its declaration, the same file twice, then selected", async ({ hub }) => {
  answerConsoleStart(hub);
  let imported = false;
  hub
    .answer("import_translation", {
      handler: () => {
        imported = true;
        return { id: LUTHER.id, name: LUTHER.name };
      },
    })
    .answer("list_translations", { handler: () => (imported ? [...TRANSLATIONS, LUTHER] : TRANSLATIONS) });
  const page = await openBibles(hub);
  await expect(page.getByText("2 translations loaded.")).toBeVisible();
  const chooser = page.getByTestId("bible-file");
  await expect(chooser).toHaveAttribute("accept", ".xml,.json");
  const file = { name: "luther.xml", mimeType: "text/xml", buffer: cp1252Zefania() };
  await chooser.setInputFiles(file);
  await expect(page.getByRole("status")).toHaveText("Translation loaded: Lutherbibel 1545");
  await chooser.setInputFiles(file);
  await expect.poll(() => hub.callsOf("import_translation").length).toBe(2);
  const args = hub.callsOf("import_translation")[0].args as { content: string; filename: string };
  expect(args.filename).toBe("luther.xml");
  expect(args.content).toContain("Am Anfang schuf Gott Himmel und Erde. „Götter“ – Ähre");
  await expect(page.getByText("3 translations loaded.")).toBeVisible();
  const row = page.locator('[data-translation="lut1545"]');
  await expect(row).toContainText("LUT1545");
  await expect(row).toContainText("No copyright notice yet. Add the publisher's notice with Edit.");
  await expect(page.locator('[data-translation="kjv"]')).toContainText("Bundled");
  // The new translation is the one lookups use.
  await page.getByRole("tab", { name: "Live" }).click();
  await expect(page.getByRole("combobox", { name: "Translation" })).toHaveValue("lut1545");
});

test("a refused import changes only the status line", async ({ hub }) => {
  answerConsoleStart(hub);
  hub.answer("import_translation", { error: "Error: no verses found in this file" });
  const page = await openBibles(hub);
  await page.getByTestId("bible-file").setInputFiles({ name: "empty.json", mimeType: "application/json", buffer: Buffer.from("{}") });
  await expect(page.getByRole("status")).toHaveText("Import failed: no verses found in this file");
  expect(hub.callsOf("list_translations")).toHaveLength(1);
});

test("details: Save sends the texts untrimmed; Remove of the one in use goes back to KJV", async ({ hub }) => {
  answerConsoleStart(hub);
  let list = [...TRANSLATIONS, LUTHER];
  hub
    .answer("list_translations", { handler: () => list })
    .answer("update_translation_info", { value: null })
    .answerOnce("remove_translation", { error: "cannot remove: file is busy" })
    .answer("remove_translation", {
      handler: (args) => {
        list = list.filter((t) => t.id !== args.id);
        return null;
      },
    });
  const page = await openBibles(hub);
  // In use for lookups.
  await page.getByRole("tab", { name: "Live" }).click();
  await page.getByRole("combobox", { name: "Translation" }).selectOption("lut1545");
  await page.getByRole("tab", { name: "Bibles" }).click();

  await page.getByRole("button", { name: "Edit LUT1545" }).click();
  const dialog = page.getByRole("dialog", { name: "Translation details" });
  await dialog.getByRole("textbox", { name: "Short name" }).fill("");
  await dialog.getByRole("textbox", { name: "Full name" }).fill(" Luther 1545 ");
  await dialog.getByRole("button", { name: "Save" }).click();
  // The toast names the full name as typed, since the short name is empty.
  await expect.poll(() => page.locator("[data-sonner-toast] [data-title]").first().evaluate((e) => e.textContent)).toBe("Saved  Luther 1545 ");
  expect(hub.callsOf("update_translation_info")[0].args).toEqual({
    id: "lut1545",
    name: " Luther 1545 ",
    abbrev: "",
    edition: "",
    copyright: "",
  });
  await expect(dialog).toHaveCount(0);

  await page.getByRole("button", { name: "Edit LUT1545" }).click();
  await dialog.getByRole("button", { name: "Remove translation" }).click();
  await expect(page.getByText("cannot remove: file is busy")).toBeVisible();
  await expect(dialog).toBeVisible();
  await dialog.getByRole("button", { name: "Remove translation" }).click();
  await expect(page.getByText("Removed Lutherbibel 1545")).toBeVisible();
  await expect(dialog).toHaveCount(0);
  await expect(page.locator('[data-translation="lut1545"]')).toHaveCount(0);
  await page.getByRole("tab", { name: "Live" }).click();
  await expect(page.getByRole("combobox", { name: "Translation" })).toHaveValue("kjv");
});

test("link cards open their address without waiting", async ({ hub }) => {
  answerConsoleStart(hub);
  hub.answer("open_url", { value: null, latencyMs: 5_000 });
  const page = await openBibles(hub);
  await page.getByRole("button", { name: /Zefania XML Bibles/ }).click();
  await page.getByRole("button", { name: /OpenLyrics/ }).click();
  await expect.poll(() => hub.callsOf("open_url").map((c) => c.args.url)).toEqual([
    "https://sourceforge.net/projects/zefania-sharp/files/Bibles/",
    "https://openlyrics.org/",
  ]);
});

for (const mode of ["dark", "light"] as const) {
  // The picture shows the Bibles tab in its mode: the count, and a row for
  // each translation with its abbreviation, edition and notice (a long one
  // in full), the bundled ones marked.
  test(`screenshot of the Bibles page, ${mode}`, async ({ hub, context }) => {
    await context.addInitScript((m) => localStorage.setItem("kvr-ui-mode", m), mode);
    answerConsoleStart(hub);
    hub.answer("list_translations", {
      value: [
        ...TRANSLATIONS,
        { ...LUTHER, abbrev: "LUT", edition: "1545" },
        { id: "nlt", name: "New Living Translation", abbrev: "NLT", edition: "2015", copyright: NLT_NOTICE, bundled: false },
      ],
    });
    const page = await openBibles(hub);
    await expect(page.getByRole("tab", { name: "Bibles" })).toHaveAttribute("aria-selected", "true");
    await expect(page.getByText("4 translations loaded.")).toBeVisible();
    await expect(page.locator("[data-translation]")).toHaveCount(4);
    await expect(page.locator('[data-translation="kjv"]')).toContainText("Bundled");
    const luther = page.locator('[data-translation="lut1545"]');
    await expect(luther).toContainText("Lutherbibel 1545");
    await expect(luther).toContainText("LUT");
    await expect(luther).toContainText("1545");
    const nlt = page.locator('[data-translation="nlt"]');
    await expect(nlt).toBeVisible();
    await expect(nlt).toContainText("New Living Translation");
    await expect(nlt).toContainText(NLT_NOTICE);
    await expectMode(page, mode);
    await shoot(page, `bibles-${mode}-1280x820.png`);
  });
}
