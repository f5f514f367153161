// The first-start wizard's downloader and music-service rows, against the
// fake native side: yt-dlp, the catalogue's songs into the library, and its
// backing tracks queued one after another.
import type { Locator, Page } from "@playwright/test";
import { answerConsoleStart, expect, test, shoot as shootPicture } from "./fixtures";
import type { FakeNative } from "./hub";

async function shoot(page: Page, name: string): Promise<void> {
  await shootPicture(page, `${name}-1280x820.png`);
}

// A whole catalogue goes through the library and its save here; the shared
// machine's start of the console alone can take a third of the default.
test.describe.configure({ timeout: 60_000 });

const trackUrl = (n: number) => `https://tracks.example/t${n}.mp3`;

// The music service's catalogue: `count` songs, each with words; every
// `trackEvery`-th has a backing track.
function catalog(count: number, trackEvery = 1) {
  return Array.from({ length: count }, (_, i) => ({
    id: String(i + 1),
    title: `Song ${i + 1}`,
    url: (i + 1) % trackEvery === 0 ? trackUrl(i + 1) : "",
    duration_s: 200,
    lyrics_html: `<p>Line one of song ${i + 1}<br>line two</p>`,
    link: `https://music.example/song-${i + 1}`,
  }));
}

// A library that already holds the catalogue's first `count` songs.
function libraryWith(count: number): string {
  const songs = Array.from({ length: count }, (_, i) => ({
    id: `have-${i + 1}`,
    title: `Song ${i + 1}`,
    sections: [{ tag: "V1", text: "Line one\nline two" }],
    order: ["V1"],
    source: `tervin:${i + 1}`,
  }));
  return JSON.stringify({ version: 1, songs, agendas: [], currentAgendaId: null });
}

// The wizard opened again from the Settings page, with only the downloader
// and music rows ticked.
async function openWizard(hub: FakeNative, tracks: boolean): Promise<{ page: Page; wizard: Locator }> {
  const page = await hub.open("console", "index.html", { width: 1280, height: 820 });
  await expect.poll(() => hub.callsOf("load_library").filter((c) => c.answeredAt).length).toBe(1);
  await page.getByRole("tab", { name: "Settings" }).click();
  await page.getByRole("button", { name: "Run setup again" }).click();
  const wizard = page.getByRole("dialog", { name: "Set up Kelvara" });
  await expect(wizard).toBeVisible();
  await wizard.getByRole("checkbox", { name: "Nemotron speech model" }).click();
  await expect(wizard.getByRole("checkbox", { name: "YouTube downloader (yt-dlp)" })).toBeChecked();
  await expect(wizard.getByRole("checkbox", { name: "TervinMusic songs and lyrics" })).toBeChecked();
  const tracksBox = wizard.getByRole("checkbox", { name: "TervinMusic backing tracks" });
  await expect(tracksBox).not.toBeChecked();
  if (tracks) await tracksBox.click();
  return { page, wizard };
}

const row = (wizard: Locator, id: string) => wizard.locator(`[data-row="${id}"]`);
const savedSongs = (hub: FakeNative) => {
  const saves = hub.callsOf("save_library");
  if (saves.length === 0) return null;
  return (JSON.parse(String(saves[saves.length - 1].args.json)) as { songs: { source?: string }[] }).songs;
};

