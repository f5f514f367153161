// The Look tab against the fake native side: each control changes the look
// the projector page draws with, stock and own backgrounds are fetched and
// applied, and corner pictures are cut to size before they enter the look.
import type { BrowserContext, Page } from "@playwright/test";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { pngPicture } from "../shared/media";
import { answerConsoleStart, expect, OUT, test } from "./fixtures";
import type { FakeNative } from "./hub";
import { JOHN_3_16 } from "./slides";

const IMG = "https://images.pexels.com";
const stock = (n: number, kind: "image" | "video") => ({
  id: `pexels-${kind === "image" ? "photo" : "video"}-${n}`,
  kind,
  title: `${kind === "image" ? "Hills" : "Waves"} ${n}`,
  creator: `Maker ${n}`,
  creatorUrl: `https://stock.invalid/@maker${n}`,
  sourceUrl: `https://stock.invalid/${kind === "image" ? "photo" : "video"}/item-${n}/`,
  downloadUrl:
    kind === "image"
      ? `${IMG}/photos/${n}/p.jpeg?auto=compress&cs=tinysrgb&w=1920&h=1080&fit=crop`
      : `https://vid.stock.invalid/video-files/${n}/v.mp4`,
  license: "Pexels License",
  licenseUrl: "https://stock.invalid/license/",
  ...(kind === "video" ? { thumbUrl: `${IMG}/videos/${n}/v.jpeg?auto=compress&cs=tinysrgb&w=400` } : {}),
});
const MANIFEST = [stock(1, "image"), stock(2, "image"), stock(3, "image"), stock(4, "video"), stock(5, "video")];

// `manifest` null serves the catalogue the pages ship. Every address asked of
// the stock hosts is recorded in `stockRequests`.
async function openLook(
  hub: FakeNative,
  context: BrowserContext,
  mediaDir: string,
  manifest: unknown[] | null = MANIFEST,
): Promise<{ page: Page; out: Page; stockRequests: string[] }> {
  if (manifest) await context.route("**/backgrounds/manifest.json", (r) => r.fulfill({ json: manifest }));
  // The stock host's thumbnails, answered here: nothing leaves the machine.
  const thumb = pngPicture(mediaDir, 400, 225);
  const stockRequests: string[] = [];
  await context.route(`${IMG}/**`, (r) => {
    stockRequests.push(r.request().url());
    // Stands for a console without internet.
    if (r.request().url().includes("/offline/")) return r.abort("internetdisconnected");
    return r.fulfill({ path: thumb, contentType: "image/png" });
  });
  await context.route("https://videos.pexels.com/**", (r) => {
    stockRequests.push(r.request().url());
    return r.abort();
  });
  const out = await hub.open("output", "output.html", { width: 1280, height: 720 });
  const page = await hub.open("console", "index.html", { width: 1280, height: 820 });
  await expect.poll(() => hub.listenersOf("console").length).toBeGreaterThan(10);
  await hub.emit("slide", JOHN_3_16);
  await page.getByRole("tab", { name: "Look" }).click();
  return { page, out, stockRequests };
}

const lastTheme = (hub: FakeNative) => {
  const sent = hub.eventsNamed("output-theme", "console");
  return sent.at(-1)?.payload as Record<string, unknown> | undefined;
};
const stored = (page: Page) => page.evaluate(() => JSON.parse(localStorage.getItem("tolvi-output-theme") ?? "null") as Record<string, unknown> | null);
const css = (page: Page, selector: string, prop: string) =>
  page.locator(selector).first().evaluate((el, p) => getComputedStyle(el).getPropertyValue(p), prop);

