// The console page in Chromium against the fake native side: its start-up
// traffic, the projector kept in step, the projector menu, the keyboard,
// the header's level meter and a picture of the whole window.
import type { BrowserContext, Page } from "@playwright/test";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { answerConsoleStart, expect, OUT, test } from "./fixtures";
import type { FakeNative } from "./hub";
import { JOHN_3_16, type SlideMsg } from "./slides";

const CONSOLE_EVENTS = [
  "transcript",
  "transcript-partial",
  "stt-health",
  "stt-alive",
  "level",
  "model-progress",
  "model-ready",
  "listen-status",
  "idle-stop",
  "session-dir",
  "projector-key",
  "projector-closed",
  "output-ready",
  "media-progress",
  "media-done",
];

const HOUR = 3_600_000;
const RESTORED = "Restored the slide that was on screen before the restart.";
const LIVE_HINT =
  "Speak a reference and it shows at once. Say \u201cnext verse\u201d to advance. B blackout · L logo · H hold.";

// Local storage as the console finds it at its first start in this test;
// a reload keeps what the page itself stored since.
async function seedStorage(context: BrowserContext, values: Record<string, string>): Promise<void> {
  await context.addInitScript((seed) => {
    if (sessionStorage.getItem("kvr-e2e-seeded")) return;
    sessionStorage.setItem("kvr-e2e-seeded", "1");
    for (const [k, v] of Object.entries(seed)) localStorage.setItem(k, v);
  }, values);
}

async function openConsole(hub: FakeNative, viewport = { width: 1280, height: 820 }): Promise<Page> {
  const page = await hub.open("console", "index.html", viewport);
  // Started: every subscription answered and the first look sent.
  await expect.poll(() => hub.listenersOf("console").length).toBe(CONSOLE_EVENTS.length);
  await expect.poll(() => hub.eventsNamed("output-theme", "console").length).toBe(1);
  return page;
}

const logLines = (hub: FakeNative) => hub.callsOf("log_event").map((c) => c.args);
const stored = (page: Page, key: string) => page.evaluate((k) => localStorage.getItem(k), key);

test("start-up: asks in its order, hears every event, sends the look, shows the frame", async ({ hub }) => {
  answerConsoleStart(hub);
  const page = await openConsole(hub);
  await expect.poll(() => hub.callsOf("load_library").length).toBe(1);
  // Up to the library's load: what follows it (the load's own save, 400 ms
  // later) may or may not have come by the time this looks.
  const loadedAt = hub.callsOf("load_library")[0].seq;
  const asked = hub.calls
    .filter((c) => c.label === "console" && !c.cmd.startsWith("plugin:") && c.cmd !== "log_event" && c.seq <= loadedAt)
    .map((c) => c.cmd);
  expect(asked).toEqual([
    "speech_engines",
    "has_deepgram_key",
    "llm_settings",
    "list_audio_inputs",
    "list_translations",
    "list_media",
    "media_folders",
    "load_library",
  ]);
  // The subscriptions go out before the lists are asked for.
  const firstList = hub.callsOf("list_audio_inputs")[0].seq;
  const listens = hub.callsOf("plugin:event|listen", "console");
  expect(listens.map((c) => c.args.event).sort()).toEqual([...CONSOLE_EVENTS].sort());
  for (const l of listens) expect(l.seq).toBeLessThan(firstList);
  // Nothing stored: the default look goes out once.
  expect(hub.eventsNamed("output-theme", "console")[0].payload).toMatchObject({ bgKind: "gradient", textScale: 1 });

  await expect(page.getByRole("banner")).toContainText("Kelvara");
  await expect(page.getByRole("banner")).toContainText("Brennick");
  await expect(page.getByRole("tab")).toHaveText(["Live", "Service", "Media", "Look", "Bibles", "Settings"]);
  await expect(page.getByRole("status")).toHaveText(LIVE_HINT);
  await expect(page.locator(".live-preview .spsub")).toHaveText("Nothing on screen");
  await expect(page.locator(".live-preview")).toContainText("LIVE");
  await page.getByRole("tab", { name: "Service" }).click();
  await expect(page.getByRole("status")).toHaveText(
    "Build the order of service, then run it: → or Page Down moves through every slide.",
  );
  // A fresh library has no service open yet.
  await expect(page.getByRole("main")).toContainText("No service open");
  await page.getByRole("tab", { name: "Media" }).click();
  await expect(page.getByRole("main")).toContainText("Add from this computer");
  await page.getByRole("tab", { name: "Look" }).click();
  await expect(page.getByRole("main")).toContainText("Projector preview");
});

