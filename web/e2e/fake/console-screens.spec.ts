// Pictures of the console in the states an operator judges it by, at the
// console's usual window size, kept in the ring's screenshots folder. Each
// picture first checks the state it shows, so a console that no longer
// reaches that state fails here rather than leaving a misleading picture.
import type { BrowserContext, Page } from "@playwright/test";
import { answerConsoleStart, expect, test, shoot as shootPicture } from "./fixtures";
import type { FakeNative } from "./hub";
import { JOHN_3_16 } from "./slides";

const SIZE = { width: 1280, height: 820 };

const JOHN_3_16_HIT = {
  label: "John 3:16",
  text: JOHN_3_16.body,
  reference: { book: 42, chapter: 3, verse: 16, end_verse: null },
  translation: "King James Version",
};

const LONG_LINE =
  "and when we come to the gospel of john we find that the whole of the story is gathered up into one sentence " +
  "that every child in this room could say by heart and that the oldest saint among us still cannot get to the bottom of";

async function openConsole(hub: FakeNative, context: BrowserContext, lastSlide = false): Promise<Page> {
  if (lastSlide) {
    await context.addInitScript((slide) => {
      localStorage.setItem("kvr-last-slide", JSON.stringify({ slide, at: Date.now() }));
    }, JOHN_3_16);
  }
  const page = await hub.open("console", "index.html", SIZE);
  await expect.poll(() => hub.eventsNamed("output-theme", "console").length).toBe(1);
  return page;
}

async function shoot(page: Page, name: string): Promise<void> {
  await shootPicture(page, `console-${name}-${SIZE.width}x${SIZE.height}.png`);
}

// The keys belong to the page, not to the find box that has the focus at start.
async function focusPage(page: Page): Promise<void> {
  await page.locator("body").click({ position: { x: 5, y: SIZE.height - 20 } });
}

function answerListening(hub: FakeNative): void {
  hub
    .answer("last_session", { value: null })
    .answer("start_listening", { value: "started" })
    .answer("stop_listening", { value: null })
    .answer("lookup_live", {
      handler: (args) => (/john 3 16/i.test(String(args.input)) ? [JOHN_3_16_HIT] : []),
    });
}

test("console picture: idle at start", async ({ hub, context }) => {
  answerConsoleStart(hub);
  const page = await openConsole(hub, context);
  await expect(page.getByTestId("health-badge")).toHaveText("IDLE");
  await expect(page.getByRole("button", { name: "Listen" })).toBeVisible();
  const idle = page.locator(".live-preview .spsub");
  await expect(idle).toHaveText("Nothing on screen");
  // Readable at arm's length, not the projector's idle size shrunk.
  expect(await idle.evaluate((el) => parseFloat(getComputedStyle(el).fontSize))).toBeGreaterThanOrEqual(13);
  await expect(page.getByText("Speech appears here as it is heard.")).toBeVisible();
  await expect(page.getByText("Verses go straight to the screen. Quote matches wait here for a moment first.")).toBeVisible();
  for (const name of ["Blackout", "Logo", "Hold"]) {
    await expect(page.getByRole("button", { name: new RegExp(`^${name}\\b`) })).toHaveAttribute("aria-pressed", "false");
  }
  await shoot(page, "idle");
});

test("console picture: listening, a verse waiting under Hold", async ({ hub, context }) => {
  answerConsoleStart(hub);
  answerListening(hub);
  const page = await openConsole(hub, context);
  await page.getByRole("button", { name: "Listen" }).click();
  await expect(page.getByTestId("health-badge")).toHaveText("LISTENING");
  await hub.emit("stt-health", { lag_s: 0.4, ms: 240, error: null });
  await hub.emit("level", 0.05);
  await focusPage(page);
  await page.keyboard.press("h");
  await expect(page.getByRole("button", { name: "Holding" })).toHaveAttribute("aria-pressed", "true");

  await hub.emit("transcript", { text: "good morning church it is good to be together", ms: 210, seg: 1 });
  await hub.emit("transcript", { text: LONG_LINE, ms: 380, seg: 2 });
  await hub.emit("transcript", { text: "turn with me to John 3 16", ms: 240, seg: 3 });
  await hub.emit("transcript-partial", { text: "for god so loved the world", ms: 190, seg: 4 });

  const detected = page.locator("section").filter({ has: page.getByRole("heading", { name: /^Waiting for you/ }) });
  await expect(detected.getByRole("heading")).toHaveText("Waiting for you · click or press Enter to show");
  await expect(detected.getByText("HOLD", { exact: true })).toBeVisible();
  const item = detected.getByRole("button", { name: /John 3:16/ });
  await expect(item).toHaveAttribute("title", "Show now");
  await expect(item).toContainText("reference");
  await expect(page.getByText(LONG_LINE)).toBeVisible();
  // Waiting means waiting: nothing went to the projector.
  await hub.settle();
  expect(hub.callsOf("show_verse")).toHaveLength(0);
  await expect(page.locator(".live-preview .spsub")).toHaveText("Nothing on screen");
  await shoot(page, "hold-waiting");
});

