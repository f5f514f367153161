// The Sermon notes section of the Live tab against the fake native side:
// notes taken from what is heard and shown, the summary slide on the
// projector, copying, the live AI summary, and the session texts written
// when listening stops.
import type { Page } from "@playwright/test";
import { answerConsoleStart, expect, test, shoot as shootPicture } from "./fixtures";
import type { FakeNative } from "./hub";
import { JOHN_3_16 } from "./slides";

const SIZE = { width: 1280, height: 820 };
const FOLDER = "/data/sessions/2025-03-09_10-05";

const HITS: Record<string, { label: string; text: string; reference: unknown; translation: string }> = {
  "john 3 16": {
    label: "John 3:16",
    text: JOHN_3_16.body,
    reference: { book: 42, chapter: 3, verse: 16, end_verse: null },
    translation: "King James Version",
  },
  "romans 5 8": {
    label: "Romans 5:8",
    text: "But God commendeth his love toward us, in that, while we were yet sinners, Christ died for us.",
    reference: { book: 44, chapter: 5, verse: 8, end_verse: null },
    translation: "King James Version",
  },
};

const KEY_LINE = "the grace of god is not something we earn it is something we receive with open hands every single day";

function answerListening(hub: FakeNative, ai: { enabled: boolean }): void {
  hub
    .answer("llm_settings", {
      value: { enabled: ai.enabled, protocol: "openai", base_url: "http://localhost:11434/v1", model: "llama3.2", has_key: false },
    })
    .answer("last_session", { value: null })
    .answer("start_listening", { value: "started" })
    .answer("stop_listening", { value: FOLDER })
    .answer("save_session_file", { value: null })
    .answer("lookup_live", {
      handler: (args) => {
        const key = Object.keys(HITS).find((k) => String(args.input).toLowerCase().includes(k));
        return key ? [HITS[key]] : [];
      },
    })
    .answer("show_verse", {
      handler: (args, { hub: h }) => {
        const hit = args.hit as { label: string; text: string };
        const slide = { kind: "verse", title: hit.label, body: hit.text, sub: "KJV" };
        void h.emit("slide", slide);
        return slide;
      },
    });
}

async function openConsole(hub: FakeNative): Promise<Page> {
  const page = await hub.open("console", "index.html", SIZE);
  await expect.poll(() => hub.eventsNamed("output-theme", "console").length).toBe(1);
  return page;
}

async function shoot(page: Page, name: string, what?: ReturnType<Page["locator"]>): Promise<void> {
  await shootPicture(page, `${name}.png`, { pointer: { x: 0, y: 0 }, what });
}

async function say(hub: FakeNative, lines: string[]): Promise<void> {
  let seg = 1;
  for (const text of lines) await hub.emit("transcript", { text, ms: 200, seg: seg++ });
}

const notesSection = (page: Page) =>
  page.locator("section").filter({ has: page.getByRole("heading", { name: "Sermon notes", exact: true }) });

