// Timing, run on demand (KVR_CORE_BENCH=1 with playwright.core.config.ts, as
// paint.bench.ts says): from → pressed on the Service tab to the next slide
// of the order of service painted on the projector page, through the page's
// step, show_slide in the real command layer and the "slide" event.
import type { Page } from "@playwright/test";
import { expect, test } from "./fixtures";
import { arm, spread } from "./marks";
import type { WithIpc } from "../shared/page-ipc";

const RUNS = Number(process.env.KVR_BENCH_RUNS ?? 200);
const WARMUP = 5;
const SLIDES = RUNS + WARMUP + 1;

const slideText = (i: number) => `Announcement number ${i} of the evening service`;

function invoke(page: Page, cmd: string, args: Record<string, unknown>): Promise<unknown> {
  return page.evaluate(([c, a]) => (window as unknown as WithIpc).__KVR_IPC__.invoke(c, a), [cmd, args] as const);
}

test("→ on the Service tab to the next slide painted on the projector page", async ({ openWindow }) => {
  test.setTimeout(900_000);
  // One text item with a paragraph per slide, written to the library once
  // the console has written back what it loaded; the reload then loads it.
  const body = Array.from({ length: SLIDES }, (_, i) => slideText(i)).join("\n\n");
  const library = {
    version: 1,
    songs: [],
    agendas: [{ id: "bench", name: "Bench", date: "2026-12-13", items: [{ id: "t", kind: "text", title: "", body }] }],
    currentAgendaId: "bench",
  };
  const console_ = await openWindow("console");
  await expect(console_.getByText("Nothing on screen")).toBeVisible();
  await console_.waitForTimeout(1000);
  await invoke(console_, "save_library", { json: JSON.stringify(library) });
  await console_.reload();
  const output = await openWindow("output");
  await console_.bringToFront();
  await console_.getByRole("tab", { name: "Service" }).click();
  await expect(console_.getByRole("list", { name: "Items of the service" }).getByRole("listitem")).toHaveCount(1);
  await console_.evaluate(() => {
    const w = window as unknown as { __key?: number };
    window.addEventListener("keydown", () => (w.__key = performance.timeOrigin + performance.now()), { capture: true });
  });
  // Keys go to the page, not to a field: a click on the foot of the window.
  await console_.mouse.click(640, (console_.viewportSize()?.height ?? 720) - 4);
  // The first press makes slide 0 live.
  await arm(output, slideText(0));
  await console_.keyboard.press("ArrowRight");
  await output.evaluate(() => (window as unknown as { __painted: Promise<unknown> }).__painted);

  const painted: number[] = [];
  const shown: number[] = [];
  for (let i = 1; i < SLIDES; i++) {
    await arm(output, slideText(i));
    await console_.keyboard.press("ArrowRight");
    const marks = await output.evaluate(
      () => (window as unknown as { __painted: Promise<{ shown: number; painted: number }> }).__painted,
    );
    const key = await console_.evaluate(() => (window as unknown as { __key: number }).__key);
    if (i > WARMUP) {
      shown.push(marks.shown - key);
      painted.push(marks.painted - key);
    }
  }
  console.log(`→ on the Service tab → next slide on the projector page, ${painted.length} runs`);
  console.log(spread("shown", shown));
  console.log(spread("painted", painted));
});
