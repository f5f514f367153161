// Every tab of the console at the window sizes an operator really uses, in
// the dark and the light mode, with Hold on (as it is for most of a service):
// no control lies outside its column, under another element or under a
// scroll bar, no column scrolls sideways, and a column too short for its
// content scrolls. One browser context per size; the pictures are kept for a
// person to look at.
import type { Page } from "@playwright/test";
import { answerConsoleStart, expect, shoot, test } from "./fixtures";
import type { FakeNative } from "./hub";

// Where the console's toasts sit (under the header, at the right of the status line).
const TOAST_TOP = 58;

const SIZES = [
  { width: 1024, height: 640 },
  { width: 1280, height: 720 },
  { width: 1920, height: 1080 },
];

const GRACE = {
  id: "song-grace",
  title: "Amazing Grace",
  sections: [{ tag: "V1", text: "Amazing grace how sweet the sound\nThat saved a wretch like me" }],
  order: [],
};

const LIBRARY = {
  version: 1,
  songs: [GRACE],
  agendas: [
    {
      id: "svc",
      name: "Sunday service 2026-12-13",
      date: "2026-12-13",
      items: [
        { id: "i1", kind: "text", title: "Welcome", body: "Welcome\n\nCoffee after the service\n\nChoir on Thursday\n\nPrayer meeting\n\nYouth group" },
        { id: "i2", kind: "song", title: "Amazing Grace", songId: "song-grace" },
        { id: "i3", kind: "sermon", title: "Sermon" },
      ],
    },
  ],
  currentAgendaId: "svc",
};

const LONG_ERROR =
  "Could not bring the projector window to the front: the desktop refused to raise it (no window labelled output in this session)";

// The relative luminance of a CSS colour, through a canvas (which resolves
// any colour syntax the page may compute).
async function luminanceOf(page: Page, selector: string): Promise<number> {
  return page.evaluate((sel) => {
    const el = document.querySelector(sel)!;
    const ctx = document.createElement("canvas").getContext("2d")!;
    ctx.fillStyle = getComputedStyle(el).backgroundColor;
    ctx.fillRect(0, 0, 1, 1);
    const [r, g, b] = Array.from(ctx.getImageData(0, 0, 1, 1).data.slice(0, 3)).map((v) => {
      const c = v / 255;
      return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  }, selector);
}

function answerLibrary(hub: FakeNative): { saved: () => { songs: { title: string }[] }[] } {
  let text = JSON.stringify(LIBRARY);
  const saves: { songs: { title: string }[] }[] = [];
  answerConsoleStart(hub)
    .answer("load_library", { handler: () => text })
    .answer("save_library", {
      handler: (args) => {
        text = String(args.json);
        saves.push(JSON.parse(text) as { songs: { title: string }[] });
        return null;
      },
    })
    .answer("set_live_context", { value: null })
    .answer("last_session", { value: null })
    .answer("bible_structure", { value: [] })
    // A failing "p": an error toast of two lines, shown on every tab.
    .answer("projector_show", { error: LONG_ERROR });
  return { saved: () => saves };
}

// What is wrong with the layout of the page as it stands: controls cut off
// by a column that cannot scroll to them, pushed past the window's or their
// column's side, covered by another element or a scroll bar; columns that
// scroll sideways.
async function layoutProblems(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const problems: string[] = [];
    const nameOf = (el: Element) =>
      (el.getAttribute("aria-label") ?? el.getAttribute("title") ?? el.textContent ?? "").trim().slice(0, 40) ||
      el.getAttribute("placeholder") ||
      el.tagName.toLowerCase();
    for (const el of document.querySelectorAll<HTMLElement>("main *, header *, body > div *")) {
      const s = getComputedStyle(el);
      if ((s.overflowX === "auto" || s.overflowX === "scroll") && el.scrollWidth > el.clientWidth + 1) {
        problems.push(`scrolls sideways (${el.scrollWidth} > ${el.clientWidth}): ${el.className.slice(0, 80)}`);
      }
    }
    const controls = document.querySelectorAll<HTMLElement>(
      "button, input, select, textarea, a[href], [role=tab], [role=slider], [role=switch], [role=checkbox]",
    );
    for (const el of controls) {
      if (el.closest("[aria-hidden=true], [hidden], [data-sonner-toaster]")) continue;
      let r = el.getBoundingClientRect();
      if (r.width <= 1 || r.height <= 1 || getComputedStyle(el).visibility === "hidden") continue;
      el.scrollIntoView({ block: "nearest", inline: "nearest" });
      r = el.getBoundingClientRect();
      const name = nameOf(el);
      if (r.left < -0.5 || r.right > innerWidth + 0.5 || r.top < -0.5 || r.bottom > innerHeight + 0.5) {
        problems.push(`outside the window: ${name}`);
        continue;
      }
      let clipped = false;
      for (let a = el.parentElement; a && a !== document.body; a = a.parentElement) {
        const s = getComputedStyle(a);
        if (s.overflowX === "visible" && s.overflowY === "visible") continue;
        const box = a.getBoundingClientRect();
        const left = box.left + a.clientLeft;
        const top = box.top + a.clientTop;
        if (r.left < left - 0.5 || r.right > left + a.clientWidth + 0.5) {
          problems.push(`cut off at the side of its column: ${name}`);
          clipped = true;
          break;
        }
        if (r.top < top - 0.5 || r.bottom > top + a.clientHeight + 0.5) {
          problems.push(`cut off at the top or foot of its column: ${name}`);
          clipped = true;
          break;
        }
      }
      if (clipped || el.matches(":disabled") || getComputedStyle(el).pointerEvents === "none") continue;
      for (const [fx, fy] of [
        [0.5, 0.5],
        [0.25, 0.2],
        [0.75, 0.2],
        [0.25, 0.8],
        [0.75, 0.8],
      ]) {
        const hit = document.elementFromPoint(r.left + r.width * fx, r.top + r.height * fy);
        if (hit && !el.contains(hit) && !hit.closest("label")?.contains(el)) {
          problems.push(`covered by ${hit.tagName.toLowerCase()} "${nameOf(hit).slice(0, 20)}": ${name}`);
          break;
        }
      }
    }
    return [...new Set(problems)];
  });
}

