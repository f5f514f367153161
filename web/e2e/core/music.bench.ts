// Timing, run on demand (KVR_CORE_BENCH=1 with playwright.core.config.ts, as
// paint.bench.ts says): the song browser searching a catalogue of 1,000 songs
// with 2 KB of words each, answered by the real command layer from its
// cache. Each step changes the search text as a keystroke does and times
// from the input event to the next painted frame: the filter and the redraw
// of up to 300 rows.
import type { Page } from "@playwright/test";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { expect, openWindowPage, startCoreHost, test } from "./fixtures";
import { percentile } from "./marks";

const RUNS = Number(process.env.KVR_BENCH_RUNS ?? 60);
const SONGS = 1000;

// The cache as the native side writes it: compact, keys sorted.
function catalogueCache(): string {
  const stanza = "<p>Praise to the Lord, the Almighty&#8217;s<br />the King of creation<br />O my soul praise him</p>\n";
  const items = Array.from({ length: SONGS }, (_, i) => ({
    duration_s: 200 + (i % 90),
    id: i + 1,
    link: `https://service.test/station/${i + 1}`,
    lyrics_html: stanza.repeat(20),
    title: `Hymn &#8220;${i + 1}&#8221; of grace ${i % 7}`,
    url: `https://tracks.test/${i + 1}.mp3`,
  }));
  return JSON.stringify(items);
}

// Sets the search box as typing does and resolves with the milliseconds from
// the input event to the frame that shows its result.
function keystroke(page: Page, text: string): Promise<number> {
  return page.evaluate(
    (t) =>
      new Promise<number>((resolve) => {
        const input = document.querySelector<HTMLInputElement>('input[placeholder="Search title or lyrics"]')!;
        // The element's own value setter, which React's change tracking sees.
        const start = performance.now();
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")?.set?.call(input, t);
        input.dispatchEvent(new Event("input", { bubbles: true }));
        requestAnimationFrame(() => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => resolve(performance.now() - start);
          channel.port2.postMessage(null);
        });
      }),
    text,
  );
}

test("song browser: a keystroke's filter and redraw over 1,000 songs", async ({ context, pages }) => {
  test.setTimeout(600_000);
  const root = mkdtempSync(join(tmpdir(), "kelvara-bench-music-"));
  const media = join(root, "com.kelvara.desktop", "media");
  mkdirSync(media, { recursive: true });
  writeFileSync(join(media, "tervin.json"), catalogueCache());
  const { host, stop } = await startCoreHost(root);
  try {
    const errors: string[] = [];
    const page = await openWindowPage(context, pages, host, "console", errors);
    await page.setViewportSize({ width: 1280, height: 820 });
    await page.getByRole("tab", { name: "Media" }).click();
    await page.getByRole("tab", { name: "TervinMusic" }).click();
    await expect(page.getByText(`Showing 300 of ${SONGS}. Search to narrow it down.`)).toBeVisible({ timeout: 60_000 });

    // From every row to a few and back: each step redraws the list.
    const texts = ["grace", "grace 3", "king", "", "hymn 12", "", "soul praise", "zzz", ""];
    for (const t of texts) await keystroke(page, t);
    const times: number[] = [];
    const byText = new Map<string, number[]>();
    for (let i = 0; i < RUNS; i++) {
      const t = texts[i % texts.length];
      const ms = await keystroke(page, t);
      times.push(ms);
      byText.set(t, [...(byText.get(t) ?? []), ms]);
    }
    // KVR_BENCH_DETAIL=1: every step's time, by the text it searched for.
    if (process.env.KVR_BENCH_DETAIL) {
      for (const [t, v] of byText) console.log(JSON.stringify(t), v.sort((a, b) => a - b).map((x) => x.toFixed(0)).join(" "));
    }
    times.sort((a, b) => a - b);
    const fmt = (n: number) => n.toFixed(1);
    console.log(`song browser keystroke over ${SONGS} songs (${RUNS} runs): p50 ${fmt(percentile(times, 50))} ms  p95 ${fmt(percentile(times, 95))} ms  max ${fmt(times.at(-1)!)} ms`);
    expect(errors).toEqual([]);
  } finally {
    await stop();
    rmSync(root, { recursive: true, force: true });
  }
});