test("each look control changes what the projector draws, and is stored", async ({ hub, context, servers }) => {
  answerConsoleStart(hub).answer("list_user_backgrounds", { value: [] });
  const { page, out } = await openLook(hub, context, servers.mediaDir);

  await page.getByRole("button", { name: "Slate" }).click();
  await expect.poll(() => css(out, ".slide.verse", "background-image")).toBe("linear-gradient(rgb(42, 53, 72) 0%, rgb(16, 21, 31) 100%)");
  expect((await stored(page))?.gradient).toBe("linear-gradient(180deg, #2a3548 0%, #10151f 100%)");

  await page.getByRole("button", { name: "Text and dimming" }).click();
  const dim = page.getByRole("slider", { name: "Dim the background" });
  await dim.focus();
  await page.keyboard.press("ArrowRight");
  await expect(page.getByText("Dim the background · 46%")).toBeVisible();
  expect(lastTheme(hub)?.overlay).toBe(0.46);

  const before = parseFloat(await css(out, ".vtxt", "font-size"));
  const size = page.getByRole("slider", { name: "Text size" });
  await size.focus();
  await page.keyboard.press("ArrowRight");
  await expect(page.getByText("Text size · 105%")).toBeVisible();
  await expect.poll(async () => parseFloat(await css(out, ".vtxt", "font-size"))).toBeGreaterThan(before);

  await page.getByRole("radio", { name: "Sans" }).click();
  await expect.poll(() => css(out, ".vtxt", "font-family")).not.toContain("serif\"");
  await page.getByRole("radio", { name: "Pure white" }).click();
  await expect.poll(() => css(out, ".vtxt", "color")).toBe("rgb(255, 255, 255)");
  // The chosen entry clicked again leaves the look as it was.
  const sent = hub.eventsNamed("output-theme", "console").length;
  await page.getByRole("radio", { name: "Pure white" }).click();
  expect(lastTheme(hub)?.textColor).toBe("#ffffff");
  expect(hub.eventsNamed("output-theme", "console").length).toBe(sent);

  await page.getByRole("radio", { name: "Full name" }).click();
  await page.getByRole("radio", { name: "2" }).click();
  expect(await page.evaluate(() => [localStorage.getItem("kvr-translation-label"), localStorage.getItem("kvr-verses-per-slide")])).toEqual(["name", "2"]);

  await page.getByRole("button", { name: "Church name and corner logos" }).click();
  await page.getByRole("textbox", { name: "Church name" }).fill("Grace Hall");
  await expect(out.locator(".corner-tr")).toHaveText("Grace Hall");
  await page.locator("[data-corner=bl]").getByRole("radio", { name: "Text" }).click();
  await page.locator("[data-corner=bl] input").fill("Welcome");
  await expect(out.locator(".corner-bl")).toHaveText("Welcome");
  await page.getByRole("textbox", { name: "Church name" }).fill("Renamed");
  // The first corner change froze the church-name corner.
  await expect(out.locator(".corner-tr")).toHaveText("Grace Hall");

  await page.getByRole("button", { name: "Reset" }).click();
  await expect.poll(() => stored(page)).toEqual({
    bgKind: "gradient",
    gradient: "radial-gradient(120% 95% at 50% 0%, #24314e 0%, #101827 55%, #090d14 100%)",
    image: "",
    overlay: 0.45,
    textColor: "#f3ecdc",
    accent: "#e9c465",
    font: "serif",
    textScale: 1,
  });
  await expect(out.locator(".corner-bl")).toHaveCount(0);
});

test("a stock photo is downloaded once picked and dresses the projector", async ({ hub, context, servers }) => {
  const picture = pngPicture(servers.mediaDir);
  answerConsoleStart(hub)
    .answer("list_user_backgrounds", { value: [] })
    .answerOnce("fetch_background", { error: "offline" })
    .answer("fetch_background", { value: picture });
  const { page, out } = await openLook(hub, context, servers.mediaDir);
  await expect(page.getByRole("tab", { name: "Photos · 3" })).toBeVisible();
  await expect(page.getByRole("tab", { name: "Motion · 2" })).toBeVisible();
  const tile = page.locator("[data-stock=pexels-photo-2]");
  await expect(tile).toHaveAttribute("title", "Hills 2 · Maker 2");
  await expect(tile.locator("img")).toHaveAttribute("src", `${IMG}/photos/2/p.jpeg?auto=compress&cs=tinysrgb&w=400&h=225&fit=crop`);

  await tile.click();
  await expect(page.getByText("Could not download that background: offline. Check the internet connection.")).toBeVisible();
  expect(lastTheme(hub)?.bgKind).toBe("gradient");

  await tile.click();
  await expect(page.getByText("Background: Hills 2 by Maker 2 (Pexels).")).toBeVisible();
  expect(hub.callsOf("fetch_background").map((c) => c.args)).toEqual([
    { id: "pexels-photo-2", url: MANIFEST[1].downloadUrl, video: false },
    { id: "pexels-photo-2", url: MANIFEST[1].downloadUrl, video: false },
  ]);
  expect(lastTheme(hub)).toMatchObject({ bgKind: "image", image: hub.assetUrl(picture), overlay: 0.45, bgId: "pexels-photo-2", bgFile: "pexels-photo-2.jpg" });
  await expect.poll(() => css(out, ".slide.verse", "background-image")).toBe(`url("${hub.assetUrl(picture)}")`);
  await expect(tile.locator("[data-ticked]")).toBeVisible();
  await expect(page.locator("[data-credit]").first()).toHaveText("Photo: \u201cHills 2\u201d by Maker 2 on Pexels · Pexels License");

  // Screenshots of the page and of the projector with a picture, dimming and corners.
  await page.getByRole("button", { name: "Church name and corner logos" }).click();
  await page.locator("[data-corner=tl]").getByRole("radio", { name: "Text" }).click();
  await page.locator("[data-corner=tl] input").fill("Sunday 10:30");
  const dir = join(OUT, "screenshots");
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: join(dir, "look-page.png") });
  await expect(out.locator(".corner-tl")).toHaveText("Sunday 10:30");
  await out.screenshot({ path: join(dir, "look-projector-picture.png") });
});

