// The song browser of the Media page against the fake native side: the
// music-service catalogue and the songbook listed and searched, songs got
// into the song library, backing tracks queued and followed to the media
// library, a track previewed, and hostile titles and words kept as text.
import type { Page } from "@playwright/test";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { wavTone } from "../shared/media";
import { answerConsoleStart, expect, OUT, test } from "./fixtures";
import type { FakeNative } from "./hub";
import { catalogueItem, FakeMusicSide } from "./music";

const HOSTILE_TITLE = "&lt;img src=x onerror=&quot;window.__pwned=1&quot;&gt; Grace &amp; Glory";
const HOSTILE_WORDS =
  '<p>Verse 1<br><img src=x onerror="window.__pwned=2">Grace and glory<br>&lt;script&gt;window.__pwned=3&lt;/script&gt;</p><script>window.__pwned=4</script>';

async function openSource(hub: FakeNative, tab: "TervinMusic" | "Songbook"): Promise<Page> {
  const page = await hub.open("console", "index.html", { width: 1280, height: 820 });
  await expect.poll(() => hub.listenersOf("console").length).toBeGreaterThan(10);
  await page.getByRole("tab", { name: "Media" }).click();
  await page.getByRole("tab", { name: tab }).click();
  return page;
}

const toastWith = (page: Page, text: string) => page.locator("[data-sonner-toast]", { hasText: text });
const row = (page: Page, key: string) => page.locator(`[data-entry="${key}"]`);
const note = (page: Page) => page.locator("[data-catalog-note]");

function shoot(page: Page, name: string) {
  const dir = join(OUT, "screenshots");
  mkdirSync(dir, { recursive: true });
  return page.screenshot({ path: join(dir, name) });
}

test("the catalogue: 300 rows drawn, searched per keystroke, a song got and its track followed to the media library", async ({ hub }) => {
  test.slow();
  const catalogue = Array.from({ length: 400 }, (_, i) => catalogueItem(i + 1));
  catalogue.push(catalogueItem(401, { title: HOSTILE_TITLE, lyrics_html: HOSTILE_WORDS }));
  answerConsoleStart(hub);
  const music = new FakeMusicSide(hub, { catalogue });
  const page = await openSource(hub, "TervinMusic");

  await expect(page.getByText("Showing 300 of 401. Search to narrow it down.")).toBeVisible();
  await expect(page.locator("[data-entry]")).toHaveCount(300);
  await expect(page.getByRole("button", { name: "Get all (401)" })).toBeEnabled();
  await expect(note(page)).toHaveText("Songs and backing tracks from tervinmusic.com, the church's music repository.");
  expect(hub.callsOf("tervin_catalog").map((c) => c.args)).toEqual([{ refresh: false }]);
  await expect(row(page, "tervin:1")).toContainText("3:06");
  // The list scrolls inside the column; the page itself does not grow.
  const list = page.getByRole("list", { name: "Songs to get" });
  const box = (await list.boundingBox())!;
  expect(box.y + box.height).toBeLessThanOrEqual(820);
  expect(await list.evaluate((ul) => ul.scrollHeight > ul.clientHeight)).toBe(true);
  await shoot(page, "music-catalogue.png");

  // Every keystroke narrows the list; a title match comes before a words match.
  const search = page.getByRole("searchbox", { name: "Search title or lyrics" });
  await search.pressSequentially("hymn n12");
  // n12 and n120 to n129
  await expect(page.locator("[data-entry]")).toHaveCount(11);
  await search.fill("grace glory");
  await expect(page.locator("[data-entry]")).toHaveCount(1);
  const hostile = row(page, "tervin:401");
  await expect(hostile).toContainText('<img src=x onerror="window.__pwned=1"> Grace & Glory');
  await search.fill("zzzz");
  await expect(page.getByText("No songs match.")).toBeVisible();
  await expect(page.getByRole("button", { name: "Get all" })).toBeDisabled();
  await search.fill("grace glory");

  await hostile.getByRole("button", { name: "Get" }).click();
  await expect(hostile.getByText("Song", { exact: true })).toBeVisible();
  await expect(hostile.getByText("queued")).toBeVisible();
  await expect(note(page)).toContainText(" Downloading 1 track\u2026");
  expect(hub.callsOf("fetch_audio").map((c) => c.args)).toEqual([
    { key: "https://tracks.test/401.mp3", url: "https://tracks.test/401.mp3", folder: "instrumental-audio", title: '<img src=x onerror="window.__pwned=1"> Grace & Glory' },
  ]);

  await hub.emit("media-progress", { id: "https://tracks.test/401.mp3", percent: 42.4 });
  await expect(hostile.getByText("42%")).toBeVisible();
  await music.finishNext([100]);
  await expect(hostile.getByText("Track", { exact: true })).toBeVisible();
  await expect(hostile.getByRole("button", { name: "Get" })).toHaveCount(0);
  await expect(note(page)).not.toContainText("Downloading");
  await expect(toastWith(page, "Downloaded to the media library.")).toHaveCount(0);

  // Nothing from the service ran as markup.
  expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
  expect(await page.locator(".catalog-browser img, .catalog-browser script").count()).toBe(0);

  // The song is in the library, titled without its number, words without markup.
  await page.getByRole("tab", { name: "Service" }).click();
  await page.getByRole("button", { name: "New service" }).click();
  await expect(page.getByRole("heading", { name: "Songs · 1" })).toBeVisible();
  // The newest save: the load's own save of the empty library comes first,
  // and the song's save 400 ms after the song was added.
  type Saved = { songs: { title: string; source: string; trackUrl: string; sections: { text: string }[] }[] };
  const newest = (): Saved | null => {
    const last = hub.callsOf("save_library").at(-1);
    return last ? (JSON.parse(String(last.args.json)) as Saved) : null;
  };
  await expect
    .poll(() => newest()?.songs.map((s) => [s.title, s.source, s.trackUrl]))
    .toEqual([['<img src=x onerror="window.__pwned=1"> Grace & Glory', "tervin:401", "https://tracks.test/401.mp3"]]);
  expect(newest()!.songs[0].sections.map((s) => s.text).join("\n")).toContain("<script>window.__pwned=3</script>");
});

