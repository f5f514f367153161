// What an operator trusts through a whole service, at the usual console
// size: Enter presses the focused button; after Enter in "Find a verse" the
// arrows step on; the scripture picker stays put under the pointer; the
// slide grid draws one number and whole thumbnails; failed downloads read
// as errors; the translation details dialog and the projector button behave.
import type { Page } from "@playwright/test";
import { answerConsoleStart, expect, shoot, test, TRANSLATIONS } from "./fixtures";
import type { FakeNative } from "./hub";

const SIZE = { width: 1280, height: 720 };

const hitOf = (book: number, name: string, chapter: number, verse: number) => ({
  label: `${name} ${chapter}:${verse}`,
  text: `${name} chapter ${chapter} verse ${verse}`,
  reference: { book, chapter, verse, end_verse: null },
  translation: "King James Version",
});

const LIBRARY = {
  version: 1,
  songs: [],
  agendas: [
    {
      id: "svc",
      name: "Evening",
      date: "2026-12-13",
      items: [
        { id: "t1", kind: "text", title: "Welcome", body: "Welcome\n\nCoffee after the service\n\nChoir on Thursday" },
        { id: "r1", kind: "scripture", title: "Reading", reference: "" },
      ],
    },
  ],
  currentAgendaId: "svc",
};

function answerOperator(hub: FakeNative): { savedSongs: () => string[] } {
  let text = JSON.stringify(LIBRARY);
  answerConsoleStart(hub)
    .answer("load_library", { handler: () => text })
    .answer("save_library", {
      handler: (args) => {
        text = String(args.json);
        return null;
      },
    })
    .answer("set_live_context", { value: null })
    .answer("bible_structure", { value: [{ name: "Psalms", chapters: Array.from({ length: 150 }, (_, i) => (i === 22 ? 6 : 10)) }] })
    .answer("lookup", {
      handler: (args) => {
        const input = String(args.input).trim();
        if (/^john 3 16$/i.test(input)) return [hitOf(43, "John", 3, 16)];
        if (/^psalms? 23$/i.test(input)) return [{ ...hitOf(19, "Psalms", 23, 1), label: "Psalms 23", reference: { book: 19, chapter: 23, verse: null, end_verse: null } }];
        return [];
      },
    })
    .answer("verse_at", {
      handler: (args) => {
        const [book, chapter, verse] = [args.book as number, args.chapter as number, args.verse as number];
        if (book === 43) return hitOf(43, "John", chapter, verse);
        return verse <= 6 ? hitOf(19, "Psalms", chapter, verse) : null;
      },
    })
    .answer("show_verse", {
      handler: (args, { hub: h }) => {
        const hit = args.hit as { label: string; text: string; translation: string };
        const slide = { kind: "verse", title: hit.label, body: hit.text, sub: hit.translation };
        void h.emit("slide", slide);
        return slide;
      },
    });
  return { savedSongs: () => (JSON.parse(text) as { songs: { title: string }[] }).songs.map((s) => s.title) };
}

const shownVerses = (hub: FakeNative) => hub.callsOf("show_verse").map((c) => (c.args.hit as { label: string }).label);

async function openConsole(hub: FakeNative): Promise<Page> {
  const page = await hub.open("console", "index.html", SIZE);
  await expect.poll(() => hub.callsOf("load_library").filter((c) => c.answeredAt).length).toBe(1);
  return page;
}

test("keys and the service page: Enter presses the focused button, the arrows step a found verse, the picker and the slide grid hold still", async ({
  hub,
  context,
}) => {
  // One verse per slide: a reading's slides fill the column and bring its scroll bar.
  await context.addInitScript(() => localStorage.setItem("kvr-verses-per-slide", "1"));
  const lib = answerOperator(hub);
  const page = await openConsole(hub);

  // Enter in "Find a verse" shows the verse; then → steps on from it.
  const find = page.getByPlaceholder("john 3 16 · psalm 91 1-2");
  await find.fill("john 3 16");
  await expect(page.getByRole("button", { name: /John 3:16/ })).toBeVisible();
  await find.press("Enter");
  await expect.poll(() => shownVerses(hub)).toEqual(["John 3:16"]);
  await expect(find).not.toBeFocused();
  await page.keyboard.press("ArrowRight");
  await expect.poll(() => shownVerses(hub)).toEqual(["John 3:16", "John 3:17"]);
  await page.keyboard.press("ArrowLeft");
  await expect.poll(() => shownVerses(hub)).toEqual(["John 3:16", "John 3:17", "John 3:16"]);

  // Enter on the focused "Save song" saves the song.
  await page.getByRole("tab", { name: "Service" }).click();
  await page.getByRole("button", { name: "New", exact: true }).click();
  await page.getByLabel("Song text").fill("Be Thou My Vision\n\n[Verse 1]\nBe thou my vision");
  await page.getByRole("button", { name: "Save song" }).focus();
  await page.keyboard.press("Enter");
  await expect(page.getByRole("heading", { name: "Songs · 1" })).toBeVisible();
  await expect.poll(() => lib.savedSongs()).toEqual(["Be Thou My Vision"]);

  // The slide grid: one number under each thumbnail; the live one whole,
  // its ring inside the column, also at the grid's right edge.
  const rows = page.getByRole("list", { name: "Items of the service" }).getByRole("listitem");
  await rows.nth(0).click();
  const thumbs = page.getByRole("region", { name: "Slides" }).getByRole("button");
  await expect(thumbs).toHaveCount(3);
  await expect(thumbs.nth(0).locator(":scope > span")).toHaveText("1Welcome");
  await thumbs.nth(1).click();
  await expect(thumbs.nth(1)).toHaveAttribute("data-live", "true");
  const overhang = await thumbs.nth(1).evaluate((button) => {
    const framed = button.firstElementChild!.getBoundingClientRect();
    let column = button.parentElement!;
    while (getComputedStyle(column).overflowY !== "auto") column = column.parentElement!;
    const box = column.getBoundingClientRect();
    // The ring is 4 px wide around the thumbnail.
    return framed.right + 4 - (box.left + column.clientLeft + column.clientWidth);
  });
  expect(overhang).toBeLessThanOrEqual(0.5);

  // The scripture picker: a chapter's verses arriving move no chapter
  // button; three-digit chapters fit their buttons.
  await rows.nth(1).click();
  // A book without a valid chapter: the chapters, and no verses yet.
  await page.getByLabel("Reference").fill("Psalms 200");
  await expect(page.getByText("Pick a chapter.")).toBeVisible();
  const chapter = (n: number) => page.locator(`[data-chapter="${n}"]`);
  await expect(chapter(150)).toBeVisible();
  const before = await Promise.all([23, 29, 150].map((n) => chapter(n).boundingBox()));
  await chapter(23).click();
  await expect(page.locator("[data-verse]")).toHaveCount(6);
  await expect(thumbs).toHaveCount(6);
  const after = await Promise.all([23, 29, 150].map((n) => chapter(n).boundingBox()));
  expect(after).toEqual(before);
  for (const n of [100, 118, 150]) {
    const fits = await chapter(n).evaluate((el) => el.scrollWidth <= el.clientWidth);
    expect(fits, `chapter ${n} fits its button`).toBe(true);
  }
  await shoot(page, `operator-picker-${SIZE.width}x${SIZE.height}.png`);
});