// The console's pages in the order of the tabs, each brought to the state
// the pictures and checks are about.
const TABS: { tab: string; ready: (page: Page) => Promise<void> }[] = [
  {
    tab: "Service",
    ready: async (page) => {
      await expect(page.getByLabel("Song text")).toBeVisible();
      await expect(page.getByRole("region", { name: "Slides" }).getByRole("button")).toHaveCount(5);
    },
  },
  { tab: "Live", ready: (page) => expect(page.getByRole("button", { name: /^Holding/ })).toBeVisible() },
  { tab: "Media", ready: (page) => expect(page.getByRole("main").getByRole("button").first()).toBeVisible() },
  { tab: "Look", ready: (page) => expect(page.getByRole("main").getByRole("button").first()).toBeVisible() },
  { tab: "Bibles", ready: (page) => expect(page.getByRole("main").getByText("King James Version").first()).toBeVisible() },
  { tab: "Settings", ready: (page) => expect(page.getByRole("main").getByRole("button").first()).toBeVisible() },
];

for (const size of SIZES) {
  test(`every tab at ${size.width}×${size.height}, dark and light, Hold on: nothing cut off or covered; Save song takes a real click`, async ({
    hub,
    context,
  }) => {
    const lib = answerLibrary(hub);
    // A desktop without the console's own font draws it in its wide sans
    // (DejaVu on most Linux desktops): the layout must hold in that too.
    await context.addInitScript(() => {
      document.addEventListener("DOMContentLoaded", () => {
        const style = document.createElement("style");
        style.textContent = ':root { --font-sans: "DejaVu Sans", sans-serif; }';
        document.head.append(style);
      });
    });
    const page = await hub.open("console", "index.html", size);
    for (const mode of ["dark", "light"] as const) {
      await page.evaluate((m) => localStorage.setItem("kvr-ui-mode", m), mode);
      await page.reload();
      await expect.poll(() => page.evaluate(() => document.documentElement.classList.contains("dark"))).toBe(mode === "dark");
      await page.getByRole("tab", { name: "Service" }).click();
      const rows = page.getByRole("list", { name: "Items of the service" }).getByRole("listitem");
      await rows.nth(0).click();
      // Hold on, the editor open with a song being written.
      await page.locator("body").click({ position: { x: 2, y: size.height - 2 } });
      await page.keyboard.press("h");
      await page.getByRole("button", { name: "New", exact: true }).click();
      const typed = `Written in ${mode}\n\n[Verse 1]\nO Lord my God`;
      await page.getByLabel("Song text").fill(typed);
      for (const { tab, ready } of TABS) {
        await page.getByRole("tab", { name: tab, exact: true }).click();
        await ready(page);
        if (tab === "Service" || tab === "Live") await expect(page.getByRole("button", { name: /^Holding/ })).toHaveAttribute("aria-pressed", "true");
        // An error toast is up while the page is checked: it must cover nothing.
        await page.locator("body").click({ position: { x: 2, y: size.height - 2 } });
        await page.keyboard.press("p");
        const toast = page.locator('[data-sonner-toast][data-front="true"]').filter({ hasText: "desktop refused" });
        await expect(toast).toBeVisible();
        await expect.poll(async () => Math.round((await toast.boundingBox())?.y ?? 0)).toBe(TOAST_TOP);
        // In the console's mode: dark on the dark console, light on the light one.
        const lum = await luminanceOf(page, '[data-sonner-toast][data-front="true"]');
        if (mode === "dark") expect(lum).toBeLessThan(0.1);
        else expect(lum).toBeGreaterThan(0.6);
        // Polled: the toast this one replaced slides away over the header for a moment.
        await expect.soft.poll(() => layoutProblems(page), { message: `${tab} at ${size.width}×${size.height}, ${mode}`, timeout: 5000 }).toEqual([]);
        await page.evaluate(() => document.querySelectorAll("main *").forEach((el) => el.scrollTo?.(0, 0)));
        await shoot(page, `console-layout-${tab.toLowerCase()}-${mode}-${size.width}x${size.height}.png`);
      }
      // Back on the Service tab after every other one, the song being written is still there.
      await page.getByRole("tab", { name: "Service" }).click();
      await expect(page.getByLabel("Song text")).toHaveValue(typed);
    }

    // A real click on Save song, with Hold on, saves the song.
    await page.getByRole("tab", { name: "Service" }).click();
    await page.getByLabel("Song text").fill(`Size ${size.width}\n\n[Verse 1]\nO Lord my God`);
    await page.getByRole("button", { name: "Save song" }).click();
    await expect(page.getByRole("heading", { name: "Songs · 2" })).toBeVisible();
    await expect.poll(() => lib.saved().at(-1)?.songs.map((s) => s.title)).toEqual(["Amazing Grace", `Size ${size.width}`]);
  });
}