test("a slide from before a restart comes back; the projector's ready gets the look, then the slide", async ({
  hub,
  context,
}) => {
  answerConsoleStart(hub);
  const at = Date.now() - (2 * HOUR + 59 * 60_000);
  await seedStorage(context, { "kvr-last-slide": JSON.stringify({ slide: JOHN_3_16, at }) });
  const page = await openConsole(hub);
  await expect(page.getByRole("status")).toHaveText(RESTORED);
  await expect(page.locator(".live-preview .vtxt")).toHaveText(JOHN_3_16.body);
  expect(hub.callsOf("show_slide").map((c) => c.args)).toEqual([JOHN_3_16]);
  // Put back, not shown anew: the time it first went up stays.
  expect(JSON.parse((await stored(page, "kvr-last-slide"))!)).toEqual({ slide: JOHN_3_16, at });

  const output = await hub.open("output", "output.html", { width: 960, height: 540 });
  await expect.poll(() => hub.callsOf("show_slide").length).toBe(2);
  await expect(output.locator(".vtxt")).toHaveText(JOHN_3_16.body);
  const ready = hub.eventsNamed("output-ready", "output")[0];
  const look = hub.eventsNamed("output-theme", "console").filter((e) => e.at > ready.at);
  const resend = hub.callsOf("show_slide")[1];
  expect(look).toHaveLength(1);
  expect(look[0].at).toBeLessThan(resend.at);
  expect(resend.args).toEqual(JOHN_3_16);
});

test("a slide stored three hours and a second ago stays down", async ({ hub, context }) => {
  answerConsoleStart(hub);
  await seedStorage(context, {
    "kvr-last-slide": JSON.stringify({ slide: JOHN_3_16, at: Date.now() - (3 * HOUR + 1000) }),
  });
  const page = await openConsole(hub);
  await expect.poll(() => hub.callsOf("load_library").length).toBe(1);
  await hub.settle();
  expect(hub.callsOf("show_slide")).toHaveLength(0);
  await expect(page.locator(".live-preview .spsub")).toHaveText("Nothing on screen");
  await expect(page.getByRole("status")).toHaveText(LIVE_HINT);
});

test("closing the projector shows it in the header; the menu opens it again", async ({ hub }) => {
  answerConsoleStart(hub);
  const page = await openConsole(hub);
  const button = page.locator("[data-projector-open]");
  await expect(button).toHaveText("Projector");
  await expect(button).toHaveAttribute("title", "Projector window: find it, reload it, or choose its display (P brings it to the front)");

  await hub.emit("projector-closed");
  await expect(button).toHaveText("Projector closed");
  await expect(button).toHaveAttribute("title", "The projector window is closed");
  expect(logLines(hub)).toContainEqual({ level: "info", message: "projector window closed" });

  await button.click();
  const menu = page.getByRole("menu");
  await expect(menu.getByRole("menuitem")).toHaveText([
    "Open the projectorP",
    "Reload (if it looks stuck)",
    "Which display is which? (numbers for 4 s, never over a filled projector)",
    "Bring back as a window on the main screen",
  ]);
  await menu.getByRole("menuitem", { name: "Open the projector" }).click();
  await expect.poll(() => hub.callsOf("projector_show").length).toBe(1);

  await hub.emit("output-ready");
  await expect(button).toHaveText("Projector");
});

