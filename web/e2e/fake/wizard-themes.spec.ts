// The first-start wizard's speech rows and the console's colour themes,
// against the fake native side.
import type { Page } from "@playwright/test";
import { answerConsoleStart, expect, test, shoot as shootPicture } from "./fixtures";
import type { FakeNative } from "./hub";

const MB = 1048576;

async function shoot(page: Page, name: string): Promise<void> {
  await shootPicture(page, `${name}-1280x820.png`);
}

async function openConsole(hub: FakeNative): Promise<Page> {
  const page = await hub.open("console", "index.html", { width: 1280, height: 820 });
  await expect.poll(() => hub.callsOf("load_library").filter((c) => c.answeredAt).length).toBe(1);
  return page;
}

test.describe("setup wizard", () => {
  test.use({ setupDone: false });

  test("first start: Nemotron fails, Whisper arrives and is chosen; Done closes for good", async ({ hub }) => {
    answerConsoleStart(hub);
    hub.answer("ensure_model", { value: null });
    const page = await openConsole(hub);
    const wizard = page.getByRole("dialog", { name: "Set up Kelvara" });
    await expect(wizard).toBeVisible();
    await expect(wizard.getByText("Choose what to download now. Each is optional, and you can run this again from Settings.")).toBeVisible();
    const nemotron = wizard.getByRole("checkbox", { name: "Nemotron speech model" });
    const whisper = wizard.getByRole("checkbox", { name: "Whisper speech model" });
    await expect(nemotron).toBeChecked();
    await expect(whisper).not.toBeChecked();
    await expect(wizard.locator('[data-row="whisper"]')).toContainText("A slower backup to Nemotron. 140 MB.");
    await shoot(page, "wizard-open-dark");
    await whisper.click();
    // This test follows the speech chain alone.
    await wizard.getByRole("checkbox", { name: "YouTube downloader (yt-dlp)" }).click();
    await wizard.getByRole("checkbox", { name: "TervinMusic songs and lyrics" }).click();

    await wizard.getByRole("button", { name: "Download selected" }).click();
    await expect(wizard.getByRole("button", { name: "Downloading…" })).toBeDisabled();
    await expect(wizard.getByRole("button", { name: "Skip" })).toBeDisabled();
    await expect(nemotron).toBeDisabled();
    await expect.poll(() => hub.callsOf("ensure_model").map((c) => c.args.model)).toEqual(["nemotron-160"]);
    await hub.emit("model-progress", { status: "downloading", model: "nemotron-160" });
    await hub.emit("model-progress", { status: "progress", loaded: 100 * MB, total: 650 * MB });
    await expect(wizard.locator('[data-row="nemotron"] [data-testid="setup-note"]')).toHaveText("100 / 650 MB");
    await shoot(page, "wizard-downloading-dark");
    // While busy the dialog stays.
    await page.keyboard.press("Escape");
    await expect(wizard).toBeVisible();
    await hub.emit("model-progress", { status: "error", error: "Download failed: connection reset" });
    await expect(wizard.locator('[data-row="nemotron"] [data-status]')).toHaveAttribute("data-status", "failed");
    await expect.poll(() => hub.callsOf("ensure_model").map((c) => c.args.model)).toEqual(["nemotron-160", "base.en"]);
    await hub.emit("model-progress", { status: "unpacking" });
    await expect(wizard.locator('[data-row="whisper"] [data-testid="setup-note"]')).toHaveText("unpacking…");
    await hub.emit("model-ready", "base.en");
    await expect(wizard.locator('[data-row="whisper"] [data-status]')).toHaveAttribute("data-status", "done");
    await expect(wizard.getByRole("button")).toHaveText(["Done"]);
    await expect(whisper).toBeDisabled();
    await shoot(page, "wizard-over-dark");
    expect(hub.callsOf("log_event").map((c) => c.args)).toContainEqual({
      level: "error",
      message: "setup: nemotron failed: Download failed: connection reset",
    });
    expect(await page.evaluate(() => localStorage.getItem("kvr-model"))).toBe("base.en");
    await wizard.getByRole("button", { name: "Done" }).click();
    await expect(wizard).toHaveCount(0);
    expect(await page.evaluate(() => localStorage.getItem("kvr-setup-done"))).toBe("1");
    await page.reload();
    await expect.poll(() => hub.callsOf("load_library").filter((c) => c.answeredAt).length).toBe(2);
    await expect(wizard).toHaveCount(0);
  });

  test("without the streaming engine: only Whisper, ticked; Skip closes; setup again starts fresh", async ({ hub, context }) => {
    await context.addInitScript(() => localStorage.setItem("kvr-ui-mode", "light"));
    answerConsoleStart(hub);
    hub.answer("speech_engines", { value: { nemotron: false } });
    const page = await openConsole(hub);
    const wizard = page.getByRole("dialog", { name: "Set up Kelvara" });
    await expect(wizard.getByRole("checkbox")).toHaveCount(4);
    await expect(wizard.locator("[data-row]")).toHaveText([/^Whisper speech model/, /^YouTube downloader/, /^TervinMusic songs/, /^TervinMusic backing/]);
    await expect(wizard.getByRole("checkbox", { name: "Whisper speech model" })).toBeChecked();
    await expect(wizard.locator('[data-row="whisper"]')).toContainText("Hears Bible references, offline. 140 MB.");
    await shoot(page, "wizard-open-light");
    for (const name of ["Whisper speech model", "YouTube downloader (yt-dlp)", "TervinMusic songs and lyrics"]) {
      await wizard.getByRole("checkbox", { name }).click();
    }
    await expect(wizard.getByRole("button", { name: "Download selected" })).toBeDisabled();
    await wizard.getByRole("button", { name: "Skip" }).click();
    await expect(wizard).toHaveCount(0);
    expect(await page.evaluate(() => localStorage.getItem("kvr-setup-done"))).toBe("1");
    expect(hub.callsOf("ensure_model")).toHaveLength(0);
    await page.getByRole("tab", { name: "Settings" }).click();
    await page.getByRole("button", { name: "Run setup again" }).click();
    await expect(wizard.getByRole("checkbox", { name: "Whisper speech model" })).toBeChecked();
  });
});