test("notes from the sermon, the summary slide on the projector, copy, and verses.md at stop", async ({ hub, context }) => {
  await context.grantPermissions(["clipboard-read", "clipboard-write"]);
  answerConsoleStart(hub);
  answerListening(hub, { enabled: false });
  const page = await openConsole(hub);
  const output = await hub.open("output", "output.html", { width: 1280, height: 720 });
  const notes = notesSection(page);
  await expect(notes.getByText("Key lines and verses collect here. Turn on the AI summary in Settings for a real outline.")).toBeVisible();
  await notes.getByRole("button", { name: "Summary now" }).click();
  await expect(page.getByRole("status")).toHaveText("Nothing to summarize yet.");
  expect(hub.callsOf("show_slide").filter((c) => c.args.kind === "summary")).toHaveLength(0);

  await page.getByRole("button", { name: "Listen" }).click();
  await expect(page.getByTestId("health-badge")).toHaveText("LISTENING");
  await say(hub, ["the title of my message is [music] Walking in the Light."]);
  await expect(page.getByRole("status")).toHaveText("Sermon title set: Walking in the Light");
  await say(hub, ["point number one, God loves first. and then", "turn with me to John 3 16", KEY_LINE]);
  await expect(output.locator(".vtxt")).toHaveText(JOHN_3_16.body);
  await say(hub, ["point two we answer his love", "and romans 5 8 says"]);
  await expect(output.locator(".vtxt")).toContainText("But God commendeth");

  await expect(notes.getByText("Walking in the Light", { exact: true })).toBeVisible();
  await expect(notes.getByText("1. God loves first")).toBeVisible();
  await expect(notes.getByText("2. we answer his love")).toBeVisible();
  await expect(notes.getByText("John 3:16 — For God so loved the world, that he gave his only begotten…")).toBeVisible();
  await expect(notes.getByText(`${KEY_LINE.split(" ").slice(0, 14).join(" ")}…`)).toBeVisible();
  await shoot(page, "notes-section", notes);

  const summaryNow = notes.getByRole("button", { name: "Summary now" });
  await expect(summaryNow).toHaveAttribute("title", "Puts the summary slide on the projector");
  await summaryNow.click();
  await expect.poll(() => hub.callsOf("show_slide").filter((c) => c.args.kind === "summary").length).toBe(1);
  const slideCall = hub.callsOf("show_slide").find((c) => c.args.kind === "summary");
  expect(slideCall?.args).toEqual({
    kind: "summary",
    title: "Walking in the Light",
    body: JSON.stringify({
      points: [
        { text: "God loves first", verses: ["John 3:16"] },
        { text: "we answer his love", verses: ["Romans 5:8"] },
      ],
    }),
    sub: "live",
  });
  await expect(output.locator(".slide.summary")).toContainText("God loves first");
  await expect(output.locator(".slide.summary")).toContainText("Romans 5:8");
  await expect(page.locator(".live-preview .slide.summary")).toBeVisible();
  await shoot(output, "summary-slide-projector");

  await notes.getByRole("button", { name: "Copy notes" }).click();
  await expect(page.getByRole("status")).toHaveText("Notes and outline copied to clipboard.");
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  expect(copied.startsWith("Title: Walking in the Light\n\nOutline\n1. God loves first\n   John 3:16\n2. we answer his love\n   Romans 5:8\n\n1. ")).toBe(true);

  await page.getByRole("button", { name: "Stop" }).click();
  await expect.poll(() => hub.callsOf("save_session_file").length).toBe(1);
  const summary = String(hub.callsOf("stop_listening")[0].args.summary);
  expect(summary.startsWith("# Walking in the Light\n\n")).toBe(true);
  expect(summary).toContain("## Outline\n\n1. God loves first\n2. we answer his love\n\n## Verses shown\n\n- ");
  const saved = hub.callsOf("save_session_file")[0].args;
  expect(saved.dir).toBe(FOLDER);
  expect(saved.name).toBe("verses.md");
  expect(String(saved.content)).toMatch(
    /^# Verses shown\n\n.+ · speech model: base\.en\n\n- \d\d:\d\d · \*\*John 3:16\*\* \(King James Version\) For God so loved the world.*\n- \d\d:\d\d · \*\*Romans 5:8\*\* \(King James Version\) But God commendeth .*\n$/,
  );
  // With the AI summary off, nothing more is written.
  await hub.settle();
  expect(hub.callsOf("llm_complete")).toHaveLength(0);
});

const AI_REPLY = JSON.stringify({
  title: "Loved First",
  big_idea: "We love because <b>he</b> first loved us.",
  points: [
    { point: "God loves first", detail: "He read John 3:16 slowly.", verses: ["john 3:16"] },
    { point: "We answer his love", detail: "", verses: ["Romans 5:8", "Mark 1:1"] },
  ],
});