test("projector menu: displays as listed, fill, bring back, and a failure as a toast", async ({ hub }) => {
  answerConsoleStart(hub);
  hub.answer("list_displays", {
    value: [
      { index: 0, name: "eDP-1", width: 1920, height: 1200, primary: true, projector: false },
      { index: 1, name: "HDMI-1", width: 1280, height: 720, primary: false, projector: true },
    ],
  });
  const page = await openConsole(hub);
  const button = page.locator("[data-projector-open]");
  await button.click();
  const menu = page.getByRole("menu");
  await expect(menu.getByRole("menuitem")).toHaveText([
    "Bring to frontP",
    "Reload (if it looks stuck)",
    "Close",
    "1. eDP-1 · 1920×1200 · main screen",
    "2. HDMI-1 · 1280×720projector here",
    "Which display is which? (numbers for 4 s, never over a filled projector)",
    "Bring back as a window on the main screen",
  ]);
  await menu.getByRole("menuitem", { name: "2. HDMI-1" }).click();
  await expect.poll(() => hub.callsOf("projector_to_display").map((c) => c.args)).toEqual([
    { index: 1, name: "HDMI-1", fill: true },
  ]);

  await button.click();
  await page.getByRole("menuitem", { name: "Bring back as a window on the main screen" }).click();
  await expect.poll(() => hub.callsOf("projector_to_display").map((c) => c.args)).toEqual([
    { index: 1, name: "HDMI-1", fill: true },
    { index: 0, name: "eDP-1", fill: false },
  ]);

  hub.answerOnce("projector_reopen", { error: "The projector window could not be made." });
  await button.click();
  await page.getByRole("menuitem", { name: "Reload (if it looks stuck)" }).click();
  await expect(page.getByText("The projector window could not be made.")).toBeVisible();
  await expect.poll(() => logLines(hub)).toContainEqual({ level: "error", message: "The projector window could not be made." });
});

test("projector menu without displays: bringing back does nothing", async ({ hub }) => {
  answerConsoleStart(hub);
  hub.answer("list_displays", { error: "no display" });
  const page = await openConsole(hub);
  await page.locator("[data-projector-open]").click();
  await page.getByRole("menuitem", { name: "Bring back as a window on the main screen" }).click();
  await hub.settle();
  expect(hub.callsOf("list_displays")).toHaveLength(1);
  expect(hub.callsOf("projector_to_display")).toHaveLength(0);
});

// Elements that take keys themselves, put into the page for the test.
const FIELDS: [string, string][] = [
  ["a text field", "<input id='f'>"],
  ["a text box", "<textarea id='f'></textarea>"],
  ["a selection list", "<select id='f'><option>one</option><option>two</option></select>"],
  ["an editable block", "<div id='f' contenteditable='true' tabindex='0'>notes</div>"],
];

test("keys: P brings the projector forward, not while typing or with Ctrl, Alt or Meta", async ({ hub }) => {
  answerConsoleStart(hub);
  const page = await openConsole(hub);
  const shows = () => hub.callsOf("projector_show").length;

  await page.locator("body").click({ position: { x: 5, y: 300 } });
  await page.keyboard.press("p");
  await expect.poll(shows).toBe(1);
  await page.keyboard.press("Shift+P");
  await expect.poll(shows).toBe(2);

  for (const press of ["Control+p", "Alt+p", "Meta+p"]) await page.keyboard.press(press);
  for (const [name, html] of FIELDS) {
    await page.evaluate((h) => {
      document.getElementById("f")?.remove();
      document.body.insertAdjacentHTML("beforeend", h);
    }, html);
    await page.locator("#f").focus();
    await page.keyboard.press("p");
    await hub.settle();
    expect(shows(), name).toBe(2);
  }
  // What was typed stays the field's own.
  await page.evaluate(() => document.getElementById("f")?.remove());
  await page.evaluate(() => document.body.insertAdjacentHTML("beforeend", "<input id='f'>"));
  await page.locator("#f").pressSequentially("php");
  await expect(page.locator("#f")).toHaveValue("php");

  // A tab button that was just clicked does not swallow the keys.
  await page.getByRole("tab", { name: "Live" }).click();
  await page.keyboard.press("p");
  await expect.poll(shows).toBe(3);

  // A key from the projector window works as if pressed here.
  await hub.emit("projector-key", "P");
  await expect.poll(shows).toBe(4);

  hub.answerOnce("projector_show", { error: "The projector window is gone." });
  await page.locator("body").click({ position: { x: 5, y: 300 } });
  await page.keyboard.press("p");
  await expect(page.getByText("The projector window is gone.")).toBeVisible();
});