test("downloader and music rows succeed: yt-dlp, the songs not yet there, every track queued in order", async ({ hub }) => {
  answerConsoleStart(hub);
  hub.answer("load_library", { value: libraryWith(50) });
  // yt-dlp arrives when the test says so, after the working row is seen.
  let ytdlpArrives = () => {};
  const ytdlp = new Promise<null>((resolve) => (ytdlpArrives = () => resolve(null)));
  hub.answer("install_ytdlp", { handler: () => ytdlp });
  hub.answer("tervin_catalog", { value: catalog(400, 20) });
  const { page, wizard } = await openWizard(hub, true);
  await expect(row(wizard, "ytdlp")).toContainText("Search and download YouTube videos on the Media page. 15 to 35 MB.");
  await expect(row(wizard, "tervin")).toContainText("The church's song repository: about 400 songs into the song library.");
  await expect(row(wizard, "tervinTracks")).toContainText(
    "Every backing track, about 450 files and several GB. Downloads one at a time in the background.",
  );

  await wizard.getByRole("button", { name: "Download selected" }).click();
  await expect(row(wizard, "ytdlp").locator("[data-status]")).toHaveAttribute("data-status", "working");
  await expect(row(wizard, "tervin").locator("[data-status]")).toHaveAttribute("data-status", "done");
  await expect(row(wizard, "tervinTracks").locator("[data-status]")).toHaveAttribute("data-status", "done");
  await expect(wizard.getByRole("button", { name: "Downloading…" })).toBeDisabled();
  await shoot(page, "wizard-music-working-dark");
  ytdlpArrives();
  await expect(row(wizard, "ytdlp").locator("[data-status]")).toHaveAttribute("data-status", "done");
  await expect(wizard.getByRole("button")).toHaveText(["Done"]);

  // The note counts the songs that joined: 50 of the 400 were already there.
  await expect(row(wizard, "tervin").getByTestId("setup-note")).toHaveText("350 songs added");
  await expect(row(wizard, "tervinTracks").getByTestId("setup-note")).toHaveText("20 tracks queued; see the Media page");
  await expect(row(wizard, "ytdlp").getByTestId("setup-note")).toHaveCount(0);
  await shoot(page, "wizard-music-done-dark");

  expect(hub.callsOf("install_ytdlp")).toHaveLength(1);
  expect(hub.callsOf("tervin_catalog").map((c) => c.args)).toEqual([{ refresh: false }]);
  expect(hub.callsOf("fetch_audio").map((c) => c.args)).toEqual(
    catalog(400, 20)
      .filter((c) => c.url !== "")
      .map((c) => ({ key: c.url, url: c.url, folder: "instrumental-audio", title: c.title })),
  );
  expect(hub.callsOf("ensure_model")).toHaveLength(0);
  await expect.poll(() => savedSongs(hub)?.length).toBe(400);
  const sources = savedSongs(hub)!.map((s) => s.source);
  expect(new Set(sources).size).toBe(400);
  expect(hub.callsOf("log_event")).toEqual([]);
});

test("downloader and music rows fail: each row shows its error and is reported; the tracks row asks for the catalogue again", async ({
  hub,
  context,
}) => {
  await context.addInitScript(() => localStorage.setItem("kvr-ui-mode", "light"));
  answerConsoleStart(hub);
  hub.answer("install_ytdlp", { error: "Could not download yt-dlp: connection refused" });
  hub.answerOnce("tervin_catalog", { error: "Could not reach TervinMusic: timed out" });
  hub.answer("tervin_catalog", { value: catalog(5) });
  hub.answerOnce("fetch_audio", { value: null });
  hub.answerOnce("fetch_audio", { error: "not a web address" });
  const { page, wizard } = await openWizard(hub, true);
  await wizard.getByRole("button", { name: "Download selected" }).click();
  await expect(wizard.getByRole("button")).toHaveText(["Done"]);

  for (const [id, note] of [
    ["ytdlp", "Could not download yt-dlp: connection refused"],
    ["tervin", "Could not reach TervinMusic: timed out"],
    ["tervinTracks", "not a web address"],
  ]) {
    await expect(row(wizard, id).locator("[data-status]")).toHaveAttribute("data-status", "failed");
    await expect(row(wizard, id).getByTestId("setup-note")).toHaveText(note);
    await expect(row(wizard, id).getByTestId("setup-note")).toHaveClass(/text-destructive/);
  }
  await expect(wizard.getByRole("checkbox", { name: "TervinMusic songs and lyrics" })).toBeDisabled();
  await shoot(page, "wizard-music-failed-light");

  expect(hub.callsOf("tervin_catalog")).toHaveLength(2);
  // The second track was refused; the rest were never asked for.
  expect(hub.callsOf("fetch_audio").map((c) => c.args.title)).toEqual(["Song 1", "Song 2"]);
  expect(savedSongs(hub) ?? []).toEqual([]);
  await expect
    .poll(() => hub.callsOf("log_event").map((c) => c.args.message))
    .toEqual(
      expect.arrayContaining([
        "setup: ytdlp failed: Could not download yt-dlp: connection refused",
        "setup: tervin failed: Could not reach TervinMusic: timed out",
        "setup: tervinTracks failed: not a web address",
      ]),
    );
  await wizard.getByRole("button", { name: "Done" }).click();
  await expect(wizard).toHaveCount(0);
});
