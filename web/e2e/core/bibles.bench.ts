// Timing, run on demand (KVR_CORE_BENCH=1 with playwright.core.config.ts):
// the Bibles page drawn with 30 translations listed, and a 5 MB Zefania
// file (ISO-8859-1) imported from the page until its status line answers,
// with the page's own share (reading and decoding the file) measured apart.
import type { Page } from "@playwright/test";
import { expect, test } from "./fixtures";
import { spread } from "./marks";

const RUNS = Number(process.env.KVR_BENCH_RUNS ?? 30);
const IMPORTS = Number(process.env.KVR_BENCH_IMPORTS ?? 7);

function smallBible(n: number): Buffer {
  return Buffer.from(
    `<?xml version="1.0" encoding="ISO-8859-1"?><XMLBIBLE biblename="Bible de test ${n} (révisée)"><BIBLEBOOK bnumber="43"><CHAPTER cnumber="3"><VERS vnumber="16">Car Dieu a tant aimé le monde.</VERS></CHAPTER></BIBLEBOOK></XMLBIBLE>`,
    "latin1",
  );
}

// About 5 MB: every chapter of every book with verses of ordinary length.
function bigBible(n: number): Buffer {
  const verse = "Et Dieu dit: Que la lumière soit! Et la lumière fut. Dieu vit que la lumière était bonne; et Dieu sépara la lumière d'avec les ténèbres.";
  const parts = [`<?xml version="1.0" encoding="ISO-8859-1"?>\n<XMLBIBLE biblename="Grande Bible de test ${n} (édition révisée)">\n`];
  let size = parts[0].length;
  for (let b = 1; b <= 66 && size < 5_000_000; b++) {
    parts.push(`<BIBLEBOOK bnumber="${b}" bname="Livre ${b}">`);
    for (let c = 1; c <= 40 && size < 5_000_000; c++) {
      parts.push(`<CHAPTER cnumber="${c}">`);
      for (let v = 1; v <= 30; v++) {
        const line = `<VERS vnumber="${v}">${verse}</VERS>\n`;
        parts.push(line);
        size += line.length;
      }
      parts.push("</CHAPTER>");
    }
    parts.push("</BIBLEBOOK>\n");
  }
  parts.push("</XMLBIBLE>\n");
  return Buffer.from(parts.join(""), "latin1");
}

const translationsLoaded = (page: Page, n: number) => expect(page.getByText(`${n} translations loaded.`)).toBeVisible();

test("Bibles page with 30 translations, and a 5 MB import", async ({ context, openWindow }) => {
  test.setTimeout(900_000);
  await context.addInitScript(() => localStorage.setItem("kvr-setup-done", "1"));
  const page = await openWindow("console");
  await page.setViewportSize({ width: 1280, height: 820 });
  await page.getByRole("tab", { name: "Bibles" }).click();
  const chooser = page.getByTestId("bible-file");
  await translationsLoaded(page, 7);
  for (let n = 1; n <= 23; n++) {
    await chooser.setInputFiles({ name: `test-${n}.xml`, mimeType: "text/xml", buffer: smallBible(n) });
    await translationsLoaded(page, 7 + n);
  }

  // From the tab's click to the committed list: a mutation observer's
  // callback runs right after React commits.
  const draws: number[] = [];
  for (let i = 0; i < RUNS; i++) {
    await page.getByRole("tab", { name: "Live" }).click();
    draws.push(
      await page.evaluate(
        () =>
          new Promise<number>((resolve) => {
            const tab = document.querySelector<HTMLElement>('[data-tab="downloads"]')!;
            let start = 0;
            const observer = new MutationObserver(() => {
              if (document.querySelectorAll("[data-translation]").length !== 30) return;
              observer.disconnect();
              resolve(performance.now() - start);
            });
            observer.observe(document.body, { childList: true, subtree: true });
            start = performance.now();
            tab.click();
          }),
      ),
    );
  }
  console.log(`Bibles page, 30 translations, ${draws.length} draws`);
  console.log(spread("draw", draws));

  const totals: number[] = [];
  let size = 0;
  for (let i = 0; i < IMPORTS; i++) {
    // A name of its own each time: a translation's id comes from its name.
    const big = bigBible(i);
    size = big.length;
    const start = Date.now();
    await chooser.setInputFiles({ name: `big-${i}.xml`, mimeType: "text/xml", buffer: big });
    await expect(page.getByRole("status")).toHaveText(`Translation loaded: Grande Bible de test ${i} (édition révisée)`, { timeout: 120_000 });
    totals.push(Date.now() - start);
  }
  const decode = await page.evaluate(() => performance.getEntriesByName("bible-read-decode", "measure").slice(23).map((e) => e.duration));
  // The command's own round trip, the decoded text already in the page.
  const round: number[] = [];
  for (let i = 0; i < 3; i++) {
    const content = bigBible(100 + i).toString("latin1");
    round.push(
      await page.evaluate(async (text) => {
        const ipc = (window as unknown as { __KVR_IPC__: { invoke(c: string, a: unknown): Promise<unknown> } }).__KVR_IPC__;
        const start = performance.now();
        await ipc.invoke("import_translation", { content: text, filename: "round.xml" });
        return performance.now() - start;
      }, content),
    );
  }
  console.log(`import of a ${(size / 1e6).toFixed(1)} MB ISO-8859-1 Zefania file, ${totals.length} imports`);
  console.log(spread("total", totals));
  console.log(spread("page", decode));
  console.log(spread("command", round));
});