test("console picture: blackout over a verse", async ({ hub, context }) => {
  answerConsoleStart(hub);
  const page = await openConsole(hub, context, true);
  await expect(page.locator(".live-preview .vtxt")).toHaveText(JOHN_3_16.body);
  await focusPage(page);
  await page.keyboard.press("b");
  await expect(page.getByRole("button", { name: "Blackout" })).toHaveAttribute("aria-pressed", "true");
  await expect(page.getByRole("status")).toHaveText("Blackout · Hold is on: detected verses wait for you.");
  await expect(page.getByRole("button", { name: "Holding" })).toHaveAttribute("aria-pressed", "true");
  await expect(page.locator(".live-preview .vtxt")).toHaveCount(0);
  await expect(page.locator(".live-preview [data-blackout-mark]")).toBeVisible();
  expect(hub.callsOf("show_slide").at(-1)?.args.kind).toBe("blank");
  // Blackout and Hold, both on, look different from each other and from an
  // idle button.
  const looks = await Promise.all(
    [/^Blackout/, /^Holding/, /^Logo/].map((name) =>
      page.getByRole("button", { name }).evaluate((el) => getComputedStyle(el).backgroundColor),
    ),
  );
  expect(new Set(looks).size).toBe(3);
  await shoot(page, "blackout");
});

test("console picture: a verse on screen with the projector window closed", async ({ hub, context }) => {
  answerConsoleStart(hub);
  const page = await openConsole(hub, context, true);
  await expect(page.locator(".live-preview .vtxt")).toHaveText(JOHN_3_16.body);
  await hub.emit("projector-closed");
  await expect(page.locator("[data-projector-open]")).toHaveText("Projector closed");
  await shoot(page, "projector-closed");
});

test("detected verses: a reference's bar is full from the moment it waits", async ({ hub, context }) => {
  answerConsoleStart(hub);
  answerListening(hub);
  const page = await openConsole(hub, context);
  await page.getByRole("button", { name: "Listen" }).click();
  await focusPage(page);
  await page.keyboard.press("h");
  await hub.emit("transcript", { text: "turn with me to John 3 16", ms: 240, seg: 1 });
  const item = page.getByRole("button", { name: /John 3:16/ });
  await expect(item).toHaveAttribute("data-kind", "ref");
  const bar = item.getByTestId("bar");
  // Drawn, not only declared: the fill spans its whole track and can be seen.
  const [fill, track] = await Promise.all([bar.boundingBox(), bar.locator("..").boundingBox()]);
  expect(track!.width).toBeGreaterThan(100);
  expect(fill!.height).toBeGreaterThanOrEqual(2);
  expect(fill!.width).toBeCloseTo(track!.width, 0);
  const colours = await bar.evaluate((el) => [getComputedStyle(el).backgroundColor, getComputedStyle(el.parentElement!).backgroundColor]);
  expect(colours[0]).not.toBe(colours[1]);
});

const PSALM_23 = [
  "The LORD is my shepherd; I shall not want.",
  "He maketh me to lie down in green pastures: he leadeth me beside the still waters.",
  "He restoreth my soul: he leadeth me in the paths of righteousness for his name's sake.",
  "Yea, though I walk through the valley of the shadow of death, I will fear no evil: for thou art with me; thy rod and thy staff they comfort me.",
  "Thou preparest a table before me in the presence of mine enemies: thou anointest my head with oil; my cup runneth over.",
  "Surely goodness and mercy shall follow me all the days of my life: and I will dwell in the house of the LORD for ever.",
];

test("console picture: a full queue under Hold leaves the screen and its controls in view", async ({ hub, context }) => {
  answerConsoleStart(hub);
  answerListening(hub);
  hub.answer("lookup_live", {
    handler: (args) => {
      const m = /psalm 23 (\d)/i.exec(String(args.input));
      if (!m) return [];
      const verse = Number(m[1]);
      return [
        {
          label: `Psalm 23:${verse}`,
          text: PSALM_23[verse - 1].repeat(verse > 3 ? 2 : 1),
          reference: { book: 19, chapter: 23, verse, end_verse: null },
          translation: "King James Version",
        },
      ];
    },
  });
  const page = await openConsole(hub, context);
  await page.getByRole("button", { name: "Listen" }).click();
  await focusPage(page);
  await page.keyboard.press("h");
  for (let v = 1; v <= 6; v++) await hub.emit("transcript", { text: `and psalm 23 ${v} says`, ms: 200, seg: v });
  const items = page.locator("button[title='Show now']");
  await expect(items).toHaveCount(6);
  for (const el of [page.locator(".live-preview"), page.getByRole("button", { name: /^Holding/ }), page.getByRole("banner")]) {
    await expect(el).toBeInViewport({ ratio: 1 });
  }
  // The newest item can be reached inside the list itself.
  await items.last().scrollIntoViewIfNeeded();
  await expect(items.last()).toBeInViewport();
  await expect(page.locator(".live-preview")).toBeInViewport({ ratio: 1 });
  await items.first().scrollIntoViewIfNeeded();
  await shoot(page, "hold-full-queue");
});