const PASTED = `:root {
  --primary: oklch(0.55 0.2 150);
  --background: oklch(0.97 0.02 150);
  --bad: url(https://evil.example/x);
}
.dark {
  --primary: oklch(0.75 0.18 150);
  --background: oklch(0.18 0.03 150);
}`;

const tokenOf = (page: Page, name: string) =>
  page.evaluate((n) => getComputedStyle(document.documentElement).getPropertyValue(n).trim(), name);

test("themes: pasted CSS saved and applied, switched, kept after a reload; the projector has none", async ({ hub }) => {
  answerConsoleStart(hub);
  const page = await openConsole(hub);
  await page.getByRole("tab", { name: "Settings" }).click();
  const card = page.getByRole("region", { name: "App look (this console)" });
  await expect(card.getByText("None yet. Themes you add below are kept here.")).toBeVisible();
  await card.getByRole("textbox", { name: "Theme" }).fill(PASTED);
  await card.getByRole("button", { name: "Save and apply" }).click();
  await expect(page.locator("[data-sonner-toast] [data-title]").first()).toHaveText("Saved and applied: Custom");
  await expect(card.getByRole("textbox", { name: "Theme" })).toHaveValue("");
  expect(await tokenOf(page, "--primary")).toBe("oklch(0.75 0.18 150)");
  expect(await page.locator("#ui-theme").textContent()).not.toContain("evil");
  await expect(card.getByRole("button", { name: "Custom", exact: true })).toHaveAttribute("aria-pressed", "true");

  // Light mode, then a reload: both kept.
  await card.getByRole("switch", { name: "Dark mode" }).click();
  expect(await tokenOf(page, "--primary")).toBe("oklch(0.55 0.2 150)");
  await page.reload();
  await page.getByRole("tab", { name: "Settings" }).click();
  expect(await page.evaluate(() => document.documentElement.classList.contains("dark"))).toBe(false);
  expect(await tokenOf(page, "--primary")).toBe("oklch(0.55 0.2 150)");
  await expect(card.getByRole("button", { name: "Custom", exact: true })).toHaveAttribute("aria-pressed", "true");
  await shoot(page, "settings-custom-theme-light");

  await card.getByRole("button", { name: "Graphite" }).click();
  expect(await tokenOf(page, "--primary")).toBe("oklch(0.3 0 0)");
  await card.getByRole("button", { name: "Custom", exact: true }).click();
  await card.getByRole("button", { name: "Remove Custom" }).click();
  await expect(card.getByRole("button", { name: "Default" })).toHaveAttribute("aria-pressed", "true");
  expect(await page.locator("#ui-theme").textContent()).toBe("");

  const output = await hub.open("output", "output.html", { width: 960, height: 540 });
  expect(await output.evaluate(() => document.documentElement.classList.contains("dark"))).toBe(false);
  expect(await output.locator("#ui-theme").count()).toBe(0);
});

