// The main road against the real command layer: transcript events raised by
// the native side reach the console, which finds the reference with the real
// finder and puts the verse on the projector page.
import { join } from "node:path";
import { numberedCommands } from "../../src/console/live/numberedBooks.fixture";
import { outDir } from "../shared/env";
import { expect, test } from "./fixtures";

const JOHN_3_16 = "For God so loved the world, that he gave his only begotten Son";
const JOHN_3_18 = "He that believeth on him is not condemned";

test("a spoken reference goes on the projector, and a bare verse number moves it", async ({ core, openWindow }) => {
  const console_ = await openWindow("console");
  await expect(console_.getByText("Nothing on screen")).toBeVisible();
  const output = await openWindow("output");

  const said = "turn with me to john chapter three verse sixteen";
  core.emit("transcript-partial", { text: said, ms: 310, seg: 1 });
  core.emit("transcript", { text: said, ms: 420, seg: 1 });
  await expect(output.getByText(JOHN_3_16, { exact: false })).toBeVisible();
  await expect(output.getByText("John 3:16", { exact: false }).first()).toBeVisible();
  // The console shows what the congregation sees, and what was heard.
  await expect(console_.getByText(JOHN_3_16, { exact: false }).first()).toBeVisible();
  await expect(console_.getByText(said)).toBeVisible();

  core.emit("transcript", { text: "verse eighteen", ms: 250, seg: 2 });
  await expect(output.getByText(JOHN_3_18, { exact: false })).toBeVisible();
  await expect(output.getByText(JOHN_3_16, { exact: false })).toHaveCount(0);
  await output.screenshot({ path: join(outDir("e2e-core"), "projector-spoken-john-3-18.png") });
  await console_.setViewportSize({ width: 1280, height: 820 });
  await console_.screenshot({ path: join(outDir("e2e-core"), "console-spoken-john-3-18.png") });
});

test("filler and noise never reach the projector", async ({ core, openWindow }) => {
  const console_ = await openWindow("console");
  await expect(console_.getByText("Nothing on screen")).toBeVisible();
  const output = await openWindow("output");
  core.emit("transcript", { text: "[Music]", ms: 100, seg: 1 });
  core.emit("transcript", { text: "Thank you.", ms: 100, seg: 2 });
  core.emit("transcript", { text: "and so we read in romans eight twenty eight today", ms: 100, seg: 3 });
  // The last line is a reference: once it is up, the two before it were handled.
  await expect(output.getByText("all things work together for good", { exact: false })).toBeVisible();
  await expect(console_.getByText("[Music]")).toHaveCount(0);
});

test("the transcript follows the newest line, unless the operator scrolled up", async ({ core, openWindow }) => {
  const console_ = await openWindow("console");
  await console_.setViewportSize({ width: 1280, height: 820 });
  await expect(console_.getByText("Nothing on screen")).toBeVisible();
  for (let i = 1; i <= 40; i++) core.emit("transcript", { text: `the preacher says line number ${i} here`, ms: 90, seg: i });
  const list = console_.getByTestId("transcript-list");
  await expect(list.getByText("line number 40 here")).toBeInViewport();
  await list.evaluate((el) => el.scrollTo({ top: 0 }));
  core.emit("transcript", { text: "one more line comes in", ms: 90, seg: 41 });
  await expect(list.getByText("one more line comes in")).toBeAttached();
  await expect(list.getByText("line number 2 here", { exact: false })).toBeInViewport();
  await expect(list.getByText("one more line comes in")).not.toBeInViewport();
});

test("spoken navigation: a verse, then \u201cnext verse\u201d, then \u201cgo back\u201d", async ({ core, openWindow }) => {
  const console_ = await openWindow("console");
  await expect(console_.getByText("Nothing on screen")).toBeVisible();
  const output = await openWindow("output");
  core.emit("transcript", { text: "john three sixteen", ms: 300, seg: 1 });
  await expect(output.getByText(JOHN_3_16, { exact: false })).toBeVisible();
  // Spoken navigation waits a moment after the last step, as a recogniser
  // may repeat itself; a preacher does not say two steps within a second.
  await console_.waitForTimeout(1_300);
  core.emit("transcript", { text: "next verse", ms: 300, seg: 2 });
  await expect(output.getByText("For God sent not his Son into the world", { exact: false })).toBeVisible();
  await console_.waitForTimeout(1_300);
  core.emit("transcript", { text: "go back", ms: 300, seg: 3 });
  await expect(output.getByText(JOHN_3_16, { exact: false })).toBeVisible();
  await expect(output.getByText("John 3:16", { exact: false }).first()).toBeVisible();
});

test("the wake word before a numbered book shows exactly that verse, whatever the lead-in", async ({ core, openWindow }) => {
  test.slow();
  const console_ = await openWindow("console");
  await expect(console_.getByText("Nothing on screen")).toBeVisible();
  const output = await openWindow("output");
  const reference = () => output.locator(".vref").textContent({ timeout: 1_000 }).catch(() => null);
  // Two cases in a row never name the same book, so each one is seen to arrive.
  const wrong: string[] = [];
  let seg = 0;
  for (const c of numberedCommands()) {
    const said = `kvr ${c.said}`;
    core.emit("transcript", { text: said, ms: 200, seg: ++seg });
    const want = `${c.book.label} · KJV`;
    try {
      await expect.poll(reference, { timeout: 5_000 }).toBe(want);
    } catch {
      wrong.push(`${said} → ${String(await reference())}`);
    }
  }
  expect(wrong).toEqual([]);
});