test("level meter: 0.05 shows 45 %, a change under 3 points is not drawn, 0.2 shows 100 %", async ({ hub }) => {
  answerConsoleStart(hub);
  const page = await openConsole(hub);
  const bar = page.locator('[title="Input level"] > div');
  const width = () => bar.evaluate((el) => (el as HTMLElement).style.width);
  for (const [payload, shown] of [
    [0.05, "45%"],
    [0.0522, "45%"],
    [0.2, "100%"],
  ] as const) {
    await hub.emit("level", payload);
    await expect.poll(width).toBe(shown);
  }
});

test("status line and log: listen-status and idle-stop", async ({ hub }) => {
  answerConsoleStart(hub);
  const page = await openConsole(hub);
  await hub.emit("listen-status", "Quiet: Deepgram paused (not billed). It resumes when someone speaks.");
  await expect(page.getByRole("status")).toHaveText("Quiet: Deepgram paused (not billed). It resumes when someone speaks.");
  await hub.emit("idle-stop", "No one has spoken for 5 minutes.");
  await expect.poll(() => logLines(hub)).toEqual(
    expect.arrayContaining([
      { level: "info", message: "listen: Quiet: Deepgram paused (not billed). It resumes when someone speaks." },
      { level: "info", message: "listen: idle stop: No one has spoken for 5 minutes." },
    ]),
  );
  // Written once, though both the console and its listening session hear it.
  await hub.settle();
  expect(logLines(hub).filter((l) => String(l.message).startsWith("listen: idle stop:"))).toHaveLength(1);
});

test("text size buttons step the look by a tenth and send it", async ({ hub, context }) => {
  answerConsoleStart(hub);
  await seedStorage(context, { "tolvi-output-theme": JSON.stringify({ textScale: 2.1, font: "sans" }) });
  const page = await openConsole(hub);
  const percent = page.locator("[data-text-scale]");
  await expect(percent).toHaveText("210%");
  await page.getByRole("button", { name: "Bigger text" }).click();
  await expect(percent).toHaveText("220%");
  await page.getByRole("button", { name: "Bigger text" }).click();
  await expect(percent).toHaveText("220%");
  await page.getByRole("button", { name: "Smaller text" }).click();
  await expect(percent).toHaveText("210%");
  await hub.settle();
  const sent = hub.eventsNamed("output-theme", "console").map((e) => (e.payload as { textScale: number }).textScale);
  // 2.2 again is the same look: it is not sent twice.
  expect(sent).toEqual([2.1, 2.2, 2.1]);
  expect(JSON.parse((await stored(page, "tolvi-output-theme"))!)).toMatchObject({ textScale: 2.1, font: "sans" });
});

const WIZARD: { name: string; library: { value?: string; error?: string }; open: boolean; done: string | null }[] = [
  { name: "an empty library opens the wizard", library: { value: "" }, open: true, done: null },
  {
    name: "a library with songs marks the set-up done",
    library: { value: JSON.stringify({ version: 1, songs: [{ id: "s1", title: "Amazing Grace" }], agendas: [] }) },
    open: false,
    done: "1",
  },
  { name: "a library that cannot be loaded opens nothing", library: { error: "permission denied" }, open: false, done: null },
];

test.describe("first start", () => {
  test.use({ setupDone: false });
  for (const c of WIZARD) {
    test(`first start: ${c.name}`, async ({ hub }) => {
      answerConsoleStart(hub);
      hub.answer("load_library", c.library);
      const page = await openConsole(hub);
      await expect.poll(() => hub.callsOf("load_library").filter((x) => x.answeredAt).length).toBe(1);
      await expect(page.getByRole("dialog", { name: "Set up Kelvara" })).toHaveCount(c.open ? 1 : 0);
      await expect.poll(() => stored(page, "kvr-setup-done")).toBe(c.done);
      if (c.library.error) {
        await expect(page.getByRole("status")).toHaveText(`Could not load the song library: ${c.library.error}`);
      }
    });
  }
});