test("messages: failed downloads read as errors and wrap; translation details; the projector button's tooltip", async ({ hub }) => {
  const offline = "Could not resolve host: github.com (https://github.com/yt-dlp/yt-dlp/releases/latest/download/yt-dlp_linux_aarch64_with_checksums)";
  const LUTHER = { id: "lut1545", name: "Lutherbibel 1545", abbrev: "", edition: "", copyright: "", bundled: false };
  answerConsoleStart(hub)
    .answer("install_ytdlp", { error: offline })
    .answer("list_translations", { value: [...TRANSLATIONS, LUTHER] })
    .answer("update_translation_info", { value: null });
  const page = await openConsole(hub);

  // The projector button: no tooltip while its menu is open.
  const projector = page.locator("[data-projector-open]");
  await expect(projector).toHaveAttribute("title", /^Projector window/);
  await projector.click();
  await expect(page.getByRole("menu")).toBeVisible();
  await expect(projector).not.toHaveAttribute("title");
  await page.keyboard.press("Escape");
  await expect(page.getByRole("menu")).toHaveCount(0);
  await expect(projector).toHaveAttribute("title", /^Projector window/);

  // Settings: a failed model download is an error, in plain words first.
  await page.getByRole("tab", { name: "Settings" }).click();
  await hub.emit("model-progress", { status: "error", error: "Could not resolve host: huggingface.co" });
  const modelError = page.getByTestId("model-error");
  await expect(modelError).toHaveText("No internet connection: Could not resolve host: huggingface.co");
  const colours = await modelError.evaluate((el) => [getComputedStyle(el).color, getComputedStyle(document.querySelector("[data-testid=model-status]")!).color]);
  expect(colours[0]).not.toBe(colours[1]);

  // The wizard: the row's error wraps inside the dialog and leads with the plain sentence.
  await page.getByRole("button", { name: "Run setup again" }).click();
  const wizard = page.getByRole("dialog", { name: "Set up Kelvara" });
  for (const name of ["Nemotron speech model", "TervinMusic songs and lyrics"]) {
    const box = wizard.getByRole("checkbox", { name });
    if ((await box.getAttribute("data-state")) === "checked") await box.click();
  }
  await wizard.getByRole("button", { name: "Download selected" }).click();
  const note = wizard.locator('[data-row="ytdlp"] [data-testid="setup-note"]');
  await expect(note).toHaveText(`No internet connection: ${offline}`);
  await expect(note).toHaveClass(/text-destructive/);
  const inside = await note.evaluate((el) => {
    const row = el.closest("li")!.getBoundingClientRect();
    const r = el.getBoundingClientRect();
    return r.right <= row.right && el.scrollWidth <= el.clientWidth;
  });
  expect(inside).toBe(true);
  await shoot(page, `operator-wizard-offline-${SIZE.width}x${SIZE.height}.png`);
  await wizard.getByRole("button", { name: "Done" }).click();

  // Translation details: examples look like examples; Cancel closes without saving.
  await page.getByRole("tab", { name: "Bibles" }).click();
  await page.getByRole("button", { name: "Edit LUT1545" }).click();
  const dialog = page.getByRole("dialog", { name: "Translation details" });
  const shortName = dialog.getByRole("textbox", { name: "Short name" });
  await expect(shortName).toHaveAttribute("placeholder", "NLT");
  const looks = await shortName.evaluate((el) => {
    const example = getComputedStyle(el, "::placeholder");
    return { style: example.fontStyle, example: example.color, value: getComputedStyle(el).color };
  });
  expect(looks.style).toBe("italic");
  expect(looks.example).not.toBe(looks.value);
  await shoot(page, `operator-translation-details-${SIZE.width}x${SIZE.height}.png`);
  await dialog.getByRole("button", { name: "Cancel" }).click();
  await expect(dialog).toHaveCount(0);
  expect(hub.callsOf("update_translation_info")).toHaveLength(0);
});
