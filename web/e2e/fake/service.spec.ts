// The Service tab against the fake native side: building an order of
// service, running it slide by slide with the keys (also from the
// projector window), the live marker across a reload, the library saved
// after every change, the Songs panel, and pictures of the page.
import type { BrowserContext, Page } from "@playwright/test";
import { pngPicture } from "../shared/media";
import { answerConsoleStart, expect, test, shoot as shootPicture } from "./fixtures";
import type { FakeNative } from "./hub";

const SIZE = { width: 1280, height: 820 };

const GRACE = {
  id: "song-grace",
  title: "Amazing Grace",
  sections: [
    { tag: "V1", text: "Amazing grace how sweet the sound\nThat saved a wretch like me\nI once was lost\nbut now am found\nWas blind but now I see" },
    { tag: "C", text: "My chains are gone\nI've been set free" },
  ],
  order: [],
};
const STILL = {
  id: "song-still",
  title: "Be Still My Soul",
  sections: [{ tag: "V1", text: "Be still, my soul\nthe Lord is on thy side" }],
  order: [],
};

const psalm = (v: number) => ({
  label: `Psalm 23:${v}`,
  text: `Psalm twenty-three verse ${v}`,
  reference: { book: 19, chapter: 23, verse: v, end_verse: null },
  translation: "King James Version",
});

// The console's library lives in the test: loads answer what was saved last.
function answerService(hub: FakeNative, initial: object): { saved: () => Record<string, unknown>[] } {
  let text = JSON.stringify(initial);
  const saves: Record<string, unknown>[] = [];
  answerConsoleStart(hub)
    .answer("load_library", { handler: () => text })
    .answer("save_library", {
      handler: (args) => {
        text = String(args.json);
        saves.push(JSON.parse(text) as Record<string, unknown>);
        return null;
      },
    })
    .answer("bible_structure", { value: [{ name: "Psalms", chapters: Array.from({ length: 150 }, (_, i) => (i === 22 ? 6 : 10)) }] })
    .answer("lookup", {
      handler: (args) =>
        /^psalm 23$/i.test(String(args.input).trim())
          ? [{ label: "Psalm 23", text: "", reference: { book: 19, chapter: 23, verse: null, end_verse: null }, translation: "KJV" }]
          : [],
    })
    .answer("verse_at", { handler: (args) => ((args.verse as number) <= 6 ? psalm(args.verse as number) : null) })
    .answer("show_verse", {
      handler: (args, { hub: h }) => {
        const hit = args.hit as { label: string; text: string; translation: string };
        const slide = { kind: "verse", title: hit.label, body: hit.text, sub: hit.translation };
        void h.emit("slide", slide);
        return slide;
      },
    })
    .answer("set_live_context", { value: null })
    .answer("last_session", { value: null })
    .answer("start_listening", { value: "started" })
    .answer("stop_listening", { value: null });
  return { saved: () => saves };
}

async function openService(hub: FakeNative, context: BrowserContext): Promise<Page> {
  // One verse per slide, so each verse of a reading is one step.
  await context.addInitScript(() => localStorage.setItem("kvr-verses-per-slide", "1"));
  const page = await hub.open("console", "index.html", SIZE);
  await expect.poll(() => hub.callsOf("load_library").length).toBeGreaterThan(0);
  await page.getByRole("tab", { name: "Service" }).click();
  return page;
}

async function shoot(page: Page, name: string): Promise<void> {
  await shootPicture(page, `service-${name}-${SIZE.width}x${SIZE.height}.png`);
}

// What went to the projector, in order: verse slides by label, other slides by kind and body.
function shown(hub: FakeNative): string[] {
  return hub.calls
    .filter((c) => c.cmd === "show_slide" || c.cmd === "show_verse")
    .map((c) =>
      c.cmd === "show_verse" ? (c.args.hit as { label: string }).label : `${String(c.args.kind)}:${String(c.args.body).split("\n")[0]}`,
    );
}

const rows = (page: Page) => page.getByRole("list", { name: "Items of the service" }).getByRole("listitem");

async function pressOnPage(page: Page, key: string) {
  // Keys belong to the page, not to a field that kept the focus.
  await page.locator("body").click({ position: { x: 640, y: SIZE.height - 8 } });
  await page.keyboard.press(key);
}