test("screenshot of the console at 1280x820", async ({ hub, context }) => {
  answerConsoleStart(hub);
  await seedStorage(context, { "kvr-last-slide": JSON.stringify({ slide: JOHN_3_16 satisfies SlideMsg, at: Date.now() }) });
  const page = await openConsole(hub);
  await expect(page.locator(".live-preview .vtxt")).toBeVisible();
  await hub.emit("level", 0.04);
  await page.evaluate(() => document.fonts.ready.then(() => undefined));
  const dir = join(OUT, "screenshots");
  mkdirSync(dir, { recursive: true });
  const path = join(dir, "console-live-1280x820.png");
  await page.screenshot({ path, animations: "disabled" });
  test.info().annotations.push({ type: "screenshot", description: path });
});

const BLACKOUT = "Blackout · Hold is on: detected verses wait for you.";
const LOGO = "Logo · Hold is on: detected verses wait for you.";
const BACK = "Back on screen. AI can change the screen again.";

// The slide kinds and statuses that each step of a key run leaves.
async function expectScreen(hub: FakeNative, page: Page, kind: string, status: string): Promise<void> {
  await expect.poll(() => hub.callsOf("show_slide").at(-1)?.args.kind).toBe(kind);
  await expect(page.getByRole("status")).toHaveText(status);
}

test("keys run the screen: blackout and logo on and off, Escape never takes the logo down", async ({ hub, context }) => {
  answerConsoleStart(hub);
  await seedStorage(context, { "kvr-last-slide": JSON.stringify({ slide: JOHN_3_16, at: Date.now() }) });
  const page = await openConsole(hub);
  await expect(page.getByRole("status")).toHaveText(RESTORED);
  const blackout = page.getByRole("button", { name: "Blackout" });
  const logo = page.getByRole("button", { name: "Logo" });
  // The find box has the focus at start: its keys are its own.
  await expect(page.getByPlaceholder("john 3 16 · psalm 91 1-2")).toBeFocused();
  await page.keyboard.press("b");
  await expect(page.getByPlaceholder("john 3 16 · psalm 91 1-2")).toHaveValue("b");
  await page.getByPlaceholder("john 3 16 · psalm 91 1-2").fill("");

  await page.locator("body").click({ position: { x: 5, y: 700 } });
  const shows = () => hub.callsOf("show_slide").length;
  const before = shows();
  for (const press of ["Control+b", "Alt+l", "Meta+b"]) await page.keyboard.press(press);
  await hub.settle();
  expect(shows()).toBe(before);

  await page.keyboard.press("b");
  await expectScreen(hub, page, "blank", BLACKOUT);
  await expect(blackout).toHaveAttribute("aria-pressed", "true");
  await page.keyboard.press("B");
  await expectScreen(hub, page, "verse", BACK);
  await expect(blackout).toHaveAttribute("aria-pressed", "false");

  await page.keyboard.press("Escape");
  await expectScreen(hub, page, "logo", LOGO);
  await expect(logo).toHaveAttribute("aria-pressed", "true");
  const withLogo = shows();
  await page.keyboard.press("Escape");
  await hub.settle();
  expect(shows()).toBe(withLogo);
  await page.keyboard.press("l");
  await expectScreen(hub, page, "verse", BACK);
  await expect(page.locator(".live-preview .vtxt")).toHaveText(JOHN_3_16.body);
});