test("Get all asks before 26 songs, then queues every track; a refresh asks the service again; a failure is shown", async ({ hub }) => {
  test.slow();
  answerConsoleStart(hub);
  const music = new FakeMusicSide(hub, { catalogue: Array.from({ length: 26 }, (_, i) => catalogueItem(i + 1)) });
  hub.answerOnce("plugin:dialog|confirm", { value: false }).answerOnce("plugin:dialog|confirm", { value: true });
  const page = await openSource(hub, "TervinMusic");

  const getAll = page.getByRole("button", { name: "Get all (26)" });
  await getAll.click();
  await expect.poll(() => hub.callsOf("plugin:dialog|confirm").length).toBe(1);
  expect(hub.callsOf("plugin:dialog|confirm")[0].args.message).toBe("Get 26 songs? Tracks download one at a time.");
  // The page has the refusal and has had its turn to act on it.
  await expect.poll(() => hub.callsOf("plugin:dialog|confirm")[0].answeredAt).toBeDefined();
  await hub.pageQuiet(page, 200);
  expect(hub.callsOf("fetch_audio")).toHaveLength(0);

  await page.getByRole("combobox", { name: "Tracks go to" }).selectOption("song-audio");
  await getAll.click();
  await expect(toastWith(page, "26 songs added to the song library; tracks are downloading.")).toBeVisible();
  await expect(note(page)).toContainText(" Downloading 26 tracks\u2026");
  expect(hub.callsOf("fetch_audio").map((c) => c.args.folder)).toEqual(Array(26).fill("song-audio"));
  await music.finishNext();
  await expect(note(page)).toContainText(" Downloading 25 tracks\u2026");
  await music.failNext("the download was empty");
  await expect(toastWith(page, "Download failed: the download was empty")).toBeVisible();
  // The failed track's row offers it again.
  await expect(row(page, "tervin:2").getByRole("button", { name: "Get" })).toBeVisible();
  await expect(row(page, "tervin:2").getByText("Song", { exact: true })).toBeVisible();
  await expect(note(page)).toContainText(" Downloading 24 tracks\u2026");

  hub.answerOnce("tervin_catalog", { error: "Could not reach TervinMusic: https://tervinmusic.com/three/wp-json/wp/v2/station: status code 503", latencyMs: 1500 });
  const refresh = page.getByRole("button", { name: "Check TervinMusic for new songs" });
  await refresh.click();
  await expect(refresh).toBeDisabled();
  await expect(toastWith(page, "Could not reach TervinMusic: https://tervinmusic.com/three/wp-json/wp/v2/station: status code 503")).toBeVisible();
  await expect(refresh).toBeEnabled();
  // The list stays as it was.
  await expect(page.locator("[data-entry]")).toHaveCount(26);
  expect(hub.callsOf("tervin_catalog").map((c) => c.args)).toEqual([{ refresh: false }, { refresh: true }]);
});