test("build a service of five kinds, run it with → and Page Down, keep the live marker across a reload", async ({ hub, context }) => {
  const lib = answerService(hub, { version: 1, songs: [GRACE, STILL], agendas: [], currentAgendaId: null });
  const page = await openService(hub, context);
  await expect(page.getByRole("heading", { name: "No service open" })).toBeVisible();
  await page.getByRole("button", { name: "New service" }).click();
  await expect(page.getByLabel("Service name")).toHaveValue(/^Sunday service \d{4}-\d{2}-\d{2}$/);

  // A song from the Songs panel, a reading, a text, a sermon and the logo.
  const grace = page.getByRole("list", { name: "Song list" }).getByRole("listitem").filter({ hasText: "Amazing Grace" });
  await grace.getByRole("button", { name: "Add" }).click();
  await page.getByRole("button", { name: "Reading", exact: true }).click();
  await page.getByLabel("Reference").fill("Psalm 23");
  await expect(page.getByLabel("Title")).toHaveValue("Psalm 23");
  await page.getByRole("button", { name: "Text", exact: true }).click();
  await page.getByLabel("Text of the slides").fill("Welcome\n\nCoffee after the service");
  await page.getByRole("button", { name: "Sermon", exact: true }).click();
  await page.getByRole("button", { name: "Logo", exact: true }).click();
  await expect(rows(page)).toHaveText([/Amazing Grace/, /Psalm 23/, /Announcements/, /Sermon/, /Logo/]);

  // The reading's slides: six verse calls and a seventh that answers nothing.
  await rows(page).nth(1).click();
  await expect(page.getByRole("region", { name: "Slides" }).getByRole("button")).toHaveCount(6);

  // Saved after the changes: the whole document, its keys in their order.
  await expect.poll(() => lib.saved().length).toBeGreaterThan(0);
  await expect
    .poll(() => {
      const last = lib.saved().at(-1)!;
      return (last.agendas as { items: unknown[] }[])[0]?.items.length;
    })
    .toBe(5);
  expect(Object.keys(lib.saved().at(-1)!)).toEqual(["version", "songs", "agendas", "currentAgendaId"]);

  // Nothing selected: the first press makes slide 0 of the first item live.
  await rows(page).nth(0).click();
  const keys = ["ArrowRight", "PageDown", "ArrowRight", "PageDown", "ArrowRight", "PageDown", "ArrowRight", "PageDown", "ArrowRight", "PageDown", "ArrowRight", "PageDown", "ArrowRight"];
  await pressOnPage(page, "PageDown");
  for (const key of keys) await page.keyboard.press(key);
  await expect(rows(page).nth(4)).toContainText("LIVE");
  await expect(page.locator("[data-next-label]")).toHaveText("End of service");
  // Every slide of every item once, in order; the sermon has none: the step
  // rested on it (listening started) and the next one moved on.
  expect(shown(hub)).toEqual([
    "text:Amazing grace how sweet the sound",
    "text:but now am found",
    "text:My chains are gone",
    "Psalm 23:1",
    "Psalm 23:2",
    "Psalm 23:3",
    "Psalm 23:4",
    "Psalm 23:5",
    "Psalm 23:6",
    "text:Welcome",
    "text:Coffee after the service",
    "logo:",
  ]);
  expect(hub.callsOf("start_listening")).toHaveLength(1);

  // ← goes back slide by slide, resting on the sermon again.
  await page.keyboard.press("ArrowLeft");
  await expect(rows(page).nth(3)).toContainText("LIVE");
  await page.keyboard.press("PageUp");
  await expect.poll(() => shown(hub).at(-1)).toBe("text:Coffee after the service");
  await expect(page.locator("[data-next-label]")).toHaveText("Logo");

  await page.reload();
  await page.getByRole("tab", { name: "Service" }).click();
  await expect(rows(page).nth(2)).toContainText("LIVE");
  const before = shown(hub).length;
  // The marker is only a marker: nothing was shown by the reload, and the
  // next step goes on from it.
  await pressOnPage(page, "ArrowRight");
  await expect(rows(page).nth(3)).toContainText("LIVE");
  await page.keyboard.press("ArrowRight");
  await expect(rows(page).nth(4)).toContainText("LIVE");
  await expect.poll(() => shown(hub).length).toBe(before + 1);
  expect(shown(hub).at(-1)).toBe("logo:");
});

test("keys from the projector window step the service; a double-click in Songs goes live once its slides are known", async ({ hub, context }) => {
  answerService(hub, {
    version: 1,
    songs: [GRACE, STILL],
    agendas: [{ id: "svc", name: "Evening", date: "2026-12-13", items: [{ id: "t1", kind: "text", title: "Hello", body: "One\n\nTwo" }] }],
    currentAgendaId: "svc",
  });
  const page = await openService(hub, context);
  const output = await hub.open("output", "output.html", { width: 640, height: 360 });
  // The page hands keys on from when it has said it is ready.
  await expect.poll(() => hub.eventsNamed("output-ready", "output").length).toBe(1);
  await expect(rows(page)).toHaveCount(1);
  await output.bringToFront();
  await output.keyboard.press("ArrowRight");
  await expect.poll(() => shown(hub)).toEqual(["text:One"]);
  await output.keyboard.press("PageDown");
  await expect.poll(() => shown(hub)).toEqual(["text:One", "text:Two"]);
  await expect(output.getByText("Two")).toBeVisible();

  await page.bringToFront();
  await rows(page).nth(0).click();
  await page.getByRole("list", { name: "Song list" }).getByText("Be Still My Soul").dblclick();
  await expect(rows(page)).toHaveText([/Hello/, /Be Still My Soul.*LIVE/]);
  await expect.poll(() => shown(hub)).toEqual(["text:One", "text:Two", "text:Be still, my soul"]);
});