test("the live AI summary, its verse buttons, and summary.md after stop", async ({ hub }) => {
  answerConsoleStart(hub);
  answerListening(hub, { enabled: true });
  hub.answer("llm_complete", { value: AI_REPLY });
  const page = await openConsole(hub);
  const notes = notesSection(page);
  await expect(notes.getByTestId("ai-status")).toHaveText("Starts when you press Listen.");
  await page.getByRole("button", { name: "Listen" }).click();
  await expect(notes.getByTestId("ai-status")).toHaveText("The first summary comes after a minute or two of preaching.");
  await say(hub, ["turn with me to John 3 16", "and romans 5 8 says", KEY_LINE, KEY_LINE, KEY_LINE]);
  // The first 5-second check after 40 words asks for a summary.
  await expect(notes.getByTestId("ai-status")).toHaveText("Updated just now · llama3.2", { timeout: 10_000 });
  const request = hub.callsOf("llm_complete")[0].args;
  expect(request).toMatchObject({ maxTokens: 4000, json: true });
  expect(String(request.user)).toMatch(/^Verses put on screen \(time, reference, first words\):\n00:00:\d\d · John 3:16 · For God/);
  expect(String(request.system).split("\n")).toHaveLength(23);

  await expect(notes.getByText("Loved First")).toBeVisible();
  // The AI's text is text: its markup shows as typed.
  await expect(notes.getByText("We love because <b>he</b> first loved us.")).toBeVisible();
  await expect(notes.getByText("1. God loves first")).toBeVisible();
  await expect(notes.getByText("He read John 3:16 slowly.")).toBeVisible();
  const verseButton = notes.getByRole("button", { name: "Romans 5:8" });
  await expect(verseButton).toHaveAttribute("title", "Show this verse");
  await expect(notes.getByRole("button", { name: "Mark 1:1" })).toHaveCount(0);
  await shoot(page, "ai-summary-section", notes);
  await notes.getByRole("button", { name: "John 3:16" }).click();
  await expect.poll(() => hub.callsOf("show_verse").length).toBe(3);

  await page.getByRole("button", { name: "Stop" }).click();
  await expect.poll(() => hub.callsOf("save_session_file").length).toBe(2);
  const final = hub.callsOf("llm_complete").at(-1)?.args;
  expect(String(final?.user)).toContain("The service has ended. Full transcript, oldest first:");
  expect(String(final?.user).endsWith("\n\nThis is the final summary of the whole sermon.")).toBe(true);
  const md = hub.callsOf("save_session_file").find((c) => c.args.name === "summary.md")?.args;
  expect(md?.dir).toBe(FOLDER);
  expect(String(md?.content)).toMatch(
    /^# Loved First\n\n.+ · speech model: base\.en · summary by llama3\.2\n\nWe love because <b>he<\/b> first loved us\.\n\n## Points\n\n1\. \*\*God loves first\*\* He read John 3:16 slowly\.\n {3}Verses: John 3:16\n2\. \*\*We answer his love\*\*\n {3}Verses: Romans 5:8\n\nFiles in this folder: audio\.wav/,
  );
  await expect(page.getByText("AI summary saved with the recording")).toBeVisible();
  // The live summary went into the fallback handed to the stop.
  expect(String(hub.callsOf("stop_listening")[0].args.summary).startsWith("# Loved First\n")).toBe(true);
});

test("a failing final AI summary is reported and leaves the stop's summary", async ({ hub }) => {
  answerConsoleStart(hub);
  answerListening(hub, { enabled: true });
  hub.answer("llm_complete", { error: "Could not reach http://localhost:11434/v1: Connection refused" });
  const page = await openConsole(hub);
  await page.getByRole("button", { name: "Listen" }).click();
  await expect(page.getByTestId("health-badge")).toHaveText("LISTENING");
  await say(hub, ["point one trust him"]);
  await notesSection(page).getByRole("button", { name: "Update now" }).click();
  await expect(notesSection(page).getByTestId("ai-status")).toHaveText(
    "Last update failed: Could not reach http://localhost:11434/v1: Connection refused",
  );
  await page.getByRole("button", { name: "Stop" }).click();
  await expect(
    page.getByText(
      "The final AI summary failed; summary.md has the last live one. Could not reach http://localhost:11434/v1: Connection refused",
    ),
  ).toBeVisible();
  const logs = hub.callsOf("log_event").map((c) => `${String(c.args.level)} ${String(c.args.message)}`);
  expect(logs).toContain("error ai summary: Could not reach http://localhost:11434/v1: Connection refused");
  expect(logs).toContain("error final ai summary: Could not reach http://localhost:11434/v1: Connection refused");
  expect(hub.callsOf("save_session_file").map((c) => c.args.name)).toEqual(["verses.md"]);
});