test("the projector's key b toggles blackout exactly as in the console", async ({ hub, context }) => {
  answerConsoleStart(hub);
  await seedStorage(context, { "kvr-last-slide": JSON.stringify({ slide: JOHN_3_16, at: Date.now() }) });
  const page = await openConsole(hub);
  const output = await hub.open("output", "output.html", { width: 960, height: 540 });
  await expect(output.locator(".vtxt")).toHaveText(JOHN_3_16.body);

  await output.keyboard.press("b");
  await expectScreen(hub, page, "blank", BLACKOUT);
  await expect(output.locator(".vtxt")).toHaveCount(0);
  await expect(page.getByRole("button", { name: "Blackout" })).toHaveAttribute("aria-pressed", "true");
  await output.keyboard.press("b");
  await expectScreen(hub, page, "verse", BACK);
  await expect(output.locator(".vtxt")).toHaveText(JOHN_3_16.body);
  // Ctrl+B in the projector never reaches the console.
  const n = hub.callsOf("show_slide").length;
  await output.keyboard.press("Control+b");
  await hub.settle();
  expect(hub.callsOf("show_slide")).toHaveLength(n);
});

test("H switches Hold with its status; the Hold button follows", async ({ hub }) => {
  answerConsoleStart(hub);
  const page = await openConsole(hub);
  await page.locator("body").click({ position: { x: 5, y: 700 } });
  await page.keyboard.press("h");
  await expect(page.getByRole("status")).toHaveText("Hold is on: detected verses wait for you.");
  await expect(page.getByRole("button", { name: "Holding" })).toHaveAttribute("aria-pressed", "true");
  await hub.emit("projector-key", "H");
  await expect(page.getByRole("status")).toHaveText("Hold off: verses show as they are heard.");
  const hold = page.getByRole("button", { name: /^Hold/ });
  await expect(hold).toHaveText(/^Hold(?!ing)/);
  await expect(hold).toHaveAttribute("aria-pressed", "false");
});

const JOHN_3_16_HIT = {
  label: "John 3:16",
  text: JOHN_3_16.body,
  reference: { book: 42, chapter: 3, verse: 16, end_verse: null },
  translation: "King James Version",
};

test("Listen, a spoken reference on the projector, health badge and Stop", async ({ hub }) => {
  answerConsoleStart(hub);
  hub
    .answer("last_session", { value: null })
    .answer("start_listening", { value: "started" })
    .answer("stop_listening", { value: null })
    .answer("lookup_live", {
      handler: (args) => (/john 3 16/i.test(String(args.input)) ? [JOHN_3_16_HIT] : []),
    })
    .answer("show_verse", {
      handler: (args, { hub: h }) => {
        const hit = args.hit as typeof JOHN_3_16_HIT;
        const slide = { kind: "verse", title: hit.label, body: hit.text, sub: "KJV" };
        void h.emit("slide", slide);
        return slide;
      },
    });
  const page = await openConsole(hub);
  const output = await hub.open("output", "output.html", { width: 960, height: 540 });
  const listen = page.getByRole("button", { name: "Listen" });
  await expect(page.getByTestId("health-badge")).toHaveText("IDLE");
  await listen.click();
  const stop = page.getByRole("button", { name: "Stop" });
  await expect(stop).toBeVisible();
  await expect(page.getByTestId("health-badge")).toHaveText("LISTENING");
  expect(hub.callsOf("start_listening")[0].args).toMatchObject({ model: "base.en", device: null, continueSession: null });

  await hub.emit("stt-health", { lag_s: 4.2, ms: 300, error: null });
  await expect(page.getByTestId("health-badge")).toHaveText("BEHIND 4 s");
  await hub.emit("transcript", { text: "turn with me to John 3 16", ms: 240, seg: 1 });
  await expect(output.locator(".vtxt")).toHaveText(JOHN_3_16.body);
  await expect(page.locator(".live-preview .vtxt")).toHaveText(JOHN_3_16.body);
  // What went up is remembered for a restart.
  await expect
    .poll(async () => (JSON.parse((await stored(page, "kvr-last-slide")) ?? "{}") as { slide?: SlideMsg }).slide?.title)
    .toBe("John 3:16");

  await stop.click();
  await expect(listen).toBeVisible();
  await expect.poll(() => hub.callsOf("stop_listening").length).toBe(1);
});