test("the Songs panel: write a song, find it, add it; pictures of the page", async ({ hub, context }) => {
  const lib = answerService(hub, {
    version: 1,
    songs: [GRACE],
    agendas: [
      {
        id: "svc",
        name: "Sunday service 2026-12-13",
        date: "2026-12-13",
        items: [
          { id: "i1", kind: "song", title: "Amazing Grace", songId: "song-grace" },
          { id: "i2", kind: "scripture", title: "Psalm 23", reference: "Psalm 23" },
          { id: "i3", kind: "text", title: "Announcements", body: "Coffee after the service\n\nChoir practice on Thursday" },
          { id: "i4", kind: "sermon", title: "Sermon" },
          { id: "i5", kind: "logo", title: "Logo" },
        ],
      },
    ],
    currentAgendaId: "svc",
  });
  const page = await openService(hub, context);
  await expect(page.getByRole("heading", { name: "Songs · 1" })).toBeVisible();
  await page.getByRole("button", { name: "New", exact: true }).click();
  const editor = page.getByLabel("Song text");
  await expect(editor).toHaveValue("Song title\n\n[Verse 1]\n\n[Chorus]\n");
  await page.getByRole("button", { name: "Save song" }).click();
  await expect(page.getByText("A song needs at least one section of lyrics.")).toBeVisible();
  await editor.fill("How Great Thou Art\n\n[Verse 1]\nO Lord my God\n\n[Chorus]\nThen sings my soul");
  await page.getByRole("button", { name: "Save song" }).click();
  await expect(page.getByRole("heading", { name: "Songs · 2" })).toBeVisible();
  await page.getByPlaceholder("Search title or lyrics").fill("sings my");
  await expect(page.getByRole("list", { name: "Song list" }).getByRole("listitem")).toHaveText([/How Great Thou Art/]);
  await expect
    .poll(() => (lib.saved().at(-1)?.songs as { title: string }[] | undefined)?.map((s) => s.title))
    .toEqual(["Amazing Grace", "How Great Thou Art"]);

  await rows(page).nth(1).click();
  await expect(page.getByRole("region", { name: "Slides" }).getByRole("button")).toHaveCount(6);
  await rows(page).nth(1).dblclick();
  await pressOnPage(page, "ArrowRight");
  await expect(rows(page).nth(1)).toContainText("LIVE");
  await page.getByPlaceholder("Search title or lyrics").fill("");
  await shoot(page, "reading-live");

  await rows(page).nth(0).click();
  await page.getByRole("button", { name: "Edit lyrics", exact: true }).first().click();
  await expect(page.getByLabel("Song text")).toHaveValue(/^Amazing Grace\n\n\[Verse 1\]\nAmazing grace/);
  await shoot(page, "song-editor");
});

test("an item's own background is picked in the Look page's picker and shown while the item is live", async ({ hub, context, servers }) => {
  const picture = pngPicture(servers.mediaDir);
  const lib = answerService(hub, { version: 1, songs: [], agendas: [], currentAgendaId: null });
  hub.answer("list_user_backgrounds", {
    value: [{ id: "u1", kind: "image", title: "Harvest field", file: "user-1.png", path: picture }],
  });
  const out = await hub.open("output", "output.html", { width: 640, height: 360 });
  const page = await openService(hub, context);
  await page.getByRole("button", { name: "New service" }).click();
  await page.getByRole("button", { name: "Text", exact: true }).click();
  await page.getByLabel("Text of the slides").fill("Harvest supper at six");
  await rows(page).nth(0).click();

  await page.getByRole("button", { name: "Background: the Look page's (default)" }).click();
  const dialog = page.getByRole("dialog", { name: "Background for this item" });
  await dialog.getByRole("tab", { name: /My photos/ }).click();
  await dialog.getByRole("button", { name: "Harvest field" }).click();
  await page.keyboard.press("Escape");
  await expect(dialog).toHaveCount(0);
  await expect(page.getByRole("button", { name: "Background: Harvest field" })).toBeVisible();
  // The item keeps it in the library; the Look page's own look is untouched.
  await expect
    .poll(() => JSON.stringify(lib.saved().at(-1)?.agendas ?? ""))
    .toContain('"title":"Harvest field"');
  expect(await page.evaluate(() => localStorage.getItem("tolvi-output-theme") ?? "")).not.toContain("Harvest");

  // Live, the projector draws the picture behind the item's slide.
  const onProjector = () => out.evaluate((name) => document.documentElement.outerHTML.includes(name), encodeURIComponent(picture));
  expect(await onProjector()).toBe(false);
  await rows(page).nth(0).dblclick();
  await expect(out.getByText("Harvest supper at six")).toBeVisible();
  await expect.poll(onProjector).toBe(true);
});