test("the shipped catalogue: 40 photos and 40 clips, lazy thumbnails from the image host, credits for all 80", async ({ hub, context, servers }) => {
  const clip = pngPicture(servers.mediaDir);
  answerConsoleStart(hub).answer("list_user_backgrounds", { value: [] }).answer("fetch_background", { value: clip });
  const { page, stockRequests } = await openLook(hub, context, servers.mediaDir, null);
  const dir = join(OUT, "screenshots");
  mkdirSync(dir, { recursive: true });
  const picker = page.locator(".background-picker");

  await expect(page.getByRole("tab", { name: "Photos · 40" })).toBeVisible();
  await expect(page.getByRole("tab", { name: "Motion · 40" })).toBeVisible();
  const photoTiles = picker.locator("[data-stock^=pexels-photo-]");
  await expect(photoTiles).toHaveCount(40);
  await expect(picker.locator("[data-stock] img[loading=lazy]")).toHaveCount(40);
  // The first tile's picture arrives from the (stand-in) image host.
  await expect.poll(() => photoTiles.first().locator("img").evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth)).toBe(400);
  await picker.screenshot({ path: join(dir, "look-stock-photos.png") });

  await page.getByRole("tab", { name: "Motion · 40" }).click();
  const clipTiles = picker.locator("[data-stock^=pexels-video-]");
  await expect(clipTiles).toHaveCount(40);
  await expect(clipTiles.locator("svg")).toHaveCount(40); // the video mark on every clip
  await picker.screenshot({ path: join(dir, "look-stock-motion.png") });
  await clipTiles.first().click();
  const first = hub.callsOf("fetch_background")[0]?.args as { id: string; url: string; video: boolean } | undefined;
  expect(first).toMatchObject({ id: "pexels-video-1542008", video: true });
  expect(first?.url.startsWith("https://videos.pexels.com/video-files/1542008/")).toBe(true);
  await expect(picker.locator("[data-credit]").first()).toHaveText(/^Video: \u201c.+\u201d by .+ on Pexels · Pexels License$/);
  await expect(clipTiles.first().locator("[data-ticked]")).toBeVisible();

  await page.getByRole("tab", { name: "My photos · 0" }).click();
  await picker.screenshot({ path: join(dir, "look-stock-my-photos.png") });
  await page.getByRole("tab", { name: "My motion · 0" }).click();
  await picker.screenshot({ path: join(dir, "look-stock-my-motion.png") });

  await page.getByRole("tab", { name: "Photos · 40" }).click();
  await picker.getByRole("button", { name: "Credits" }).click();
  const dialog = page.getByRole("dialog", { name: "Background credits" });
  const list = dialog.locator("ul");
  await expect(list.locator("li")).toHaveCount(80);
  expect(await list.evaluate((ul) => ul.scrollHeight > ul.clientHeight + 100)).toBe(true);
  await page.screenshot({ path: join(dir, "look-stock-credits.png") });
  await list.locator("li").last().scrollIntoViewIfNeeded();
  await expect(list.locator("li").last()).toBeInViewport();
  expect(await list.evaluate((ul) => ul.scrollTop)).toBeGreaterThan(0);

  // Pictures only ever come from the image host; nothing asks the video host
  // until a clip is downloaded by the native side.
  expect(stockRequests.length).toBeGreaterThan(0);
  expect(stockRequests.every((u) => u.startsWith(`${IMG}/`))).toBe(true);
});