test("themes: the stored mode and theme are in place before the console's first draw", async ({ hub, context }) => {
  answerConsoleStart(hub);
  await context.addInitScript(() => {
    localStorage.setItem("tolvi-theme", "light");
    localStorage.setItem("kvr-ui-theme", JSON.stringify({ name: "Royal purple", light: { "--primary": "oklch(0.5 0.2 300)" }, dark: {} }));
    // What the document looks like when the console first puts anything into its root.
    new MutationObserver((_records, observer) => {
      const root = document.getElementById("root");
      if (!root || root.childElementCount === 0) return;
      observer.disconnect();
      (window as unknown as { firstDraw: unknown }).firstDraw = {
        dark: document.documentElement.classList.contains("dark"),
        theme: document.getElementById("ui-theme")?.textContent ?? null,
      };
    }).observe(document, { childList: true, subtree: true });
  });
  const page = await openConsole(hub);
  expect(await page.evaluate(() => (window as unknown as { firstDraw: unknown }).firstDraw)).toEqual({
    dark: false,
    theme: ":root {\n  --primary: oklch(0.5 0.2 300);\n}\n",
  });
  // The former key's mode now lives under the current one.
  expect(await page.evaluate(() => localStorage.getItem("kvr-ui-mode"))).toBe("light");
});

test("themes: a theme page link is read from the registry; a missing one names its status", async ({ hub }) => {
  answerConsoleStart(hub);
  const page = await openConsole(hub);
  await page.route("https://tweakcn.com/r/themes/**", (route) =>
    route.request().url().endsWith("/ocean.json")
      ? route.fulfill({
          status: 200,
          contentType: "application/json",
          headers: { "access-control-allow-origin": "*" },
          body: JSON.stringify({ name: "ocean", title: "Ocean Breeze", cssVars: { theme: { radius: "0.3rem" }, dark: { primary: "oklch(0.7 0.15 220)" } } }),
        })
      : route.fulfill({ status: 404, headers: { "access-control-allow-origin": "*" }, body: "not found" }),
  );
  await page.getByRole("tab", { name: "Settings" }).click();
  const card = page.getByRole("region", { name: "App look (this console)" });
  const box = card.getByRole("textbox", { name: "Theme" });
  await box.fill("https://tweakcn.com/themes/gone");
  await card.getByRole("button", { name: "Save and apply" }).click();
  await expect(page.locator("[data-sonner-toast] [data-title]").first()).toHaveText("Could not download the theme (404)");
  await box.fill("https://tweakcn.com/themes/ocean?tab=code");
  await card.getByRole("button", { name: "Save and apply" }).click();
  await expect(card.getByRole("button", { name: "Ocean Breeze", exact: true })).toHaveAttribute("aria-pressed", "true");
  expect(await tokenOf(page, "--primary")).toBe("oklch(0.7 0.15 220)");
  expect(await tokenOf(page, "--radius")).toBe("0.3rem");
  await card.getByRole("button", { name: "Open tweakcn" }).click();
  await expect.poll(() => hub.callsOf("open_url").map((c) => c.args.url)).toEqual(["https://tweakcn.com/editor/theme"]);
  await shoot(page, "settings-registry-theme-dark");
});