test("the songbook: none yet, a file that is not a songbook refused, a good one opened and got once", async ({ hub }) => {
  test.slow();
  const book = {
    format: "kelvara-songbook",
    name: "Hymns of Grace",
    extra: true,
    songs: [
      { title: "Hosanna", lyrics: "Verse 1\nHosanna in the highest", audioUrl: "https://www.mediafire.com/file/abc/hosanna.mp3/file" },
      { title: "Hosanna", lyrics: "Verse 1\nHosanna, another tune" },
      { title: "Be Still", lyrics: "" },
    ],
  };
  answerConsoleStart(hub);
  const music = new FakeMusicSide(hub, { imports: { "/home/op/bad.json": '{"format":"Kelvara-Songbook","songs":[]}', "/home/op/hymns.json": JSON.stringify(book, null, 1) } });
  hub.answerOnce("plugin:dialog|open", { value: "/home/op/bad.json" }).answerOnce("plugin:dialog|open", { value: "/home/op/hymns.json" });
  const page = await openSource(hub, "Songbook");

  await expect(page.getByText("No songbook open yet.")).toBeVisible();
  await expect(note(page)).toHaveText("Open a songbook file made from the church's PDF songbook.");
  const open = page.getByRole("button", { name: "Open" });
  await expect(open).toHaveAttribute("title", "Open a songbook file (.json)");
  await open.click();
  await expect(toastWith(page, "This is not a songbook file.")).toBeVisible();
  await expect(page.getByText("No songbook open yet.")).toBeVisible();
  expect(hub.callsOf("plugin:dialog|open")[0].args).toEqual({ options: { title: "Open a songbook", filters: [{ name: "Songbook", extensions: ["json"] }] } });

  await open.click();
  await expect(note(page)).toHaveText("Hymns of Grace. Lyrics stay on this computer.");
  const rows = page.locator("[data-entry]");
  await expect(rows).toHaveCount(3);
  // A file-host page cannot be previewed before it is downloaded.
  await expect(rows.nth(0).getByRole("button", { name: "Preview after downloading" })).toBeDisabled();
  await expect(rows.nth(1)).toContainText("· no track");
  await expect(rows.nth(2)).toContainText("no lyrics");
  await expect(rows.nth(2).getByRole("button", { name: "Get" })).toHaveCount(0);

  // Both songs of one title are added on the first go, and both rows then show them.
  await page.getByRole("button", { name: "Get all (3)" }).click();
  await expect(toastWith(page, "2 songs added to the song library; tracks are downloading.")).toBeVisible();
  await expect(rows.nth(0).getByText("queued")).toBeVisible();
  await expect(rows.nth(1).getByText("Song", { exact: true })).toBeVisible();
  await expect(rows.nth(0).getByText("Song", { exact: true })).toBeVisible();
  expect(hub.callsOf("fetch_audio").map((c) => c.args.url)).toEqual([book.songs[0].audioUrl]);
  await shoot(page, "music-songbook.png");

  // The songbook stays open in the next browser; with the track filed, nothing is left to get.
  await music.finishNext();
  await page.getByRole("tab", { name: "TervinMusic" }).click();
  await page.getByRole("tab", { name: "Songbook" }).click();
  await expect(note(page)).toContainText("Hymns of Grace. Lyrics stay on this computer.");
  await page.getByRole("button", { name: "Get all (3)" }).click();
  await expect(toastWith(page, "Everything shown is already in the library.")).toBeVisible();
  await page.getByRole("tab", { name: "Service" }).click();
  await page.getByRole("button", { name: "New service" }).click();
  await expect(page.getByRole("heading", { name: "Songs · 2" })).toBeVisible();
});

test("a backing track plays as a preview from its address and stops on a second click", async ({ hub, servers }) => {
  const tone = wavTone(servers.mediaDir);
  answerConsoleStart(hub);
  new FakeMusicSide(hub, { catalogue: [catalogueItem(1, { url: hub.assetUrl(tone) })] });
  const page = await openSource(hub, "TervinMusic");
  const first = row(page, "tervin:1");
  const preview = first.getByRole("button", { name: "Preview" });
  await preview.click();
  await expect(preview.locator("svg.lucide-pause")).toBeVisible();
  expect(servers.media.requests.some((r) => r.path.endsWith(encodeURIComponent(tone)))).toBe(true);
  await preview.click();
  await expect(preview.locator("svg.lucide-play")).toBeVisible();
});