test("a stock clip without a thumbnail is a dark tile with its mark and title", async ({ hub, context, servers }) => {
  answerConsoleStart(hub).answer("list_user_backgrounds", { value: [] });
  const bare = { ...stock(6, "video"), title: "Candle flame" };
  delete (bare as { thumbUrl?: string }).thumbUrl;
  const { page, stockRequests } = await openLook(hub, context, servers.mediaDir, [...MANIFEST, bare]);
  await page.getByRole("tab", { name: "Motion · 3" }).click();
  const tile = page.locator("[data-stock=pexels-video-6]");
  await expect(tile).toHaveText("Candle flame");
  await expect(tile.locator("img")).toHaveCount(0);
  await expect(tile.locator("svg")).toHaveCount(1);
  expect(await tile.evaluate((el) => getComputedStyle(el).backgroundColor)).not.toBe("rgba(0, 0, 0, 0)");
  expect(stockRequests.some((u) => u.includes("/6/"))).toBe(false);
});

test("a stock thumbnail that cannot be loaded (no internet) leaves the tile's title, not a broken picture", async ({ hub, context, servers }) => {
  answerConsoleStart(hub).answer("list_user_backgrounds", { value: [] });
  const offline = { ...MANIFEST[1], thumbUrl: `${IMG}/offline/photos/2/p.jpeg` };
  const { page } = await openLook(hub, context, servers.mediaDir, [MANIFEST[0], offline, MANIFEST[2]]);
  const tile = page.locator("[data-stock=pexels-photo-2]");
  await expect(tile).toHaveText("Hills 2");
  await expect(tile.locator("img")).toHaveCount(0);
  await expect(page.locator("[data-stock=pexels-photo-1] img")).toHaveCount(1);
});

test("own backgrounds: added, picked, removed; a corner picture is cut to 800 px", async ({ hub, context, servers }) => {
  const big = pngPicture(servers.mediaDir, 2000, 1000);
  const known = { id: "user-a", kind: "image", title: "Old", file: "user-a.png", path: big };
  const fresh = [
    { id: "user-b", kind: "image", title: "Stage", file: "user-b.png", path: big },
    { id: "user-c", kind: "video", title: "Candles", file: "user-c.webm", path: "/nowhere/c.webm" },
  ];
  answerConsoleStart(hub)
    .answer("list_user_backgrounds", { value: [known] })
    .answer("plugin:dialog|open", { value: ["/x/a.png", "/x/b.png", "/x/c.webm"] })
    .answer("import_user_backgrounds", { value: [known, ...fresh] })
    .answer("delete_user_background", { value: [known, fresh[1]] });
  const { page } = await openLook(hub, context, servers.mediaDir);
  await page.getByRole("tab", { name: "My photos · 1" }).click();
  await page.getByRole("button", { name: "Add pictures" }).click();
  await expect(page.getByText("Added 2 backgrounds. They are kept on this computer.")).toBeVisible();
  expect(hub.callsOf("import_user_backgrounds").map((c) => c.args)).toEqual([{ paths: ["/x/a.png", "/x/b.png", "/x/c.webm"] }]);
  // The last new entry is picked, on its own tab.
  await expect(page.getByRole("tab", { name: "My motion · 1" })).toHaveAttribute("aria-selected", "true");
  expect(lastTheme(hub)).toMatchObject({ bgKind: "video", video: hub.assetUrl("/nowhere/c.webm"), bgFile: "user-c.webm", overlay: 0.45 });
  expect(lastTheme(hub)).not.toHaveProperty("bgId");

  await page.getByRole("tab", { name: "My photos · 2" }).click();
  await page.locator("[data-own=user-b]").hover();
  await page.locator("[data-own=user-b]").getByRole("button", { name: "Remove from this computer" }).click();
  await expect(page.getByRole("tab", { name: "My photos · 1" })).toBeVisible();
  expect(hub.callsOf("delete_user_background").map((c) => c.args)).toEqual([{ id: "user-b" }]);

  await page.getByRole("button", { name: "Church name and corner logos" }).click();
  await page.locator("[data-picture-input='Use a picture']").setInputFiles(big);
  await expect.poll(() => lastTheme(hub)?.logoImage).toMatch(/^data:image\/png;base64,/);
  const dims = await page.evaluate(async (src) => {
    const img = new Image();
    img.src = src;
    await img.decode();
    return [img.naturalWidth, img.naturalHeight];
  }, lastTheme(hub)!.logoImage as string);
  expect(dims).toEqual([800, 400]);
  await expect(page.getByRole("button", { name: "Change picture" })).toBeVisible();
});
